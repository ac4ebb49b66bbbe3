/*
 * Turns one recording into numbered segments that sessions fetch by index. Opening the media
 * session leads to an SDP event, which builds the playlist from the slice list and starts play;
 * pieces then run through onTsStream and cutPiece into store, which numbers, encrypts and queues
 * each cut segment. A session either takes its segment from the queue in process or leaves its
 * number there, and store hands the segment over as soon as it is cut. Queue and numbering live
 * under m_mutex, which may be held when m_flowMutex is taken, so m_mutex must not be taken while
 * m_flowMutex is held.
 */
#include "Http/Hls/Segments/TsSegments/TsVodSegments.h"

#include "Component/Component.h"
#include "Corsa/Events.h"
#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/IRemoteFile.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Http/Hls/StreamSource/HlsVodStreamSource.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

#include <algorithm>

namespace Ostrel::Flumen {

namespace {

Corsa::IVodStreamSource* createVodSource(const char* url) { return CHlsVodStreamSource::create(url); }

} // namespace

// Only the last dash counts, so dashes in the recording's own name survive: "/vod/a-b-7" gives
// "/vod/a-b".
std::string playbackMediaUrl(const std::string& storeUrl)
{
    const size_t dash = storeUrl.rfind('-');
    return dash == std::string::npos ? storeUrl : storeUrl.substr(0, dash);
}

CTsVodSegments::CTsVodSegments(const std::string& url) : CSegments(url)
{
    m_speed = CHlsConfig::instance()->snapshot().speed;
}

CTsVodSegments::~CTsVodSegments()
{
    // onTsStream is bound to the raw this pointer, so the session is stopped and released while
    // the members it uses still exist.
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        m_media->stopMedia(request);
    }
    m_media.reset();
    FLUMEN_LOG(logInfo, "[%p], destroy CTsVodSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CTsVodSegments::getVersion() { return Fundus::CVersion("CTsVodSegments", 1, 0, 0, "", __DATE__); }

// Only the first call opens the media session. A later call finds the store set up and merely
// positions it: a negative number, as for the playlist, changes nothing, any other goes through
// seek.
int CTsVodSegments::init(int segNo)
{
    const InitStep step = firstInit();
    if (step == InitStep::refused) return -1;
    if (step == InitStep::done) return segNo < 0 ? 0 : seek(segNo);
    if (encrypts()) {
        bool refused = false;
        // A null result without the refused flag means a plain store; later steps test m_tsencrypt
        // to tell the two apart.
        m_tsencrypt = CHlsEncrypt::forStore(m_url, refused);
        if (refused) return refuseForKey();
    } else if (refusedPlain("fMP4")) {
        return -1;
    }
    std::string media;
    if (!streamUrl(media)) return failInit();
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.urlType = 1;
    request.content = media.c_str();
    request.vodCreate = Corsa::VodSourceCreateProc(&createVodSource);
    request.standardPacking = 1;
    request.flag2 = 1;
    return openMedia(request);
}

// A start index names the slice to play from. sendProc passes -1 instead, to go on after a pause
// without choosing a slice.
int CTsVodSegments::playFrom(int index)
{
    Corsa::MediaPlayInfoRequest request;
    request.track = -1;
    request.rangeType = Corsa::rangeSliceIndex;
    request.rangeIndex.start = index;
    request.rangeIndex.end = -1;
    request.speed = static_cast<float>(m_speed);
    request.hasSpeed = 1;
    Corsa::MediaPlayInfoResponse response;
    if (!m_media || m_media->playMedia(request, response) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Needs m_mutex held. Forgetting the key frame makes cutPiece treat the next one as the first
// again, so it opens a segment instead of cutting one. The current segment is emptied in place,
// not replaced.
void CTsVodSegments::clearLocked()
{
    m_keyFrame = Corsa::CMediaFrame();
    if (m_current) {
        m_current->packets.clear();
        m_current->tsLen = 0;
        m_current->seg_no = -1;
    }
    ts_segments.clear();
    noteQueueLocked();
}

// Must follow every change to ts_segments: sendProc sees only these copies, and stale ones would
// make it resume or finish at the wrong moment.
void CTsVodSegments::noteQueueLocked()
{
    m_queued = ts_segments.size();
    m_newestNo = ts_segments.empty() ? -1 : ts_segments.back()->seg_no;
}

// Consecutive requests cost nothing: with m_last_idx at 3, asking for 4 only records it, while 9,
// or 3 once more, empties the store and replays from that slice. As m_last_idx starts at -1, a
// first request for 0 counts as consecutive.
int CTsVodSegments::seek(int segNo)
{
    if (segNo < 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, tsno:%d \n", static_cast<void*>(this), segNo);
        return -1;
    }
    Fundus::CGuard play(m_playMutex);
    {
        Fundus::CGuard guard(m_mutex);
        if (segNo == m_last_idx + 1) {
            m_last_idx = segNo;
            return 0;
        }
        FLUMEN_LOG(logInfo, "[%p], seek tsno:%d, m_last_idx:%d \n", static_cast<void*>(this), segNo, m_last_idx);
    }
    // No piece is in flight once the pause returned: the store is emptied
    // and renumbered before the first piece of the new slice can arrive, so
    // a piece of the old position never lands in a segment of the new one.
    if (m_media) {
        // m_mutex is free during the pause because a piece still being delivered takes it in
        // currentSegment and store; holding it while waiting for that piece would block both
        // threads.
        Corsa::MediaPlayInfoRequest pause;
        m_media->pauseMedia(pause);
    }
    {
        Fundus::CGuard guard(m_mutex);
        clearLocked();
        // Segments are numbered by counting, not from the pieces themselves, so the counter must
        // match the slice played: after a seek to 9 the first cut segment is 9, the next 10.
        m_nextNo = segNo;
        m_last_idx = segNo;
        m_paused = false;
        // onTsStream drops pieces while this is set, so a seek back after the recording's end has
        // to clear it before play restarts.
        m_playcomplete = false;
    }
    return playFrom(segNo);
}

int CTsVodSegments::startPlay()
{
    // fetch_add gives the old count, so only the first caller sees 0 and starts play; later
    // callers succeed without doing anything.
    if (m_playCount.fetch_add(1) >= 1) return 0;
    // A segment asked for while the stream was still being described has
    // already moved the next number (seek): play from there, not from 0.
    Fundus::CGuard play(m_playMutex);
    int start = 0;
    {
        Fundus::CGuard guard(m_mutex);
        start = m_nextNo;
    }
    if (playFrom(start) < 0) return -1;
    // playFrom has already failed if m_media is null, so it can be used here without a test.
    return m_media->startStreaming(Corsa::MediaFrameProc(&CTsVodSegments::onTsStream, this));
}

// Drives the store's life: a good description publishes the playlist and starts play, the end of
// the file or an exception flushes the last segment, and the tail of the method tells waiting
// sessions the outcome.
int CTsVodSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    // Starts as not found and turns to OK only once tracks, keys and a non-empty slice list have
    // all been accepted, so any step that fails along the way needs no status of its own.
    int code = httpStatusNotFound;
    bool dropped = false;
    if (type == Corsa::streamEventInitSdpSuccess) {
        Corsa::CSdpParser parser;
        if (!param || !m_media) {
            FLUMEN_LOG(logError, "[%p], args invalid.\n", static_cast<void*>(this));
            return -1;
        }
        if (parser.attach(param->text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                       redactForLog(param->text).c_str());
            return -1;
        }
        int vi = -1;
        const int video = parser.getVideoSubType(vi);
        if ((video == Corsa::sdpVideoH264 || video == Corsa::sdpVideoH265) && parser.hasMediaAttr(0, "disPlayEnc")) {
            // getM3u8Content adds this text to the playlist request; H.265 with param->b at 1
            // gives "smartH265".
            m_vodText = param->b == 1 ? "smart" : "";
            m_vodText += video == Corsa::sdpVideoH265 ? "H265" : "H264";
        }
        const Corsa::TransformatCreateProc transformat =
            packetForm() != Corsa::formTs ? Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat)
                                          : Corsa::TransformatCreateProc();
        bool videoOk = configureTracks(parser, *param, packetForm(), transformat);
        if (videoOk && !onStreamSdp(*param)) {
            videoOk = false;
            m_finish += 1;
        }
        if (videoOk) {
            auto publisher = std::make_shared<CHlsIndexPublisher>();
            bool keysOk = true;
            const auto* slices = reinterpret_cast<const SliceInfo*>(param->c);
            if (slices) {
                m_total = static_cast<int>(slices->slices.size());
                unsigned int longest = 0;
                for (const auto& s : slices->slices) {
                    publisher->vodSegments.push_back({s.durationMs, s.hostValue});
                    longest = std::max(longest, s.durationMs);
                }
                // Whole seconds, rounded down: a longest slice of 6400 ms gives 6, and one below
                // 1000 ms gives 2 instead of 0.
                m_maxSegDuration = longest / 1000 == 0 ? 2 : static_cast<int>(longest / 1000);
                publisher->programDateTime = slices->startTime;
                if (m_tsencrypt) {
                    // The playlist lists the whole recording at once, so the keys of all m_total
                    // segments are needed before any of them is cut.
                    if (m_tsencrypt->getkeyinfo(m_total.load(), m_keys)) {
                        publisher->vodKeys = m_keys;
                    } else {
                        // Without its key lines the playlist would announce the segments plain.
                        FLUMEN_LOG(logError, "[%p], no keys for the segments: the stream is refused\n",
                                   static_cast<void*>(this));
                        keysOk = false;
                        m_finish += 1;
                    }
                }
            }
            if (keysOk) {
                // The publisher is filled completely before it becomes visible here; readers copy
                // the pointer under the same mutex and then work without it.
                std::lock_guard<std::mutex> g(m_publisherMutex);
                m_publisher = publisher;
            }
            FLUMEN_LOG(logInfo, "[%p], vodsegnum:%d \n", static_cast<void*>(this), m_total.load());
            if (m_total.load() > 0 && keysOk) {
                Fundus::CGuard guard(m_mutex);
                // Until this exists onTsStream discards pieces, so it has to be in place before
                // startPlay below.
                m_current = std::make_shared<VodSegment>();
                code = httpStatusOk;
            }
        }
    } else if (type == Corsa::streamEventInitSdpFailed || type == Corsa::streamEventInitSdpChange) {
        // m_finish counts, but is only tested for being above zero: from the first increment on,
        // process refuses new requests.
        m_finish += 1;
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent:%d \n", static_cast<void*>(this), type);
        if (param && !param->text.empty()) m_errorText = param->text;
    } else if (type == Corsa::streamEventFilePlayComplete) {
        // A text containing "SrcNotClose" keeps the source open: the segment is closed but a fresh
        // one takes its place, so pieces may follow. A null param counts as closing.
        const bool close = !param || param->text.find("SrcNotClose") == std::string::npos;
        FLUMEN_LOG(logInfo, "[%p], streamEventFilePlayComplete, closesrc:%d \n", static_cast<void*>(this),
                   close ? 1 : 0);
        if (param && !param->text.empty() && param->text.find("SrcNotClose") == std::string::npos)
            m_errorText = param->text;
        // No key frame follows the last pieces, so they are cut here. The error text is set
        // beforehand because store reads it to decide whether a waiting session gets the segment
        // or an error.
        store(close, &dropped);
        if (close) {
            m_playcomplete = true;
            // With segments still queued the store must stay usable; sendProc then ends it once
            // the newest one has been sent.
            if (m_queued.load() == 0) {
                FLUMEN_LOG(logInfo, "[%p], play finish \n", static_cast<void*>(this));
                m_finish += 1;
            }
        }
    } else if (type == Corsa::streamEventInterException) {
        FLUMEN_LOG(logWarn, "[%p], streamEventInterException \n", static_cast<void*>(this));
        if (param && !param->text.empty()) m_errorText = param->text;
        store(true, &dropped);
        m_finish += 1;
    } else {
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], total seg num:%d, type:%d, delSegmentError:%d \n", static_cast<void*>(this),
               m_total.load(), type, dropped ? 1 : 0);
    // Only the first outcome answers the sessions waiting for the playlist; later events find
    // m_inited moved on. The state changes before the signal fires, so a session calling process
    // in response already sees it.
    if (m_inited.load() == initPending) {
        if (code == httpStatusOk) {
            m_inited = initPlaying;
            firePlaylist(SegmentEvent::playlistReady, httpStatusOk);
            startPlay();
        } else {
            m_finish += 1;
            m_inited = initFailed;
            firePlaylist(SegmentEvent::playlistFailed, httpStatusNotFound);
        }
    }
    // A dropped segment takes precedence, so after an exception sessions hear either 500 or 410,
    // not both.
    if (dropped)
        fireStatus(httpStatusInternalError);
    else if (type == Corsa::streamEventInterException)
        fireStatus(httpStatusGone);
    return 0;
}

int CTsVodSegments::packetForm() const { return Corsa::formTs; }

int CTsVodSegments::playlistKind() const { return HlsSegmentKind::ts; }

bool CTsVodSegments::streamUrl(std::string& url)
{
    url = playbackMediaUrl(m_url);
    return true;
}

// The shared pointer keeps the segment alive for the caller even when store replaces m_current.
std::shared_ptr<CTsVodSegments::VodSegment> CTsVodSegments::currentSegment()
{
    Fundus::CGuard guard(m_mutex);
    return m_current;
}

// tsLen is announced as the segment's length before its pieces go out, so it has to grow with
// every piece added.
void CTsVodSegments::appendPiece(VodSegment& seg, int packetType, const Corsa::CMediaFrame& piece)
{
    seg.packets.push_back({packetType, piece});
    seg.tsLen += static_cast<int>(piece.size());
}

void CTsVodSegments::onTsStream(int packetType, Corsa::CMediaFrame& piece)
{
    std::shared_ptr<VodSegment> current = currentSegment();
    const bool complete = m_playcomplete.load();
    if (m_finish.load() > 0 || !current || complete) {
        FLUMEN_LOG(logError, "[%p], onTsStream, m_finish :%d, currunt segment is %p, m_playcomplete:%d \n",
                   static_cast<void*>(this), m_finish.load() > 0 ? 1 : 0, static_cast<void*>(current.get()),
                   complete ? 1 : 0);
        return;
    }
    cutPiece(packetType, piece, current);
}

// A cut needs a filled segment, an earlier key frame and a new key frame carrying a real slice
// mark. For key(slice 0), delta, key(sliceNone), delta, key(slice 1), the first four pieces form
// one segment and the fifth opens the next. Without the earlier key frame test, audio arriving
// ahead of the first key frame would be cut off as a segment of its own and shift all later
// numbers by one.
void CTsVodSegments::cutPiece(int packetType, Corsa::CMediaFrame& piece, std::shared_ptr<VodSegment> current)
{
    const int type = piece.getType();
    const bool key = Corsa::FrameType::isKey(type);
    const int slice = piece.getSlice();
    // A segment cannot open with video that depends on an unseen key frame, so such pieces are
    // dropped; audio may lead.
    if (current->packets.empty() && !m_keyFrame.valid() && !key && type != Corsa::FrameType::audio) return;
    if (!current->packets.empty() && key && m_keyFrame.valid() && slice != Corsa::sliceNone &&
        slice != Corsa::sliceLast) {
        m_keyFrame = piece;
        store(false, nullptr);
        // store has put a new segment into m_current; the old pointer now belongs to a closed one
        // that may already have been sent.
        current = currentSegment();
        if (current) appendPiece(*current, packetType, piece);
        return;
    }
    appendPiece(*current, packetType, piece);
    if (!m_keyFrame.valid() && key) {
        m_keyFrame = piece;
        FLUMEN_LOG(logInfo, "[%p], store first I frame \n", static_cast<void*>(this));
    }
}

// An empty segment uses up no number. Otherwise the segment gets the next number, is encrypted if
// needed, and goes either to the session waiting for it or into the queue, all under one hold of
// m_mutex so that process cannot look in between.
void CTsVodSegments::store(bool last, bool* droppedWaited)
{
    std::shared_ptr<VodSegment> seg;
    {
        Fundus::CGuard guard(m_mutex);
        seg = m_current;
    }
    if (!seg || seg->packets.empty()) {
        FLUMEN_LOG(logInfo, "[%p], ts buffer is empty \n", static_cast<void*>(this));
        return;
    }
    size_t queued = 0;
    bool complete = false;
    {
        Fundus::CGuard guard(m_mutex);
        const int number = m_nextNo;
        // The playlist lists m_total segments, so with 5 the last valid number is 4; whatever is
        // cut beyond that is discarded, as nobody can ask for it.
        if (number >= m_total.load()) {
            FLUMEN_LOG(logInfo, "[%p], CTsVodSegments::store invalid segno:%d \n", static_cast<void*>(this), number);
            m_current = last ? nullptr : std::make_shared<VodSegment>();
            return;
        }
        // The number is spent even if encryption then fails, so that later segments still match
        // their playlist entries.
        m_nextNo += 1;
        bool usable = true;
        if (m_tsencrypt) {
            // Encryption works on a copy of the packet list, which replaces the segment's own only
            // on success.
            TsSegment copy;
            copy.packets = seg->packets;
            copy.tsLen = seg->tsLen;
            if (m_tsencrypt->encrypt(number, copy)) {
                seg->packets.swap(copy.packets);
                seg->tsLen = copy.tsLen;
            } else {
                // Never served plain: a session waiting for it hears the error.
                usable = false;
                if (m_errorText.empty()) m_errorText = "segment encryption failed";
            }
        }
        if (usable) {
            // The sender learns the segment's end from this mark, also on
            // the single packet of an encrypted segment.
            seg->packets.back().frame.setSlice(Corsa::sliceLast, nullptr);
            seg->seg_no = number;
            ts_segments.push_back(seg);
        }
        FLUMEN_LOG(logInfo, "[%p], store idx:%d lidx:%d, fn:%d, s:%u \n", static_cast<void*>(this), seg_idx,
                   m_last_idx, ts_segments.empty() ? -1 : ts_segments.front()->seg_no,
                   static_cast<unsigned>(ts_segments.size()));
        // seg_idx is the number process left behind when a session found its segment not yet cut.
        if (seg_idx == number) {
            if (!m_errorText.empty() || !usable) {
                if (droppedWaited) *droppedWaited = true;
                if (usable) ts_segments.pop_back();
            } else {
                // The waiting session receives it right now, so it must not stay queued and count
                // towards the pause.
                ts_segments.pop_back();
                seg_idx = -1;
                // The queue figures are updated before the data signal fires, because sendProc may
                // run inside it and would otherwise still count this segment.
                noteQueueLocked();
                // Receivers get the address of this local, which is valid only during the call.
                int length = seg->tsLen;
                m_segEventSignal.emit(SegmentEvent::segmentReady, static_cast<void*>(&length));
                for (auto& p : seg->packets) {
                    Corsa::CMediaFrame frame = p.frame;
                    m_segDataSignal.emit(p.packetType, frame);
                }
            }
        }
        // After the last segment there is no current one, which makes onTsStream drop anything
        // still arriving.
        m_current = last ? nullptr : std::make_shared<VodSegment>();
        noteQueueLocked();
        queued = ts_segments.size();
        complete = m_playcomplete;
    }
    // Two queued segments pause the recording, and sendProc resumes it when fewer remain. This
    // runs after m_mutex is released, since sendProc can take m_flowMutex with m_mutex already
    // held and the reverse order could deadlock.
    if (queued >= 2 && !complete && m_media) {
        std::lock_guard<std::mutex> flow(m_flowMutex);
        // A session may have taken one meanwhile.
        if (m_queued.load() >= 2 && !m_paused.load()) {
            m_paused = true;
            Corsa::MediaPlayInfoRequest pause;
            m_media->pauseMedia(pause);
        }
    }
    // The application is asked after a numbered segment has been handled; a zero answer ends the
    // store and tells sessions it is gone.
    if (!m_tssegProc.empty() && !m_tssegProc(m_url, 0, 0)) {
        FLUMEN_LOG(logWarn, "[%p], app think it must close \n", static_cast<void*>(this));
        m_finish += 1;
        fireStatus(httpStatusGone);
    }
}

size_t CTsVodSegments::queuedCount()
{
    Fundus::CGuard guard(m_mutex);
    return ts_segments.size();
}

// For a segment, 0 means it was delivered during the call, 1 that the procedures are attached and
// store will deliver it, alreadyAttached that this data procedure was waiting before, and -1 that
// the request failed.
int CTsVodSegments::process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                            bool watchStatus)
{
    if (eventProc.empty() || m_finish.load() > 0) {
        FLUMEN_LOG(logWarn, "[%p], vod segment has stoped \n", static_cast<void*>(this));
        return -1;
    }
    if (watchStatus) m_statusSignal.attach(eventProc);
    if (segNo == SegmentNumber::playlist) {
        FLUMEN_LOG(logInfo, "[%p], m_inited=%d\n", static_cast<void*>(this), m_inited.load());
        const int r = processPlaylist(eventProc, m_inited.load() == initPlaying);
        if (r < 0) FLUMEN_LOG(logError, "[%p], m3u8 evtProc attach failed\n", static_cast<void*>(this));
        return r;
    }
    if (segNo < 0) {
        FLUMEN_LOG(logError, "[%p], invalid segNo: %d\n", static_cast<void*>(this), segNo);
        return -1;
    }
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], data proc is null \n", static_cast<void*>(this));
        return -1;
    }
    // Held from the search to the attach: if store could run in between, it would queue the
    // segment and the session would wait for one already cut. Segments ahead of the wanted one are
    // discarded: with 3 and 4 queued, asking for 4 drops 3, and asking for 5 drops both and waits.
    Fundus::CGuard guard(m_mutex);
    while (!ts_segments.empty() && ts_segments.front()->seg_no != segNo) ts_segments.pop_front();
    if (!ts_segments.empty()) {
        std::shared_ptr<VodSegment> seg = ts_segments.front();
        ts_segments.pop_front();
        noteQueueLocked();
        int length = seg->tsLen;
        eventProc(SegmentEvent::segmentReady, &length);
        for (auto& p : seg->packets) {
            Corsa::CMediaFrame frame = p.frame;
            dataProc(p.packetType, frame);
        }
        return 0;
    }
    noteQueueLocked();
    seg_idx = segNo;
    const int e = m_segEventSignal.attach(eventProc);
    // An event procedure that is still attached from an earlier request will do; the data
    // procedure below decides the result.
    if (e < 0 && e != Fundus::Detail::signalAlreadyAttached) {
        FLUMEN_LOG(logError, "[%p], eventProc attach failed\n", static_cast<void*>(this));
        return -1;
    }
    const int d = m_segDataSignal.attach(dataProc);
    if (d == Fundus::Detail::signalAlreadyAttached) return SegmentAttach::alreadyAttached;
    if (d < 0) {
        FLUMEN_LOG(logError, "[%p], dataproc attach failed\n", static_cast<void*>(this));
        return -1;
    }
    return 1;
}

void CTsVodSegments::sendProc(int segNo)
{
    // Called from inside the data procedure (the store mutex may be held by
    // this very thread): atomics only.
    const bool complete = m_playcomplete.load();
    {
        std::lock_guard<std::mutex> flow(m_flowMutex);
        // Once the recording has been played to its end there is nothing to resume, so the
        // complete flag rules it out.
        if (m_queued.load() < 2 && !complete && m_paused.load()) {
            m_paused = false;
            playFrom(-1);
        }
    }
    const size_t queued = m_queued.load();
    // Nothing more will be cut, so the store ends when the queue is empty or the segment just sent
    // is the newest one in it.
    if (complete && (queued == 0 || m_newestNo.load() == segNo)) {
        FLUMEN_LOG(logInfo, "[%p], send finish and play finish \n", static_cast<void*>(this));
        m_finish += 1;
    }
}

int CTsVodSegments::getM3u8Content(const std::string& url, std::string& out, int callerValue)
{
    std::shared_ptr<CHlsIndexPublisher> publisher;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        publisher = m_publisher;
    }
    if (!publisher) {
        FLUMEN_LOG(logError, "[%p], Unexpected state when m3u8 hav't create yet\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], m3u8generator:%p \n", static_cast<void*>(this), static_cast<void*>(publisher.get()));
    // The separator depends on the URL: "a.m3u8" gains "?VideoEncType=H264", "a.m3u8?x=1" gains
    // "&VideoEncType=H264".
    std::string request = url;
    if (!m_vodText.empty())
        request += std::string(url.find('?') != std::string::npos ? "&" : "?") + "VideoEncType=" + m_vodText;
    return publisher->getM3u8Content(out, request, playlistKind(), callerValue);
}

int CTsVodSegments::detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both)
{
    return detachPlaylistOrStatus(segNo, eventProc, both, &m_segEventSignal);
}

int CTsVodSegments::detachDataProc(int segNo, const SegmentDataProc& dataProc)
{
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, segNo:%d\n", static_cast<void*>(this), segNo);
        return -1;
    }
    m_segDataSignal.detach(dataProc, true);
    return 0;
}

// The session is stopped without m_mutex, so a piece being delivered can still take it and finish;
// only then is the queue emptied.
void CTsVodSegments::stop()
{
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        request.track = -1;
        m_media->stopMedia(request);
    }
    Fundus::CGuard guard(m_mutex);
    clearLocked();
}

void CTsVodSegments::dump(bool toConsole)
{
    HLS_DUMP_LINE(toConsole, "TsVodSegments:%p dump: \n", static_cast<void*>(this));
    HLS_DUMP_LINE(toConsole, "url: %s \n", redactUrlForLog(m_url).c_str());
    HLS_DUMP_LINE(toConsole, "finished:            %d \n", m_finish.load() > 0 ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "releasecount:        %d \n", getIdleCount());
    HLS_DUMP_LINE(toConsole, "total_seg_num:       %d \n", m_total.load());
    Fundus::CGuard guard(m_mutex);
    HLS_DUMP_LINE(toConsole, "seg_idx:             %d \n", seg_idx);
    HLS_DUMP_LINE(toConsole, "last_idx:            %d \n", m_last_idx);
    HLS_DUMP_LINE(toConsole, "clear:               %d \n", 0);
    HLS_DUMP_LINE(toConsole, "playcomplete:        %d \n", m_playcomplete.load() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "pause:               %d \n", m_paused.load() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "speed:\t\t\t\t %lf \n", m_speed);
    HLS_DUMP_LINE(toConsole, "ts_segments size:    %u \n", static_cast<unsigned>(ts_segments.size()));
    // Cost is the room the frames reserve beyond the segments' counted bytes: 320 K of capacity
    // for 300 K of data shows 20 K.
    long total = 0, capacity = 0;
    unsigned i = 0;
    for (auto& seg : ts_segments) {
        long cap = 0;
        for (auto& p : seg->packets) cap += static_cast<long>(p.frame.capacity());
        total += seg->tsLen;
        capacity += cap;
        HLS_DUMP_LINE(toConsole, "ts_segments[%u].seg_no: %d, ts_len: %d K, capacity: %ld K \n", i++, seg->seg_no,
                      seg->tsLen / 1024, cap / 1024);
    }
    HLS_DUMP_LINE(toConsole, "ts total len:%ld K, totalcapacity:%ld K, cost:%ld K \n", total / 1024, capacity / 1024,
                  (capacity - total) / 1024);
}

} // namespace Ostrel::Flumen
