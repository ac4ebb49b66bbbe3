/*
 * Packs one live stream into numbered TS segments and serves them to HLS sessions. init() creates
 * the media session, onSdpEvent() configures its tracks and starts play, onTsStream() collects
 * chunks into the current segment, and store() closes it, puts it in the ring and lists it in the
 * playlist. process() then delivers a stored segment by number or handles a wait for the playlist.
 * The rings, their positions and the current segment pointer are guarded by m_mutex, the publisher
 * pointer by m_publisherMutex. A value above zero in m_finish stops both the intake and process().
 */
#include "Http/Hls/TsLiveSegments.h"

#include "Component/Component.h"
#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/HlsDump.h"
#include "Http/Hls/HlsConfig.h"
#include "Http/Hls/HlsLiveStreamSource.h"
#include "Http/Hls/TsVodSegments.h"
#include "Util/LogRedact.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {

Corsa::ILiveStreamSource* createLiveSource(const char* url) { return CHlsLiveStreamSource::create(url); }

} // namespace

// "/live/" is tested first, so a URL holding both markers gets the live store. A URL with neither
// gives null.
Component::IUnknown* CTsSegmentsFactory::create(const std::string& url)
{
    if (url.find("/live/") != std::string::npos) return new CTsLiveSegments(url);
    if (url.find("/vod/") != std::string::npos) return new CTsVodSegments(url);
    FLUMEN_LOG(logError, "invalid url: %s\n", redactUrlForLog(url).c_str());
    return nullptr;
}

// The settings are read once, so a later change of configuration does not reach a store that
// exists. A ring size below 1 becomes 3, which also keeps the modulo operations on m_ringsize from
// dividing by zero. m_segDuration is in milliseconds: a configured 10 becomes 10000, and init()
// divides it back to seconds.
CTsLiveSegments::CTsLiveSegments(const std::string& url) : CSegments(url)
{
    HlsSettings s = CHlsConfig::instance()->snapshot();
    m_ringsize = s.slice.tslivenum < 1 ? 3 : s.slice.tslivenum;
    m_discard.resize(static_cast<size_t>(m_ringsize));
    m_buffered.resize(static_cast<size_t>(m_ringsize));
    m_initCountCfg = s.slice.initlivetsnum;
    m_strategy = s.slice.ts_transportstrategy;
    m_extraDelay = s.replaydelaytsnumex;
    m_segDuration = s.slice.tsliveduration * 1000;
}

CTsLiveSegments::~CTsLiveSegments()
{
    // The media session goes first: no chunk arrives while the rings go.
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        m_media->stopMedia(request);
    }
    m_media.reset();
    FLUMEN_LOG(logInfo, "[%p], destroy CTsLiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CTsLiveSegments::getVersion() { return Fundus::CVersion("CTsLiveSegments", 1, 0, 0, "", __DATE__); }

// A return of 0 means that setup is under way, not that the stream plays: m_inited stays pending
// until onSdpEvent() settles it. After a failure each further call fires the 404 again, so that a
// session arriving late is answered too.
int CTsLiveSegments::init(int)
{
    if (m_url.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid url\n", static_cast<void*>(this));
        return -1;
    }
    if (m_inited.load() == initFailed) {
        FLUMEN_LOG(logError, "[%p], has already inited failed\n", static_cast<void*>(this));
        firePlaylist(SegmentEvent::playlistFailed, 404);
        return -1;
    }
    // Only the first caller creates the media session; later ones return here and share it.
    if (m_initCount.fetch_add(1) >= 1) return 0;
    {
        // m_tsencrypt stays null unless a key component exists and asks for encryption of this
        // URL; store() takes the null as "serve plain".
        auto key = Component::createComponentObject<IHlsKey>(nullptr, Component::ClassID::local, m_url);
        if (key && key->needEncrypt(m_url)) m_tsencrypt = std::make_unique<CHlsEncrypt>(key);
    }
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.urlType = 0;
    request.content = m_url.c_str();
    request.liveCreate = Corsa::LiveSourceCreateProc(&createLiveSource);
    request.durationS = m_segDuration / 1000;
    if (!m_media || m_media->createMedia(request) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        m_inited = initFailed;
        firePlaylist(SegmentEvent::playlistFailed, 404);
        return -1;
    }
    return 0;
}

// Handles the events of the media session. code stays 404 unless the SDP parses and an H.264 or
// H.265 track is configured, and it decides the outcome only while m_inited is pending. m_finish
// may be raised twice on one failure, which does no harm because it is only compared with zero.
int CTsLiveSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    int code = 404;
    if (type == Corsa::streamEventInitSdpSuccess) {
        Corsa::CSdpParser parser;
        if (!param || !m_media) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (parser.attach(param->text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], attach sdp failed\n", static_cast<void*>(this));
            m_finish += 1;
        } else {
            int vi = -1, ai = -1;
            int video = parser.getVideoSubType(vi);
            int audio = parser.getAudioSubType(ai);
            bool videoOk = video == Corsa::sdpVideoH264 || video == Corsa::sdpVideoH265;
            auto configure = [&](int track) {
                Corsa::MediaConfigInfoRequest req;
                req.track = track;
                req.direction = Corsa::MediaConfigInfoRequest::directionSend;
                req.ch1 = 0;
                req.ch2 = 0;
                req.packetForm = Corsa::formTs;
                req.maxPacket = 1460;
                req.sdp = *param;
                Corsa::MediaConfigInfoResponse rsp;
                return m_media->configMedia(req, rsp);
            };
            if (!videoOk) {
                FLUMEN_LOG(logWarn, "[%p], video encode invalid\n", static_cast<void*>(this));
            } else if (configure(0) >= 0) {
                // Audio is optional: only AAC is configured, and its result does not affect code,
                // so the stream plays with video alone.
                if (audio == Corsa::sdpAudioAac) configure(1);
                code = 200;
                // The publisher and the first segment are in place before startPlay() below.
                // onTsStream() drops chunks while m_current is null, and getM3u8Content() fails
                // without a publisher.
                auto publisher = std::make_shared<CHlsIndexPublisher>();
                publisher->setWindowSize(static_cast<unsigned int>(m_ringsize));
                {
                    std::lock_guard<std::mutex> g(m_publisherMutex);
                    m_publisher = publisher;
                }
                Fundus::CGuard guard(m_mutex);
                m_current = std::make_shared<TsSegment>();
                // With no key frame held, onTsStream() skips chunks until the next one, so the new
                // segment starts with a key frame.
                m_keyFrame = Corsa::CMediaFrame();
            }
        }
    } else if (type == Corsa::streamEventInitSdpFailed || type == Corsa::streamEventInitSdpChange ||
               type == Corsa::streamEventInterException || type == Corsa::streamEventInitSdpChanging) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent:%d \n", static_cast<void*>(this), type);
        m_finish += 1;
    } else if (type == Corsa::streamEventFilePlayComplete) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent streamEventFilePlayComplete\n", static_cast<void*>(this));
        // There is no next key frame, so 0 is passed and the last segment gets the configured
        // duration. store() leaves m_current pointing at this closed segment; raising m_finish
        // keeps onTsStream() from appending to it.
        store(true, 0);
        m_finish += 1;
    } else {
        return 0;
    }
    if (m_inited.load() == initPending) {
        if (code == 200) {
            m_inited = initPlaying;
            startPlay();
        } else {
            m_finish += 1;
            m_inited = initFailed;
            firePlaylist(SegmentEvent::playlistFailed, 404);
        }
    }
    // Sessions watching the status are told as well, since a stream that was already playing does
    // not go through the block above.
    if (type == Corsa::streamEventInterException) fireStatus(410);
    return 0;
}

// Starts play once, however often it is called. The count is taken before the attempt, so a call
// after a failed one returns 0 without trying again.
int CTsLiveSegments::startPlay()
{
    if (m_playCount.fetch_add(1) >= 1) return 0;
    Corsa::MediaPlayInfoRequest request;
    Corsa::MediaPlayInfoResponse response;
    if (m_media->playMedia(request, response) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    return m_media->startStreaming(Corsa::MediaFrameProc(&CTsLiveSegments::onTsStream, this));
}

// Adds one chunk to the current segment, or closes that segment when the chunk is a key frame
// marked as a segment start. Chunks before the first key frame are dropped, as a player could not
// decode them.
void CTsLiveSegments::onTsStream(int packetType, Corsa::CMediaFrame& chunk)
{
    // The frame procedure alone fills the current segment (one thread).
    std::shared_ptr<TsSegment> current;
    {
        Fundus::CGuard guard(m_mutex);
        current = m_current;
    }
    if (m_finish.load() > 0 || !current) return;
    const int type = chunk.getType();
    const bool key = Corsa::FrameType::isKey(type);
    if (!m_keyFrame.valid() && !key) return;
    const int slice = chunk.getSlice();
    // Slice 0 and 2 do not cut, and neither does a key frame that finds the segment still empty.
    // The cutting chunk is not added here: it waits in m_keyFrame and goes in first when the next
    // chunk arrives. With firstPts 2000 and a cutting chunk at 12000, store() measures 10000 ms
    // and the next segment gets firstPts 12000.
    if (!current->packets.empty() && key && slice != 0 && slice != 2) {
        m_keyFrame = chunk;
        store(false, chunk.getPts());
        {
            // store() has replaced m_current, so the pointer is read again; the old one is now in
            // the ring, where sessions may be reading it.
            Fundus::CGuard guard(m_mutex);
            current = m_current;
        }
        if (!current) return;
        if (chunk.getNewFormat() == Corsa::newFormatEncoding) {
            current->discontinuity = true;
            FLUMEN_LOG(logInfo, "[%p], encodechange \n", static_cast<void*>(this));
        }
        return;
    }
    if (current->packets.empty()) {
        if (m_keyFrame.valid()) {
            current->packets.push_back({packetType, m_keyFrame});
            current->tsLen += static_cast<int>(m_keyFrame.size());
            current->firstPts = m_keyFrame.getPts();
            // The chunk may be the held key frame itself, with the same time and the same buffer.
            // Adding it again would put its bytes into the segment twice.
            if (m_keyFrame.getPts() == chunk.getPts() && m_keyFrame.sharesWith(chunk)) return;
        } else {
            m_keyFrame = chunk;
            current->firstPts = chunk.getPts();
            FLUMEN_LOG(logInfo, "[%p], first I frame \n", static_cast<void*>(this));
        }
    }
    // No lock is needed for the append: the segment is reachable through m_current alone until
    // store() puts it in the ring.
    current->packets.push_back({packetType, chunk});
    current->tsLen += static_cast<int>(chunk.size());
}

// Closes the current segment in a fixed order: duration, ring slot, playlist entry, then events.
// An empty segment is ignored and takes no number.
void CTsLiveSegments::store(bool last, uint64_t nextPts)
{
    std::shared_ptr<TsSegment> seg;
    {
        Fundus::CGuard guard(m_mutex);
        seg = m_current;
    }
    if (!seg || seg->packets.empty()) {
        FLUMEN_LOG(logError, "[%p], ts buffer is empty, igored\n", static_cast<void*>(this));
        return;
    }
    // The measured duration (key frame to the next segment's key frame);
    // the configured one when the stream ends or the clock went back.
    seg->duration = m_segDuration;
    // With firstPts 2000, a nextPts of 12000 gives 10000 ms. A nextPts of 0, or one 600000 ms or
    // more ahead, keeps the configured duration.
    if (nextPts > seg->firstPts && nextPts - seg->firstPts < 10u * 60 * 1000)
        seg->duration = static_cast<int>(nextPts - seg->firstPts);
    bool listed = true;
    unsigned int number = 0;
    {
        Fundus::CGuard guard(m_mutex);
        const unsigned int ring = static_cast<unsigned int>(m_ringsize);
        // The slot about to be reused holds the segment one ring length back, which moves to the
        // second ring so that sessions with an older playlist can still fetch it. With a ring of
        // 3, storing number 3 moves number 0 to m_discard[0]; storing number 6 moves number 3
        // there and drops number 0.
        if (m_live_buffer_pos >= ring) {
            m_discard[m_discard_buffer_pos % ring] = m_buffered[m_live_buffer_pos % ring];
            m_discard_buffer_pos += 1;
        }
        number = m_live_buffer_pos;
        if (m_tsencrypt) {
            std::string uri, iv;
            if (m_tsencrypt->getkeyinfo(number, uri, iv)) {
                seg->hasKey = true;
                seg->keyUri = uri;
                seg->ivHex = iv;
            }
            // Encryption works on a copy, and the segment takes over the packets and length only
            // on success, so a failure cannot leave it half converted.
            TsSegment copy;
            copy.packets = seg->packets;
            copy.tsLen = seg->tsLen;
            if (m_tsencrypt->encrypt(static_cast<int>(number), copy)) {
                seg->packets.swap(copy.packets);
                seg->tsLen = copy.tsLen;
            } else {
                // Never served plain: the number is taken, the slot holds nothing.
                listed = false;
            }
        }
        if (listed) {
            // The sender learns the segment's end from this mark, also on
            // the single packet of an encrypted segment.
            seg->packets.back().frame.setSlice(2, nullptr);
            if (m_gapBefore) seg->discontinuity = true;
            // The next key line must repeat the key after a withheld segment.
        }
        m_gapBefore = !listed;
        // A withheld segment still takes its slot and number. process() finds the number with a
        // null segment and refuses it, and the later numbers stay in step with the ring index.
        m_buffered[number % ring] = RingSlot{static_cast<int>(number), listed ? seg : nullptr};
        m_live_buffer_pos += 1;
        if (!last) m_current = std::make_shared<TsSegment>();
    }
    std::shared_ptr<CHlsIndexPublisher> publisher;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        publisher = m_publisher;
    }
    // The entry is published after the slot is filled, so a player that reads the new playlist
    // finds the segment. m_mutex is already released here.
    if (listed && publisher) {
        PlaylistEntry entry;
        entry.segNo = static_cast<int>(number);
        entry.duration = static_cast<unsigned int>(seg->duration);
        entry.discontinuity = seg->discontinuity;
        entry.hasKey = seg->hasKey;
        entry.keyUri = seg->keyUri;
        entry.ivHex = seg->ivHex;
        publisher->updatePlayList(entry, last);
    }
    // Fired again on each later store, which also serves sessions that process() left waiting for
    // the extra delay. With an initial count of 3, the first time is after number 2.
    if (number + 1 >= static_cast<unsigned int>(m_initCountCfg)) firePlaylist(SegmentEvent::playlistReady, 200);
    // A false answer from the application ends the store: sessions watching the status get 410 and
    // further chunks are dropped.
    if (!m_tssegProc.empty() && !m_tssegProc(m_url, 0, 0)) {
        FLUMEN_LOG(logWarn, "[%p], app think it must close \n", static_cast<void*>(this));
        m_finish += 1;
        fireStatus(410);
    }
}

// Counts the numbers handed out, including withheld segments and those that have left both rings.
unsigned int CTsLiveSegments::storedCount()
{
    Fundus::CGuard guard(m_mutex);
    return m_live_buffer_pos;
}

// Serves one request: a playlist request goes to processPlaylist(), while a segment is delivered
// before the call returns. Once m_finish is set, stored segments are refused as well.
int CTsLiveSegments::process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                             bool watchStatus)
{
    if (eventProc.empty() || m_finish.load() > 0) {
        FLUMEN_LOG(logError, "[%p], live segment has stoped \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], attach evt proc, segNo:%d, m_inited:%d \n", static_cast<void*>(this), segNo,
               m_inited.load());
    // Attached before the number is checked, so the subscription stands even when -1 is returned
    // below; detachEventProc() with both set removes it.
    if (watchStatus) m_statusSignal.attach(eventProc);
    if (segNo == SegmentNumber::playlist) {
        bool ready = false;
        {
            Fundus::CGuard guard(m_mutex);
            // The playlist is ready at once only under strategy 0 and with the extra delay stored
            // as well: a count of 3 plus a delay of 1 needs four segments.
            ready = m_inited.load() == initPlaying && m_strategy == 0 &&
                    m_live_buffer_pos >= static_cast<unsigned int>(m_initCountCfg + m_extraDelay);
        }
        return processPlaylist(eventProc, ready);
    }
    if (segNo < SegmentNumber::playlist) {
        FLUMEN_LOG(logError, "[%p], invalid segNo: %d\n", static_cast<void*>(this), segNo);
        return -1;
    }
    // Held until the last packet is delivered, so store() cannot reuse the slot and stop() cannot
    // clear the packets during the loop. In return, a slow dataProc holds up the intake of chunks.
    Fundus::CGuard guard(m_mutex);
    const unsigned int n = static_cast<unsigned int>(segNo);
    const size_t i = n % static_cast<unsigned int>(m_ringsize);
    const RingSlot* slot = nullptr;
    // One index fits both rings, since a segment moves to the same position in the other ring.
    // With a ring of 3 and eight stored, numbers 5 to 7 are in m_buffered and 2 to 4 in m_discard.
    // Number 1 also maps to m_discard[1], which holds number 4, so the comparison of seg_no
    // refuses it.
    if (n < m_discard_buffer_pos)
        slot = &m_discard[i];
    else if (n < m_live_buffer_pos)
        slot = &m_buffered[i];
    if (!slot || slot->seg_no != segNo || !slot->segment) {
        // A number no slot holds is refused: never another segment under it.
        FLUMEN_LOG(logInfo, "[%p], seg is not exist, segNo:%d, dpos:%u, lpos:%u \n", static_cast<void*>(this), segNo,
                   m_discard_buffer_pos, m_live_buffer_pos);
        return -1;
    }
    std::shared_ptr<TsSegment> seg = slot->segment;
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], data proc is null \n", static_cast<void*>(this));
        return -1;
    }
    // The handler gets the address of a local variable and has to read the length during the call.
    int length = seg->tsLen;
    eventProc(SegmentEvent::segmentReady, &length);
    for (auto& p : seg->packets) {
        Corsa::CMediaFrame frame = p.frame;
        dataProc(p.packetType, frame);
    }
    return 0;
}

int CTsLiveSegments::getM3u8Content(const std::string& url, std::string& out, int callerValue)
{
    // The copied pointer keeps the publisher alive if onSdpEvent() replaces it while the text is
    // being built.
    std::shared_ptr<CHlsIndexPublisher> publisher;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        publisher = m_publisher;
    }
    if (!publisher) {
        FLUMEN_LOG(logError, "[%p], Unexpected state when m3u8 hav't create yet\n", static_cast<void*>(this));
        return -1;
    }
    return publisher->getM3u8Content(out, url, HlsSegmentKind::ts, callerValue);
}

// Without both, only a negative segNo detaches anything: a segment request is answered within
// process() and leaves nothing attached to the playlist signal.
int CTsLiveSegments::detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (both) {
        m_playlistSignal.detach(eventProc, false);
        m_statusSignal.detach(eventProc, false);
    } else if (segNo < 0) {
        m_playlistSignal.detach(eventProc, false);
    }
    return 0;
}

// Frees the media data but leaves the slots and their numbers. A delivery in process() holds the
// same lock, so it finishes before its packets are cleared.
void CTsLiveSegments::stop()
{
    {
        Fundus::CGuard guard(m_mutex);
        for (auto* ring : {&m_discard, &m_buffered})
            for (auto& slot : *ring)
                if (slot.segment) {
                    slot.segment->packets.clear();
                    slot.segment->tsLen = 0;
                }
    }
    CSegments::stop();
}

void CTsLiveSegments::dump(bool toConsole)
{
    HLS_DUMP_LINE(toConsole, "TsLiveSegments:%p dump: \n", static_cast<void*>(this));
    HLS_DUMP_LINE(toConsole, "url:   %s \n", redactUrlForLog(m_url).c_str());
    HLS_DUMP_LINE(toConsole, "finished:            %d \n", m_finish.load() > 0 ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "releasecount:        %d \n", getIdleCount());
    HLS_DUMP_LINE(toConsole, "transportstrategy:   %d \n", m_strategy);
    HLS_DUMP_LINE(toConsole, "m_ringsize:          %d \n", m_ringsize);
    Fundus::CGuard guard(m_mutex);
    HLS_DUMP_LINE(toConsole, "live_buffer_pos:     %u \n", m_live_buffer_pos);
    HLS_DUMP_LINE(toConsole, "discard_buffer_pos:  %u \n", m_discard_buffer_pos);
    long total = 0, capacity = 0;
    // Adds up bytes and divides only when printing, so the totals can exceed the sum of the
    // printed lines: three slots of 1500 bytes show 1 K each and 4 K in total. The final cost is
    // the memory allocated beyond the data.
    auto slotLine = [&](const char* name, int i, const RingSlot& slot) {
        long len = slot.segment ? slot.segment->tsLen : 0;
        long cap = 0;
        if (slot.segment)
            for (auto& p : slot.segment->packets) cap += static_cast<long>(p.frame.capacity());
        total += len;
        capacity += cap;
        HLS_DUMP_LINE(toConsole, "%s[%d].seg_no: %d, ts_len: %ld K, capacity: %ld K \n", name, i, slot.seg_no, len / 1024, cap / 1024);
    };
    for (int i = 0; i < m_ringsize; ++i) {
        slotLine("bufferd_segments", i, m_buffered[static_cast<size_t>(i)]);
        slotLine("discarding_segments", i, m_discard[static_cast<size_t>(i)]);
    }
    HLS_DUMP_LINE(toConsole, "ts total len:%ld K, totalcapacity:%ld K, cost:%ld K \n", total / 1024, capacity / 1024,
         (capacity - total) / 1024);
}

} // namespace Ostrel::Flumen
