/*
 * Collects the pieces of a live stream into numbered segments and serves each one whole from a
 * ring or piece by piece while it grows. An SDP event sets the sizes, opens a segment and may list
 * numbers ahead of production. Pieces then pass through onStream and addPiece into the current
 * segment and on to its slot's signal, and store moves the closed segment into the ring and opens
 * the next number. process compares the requested number with the stored count to choose how to
 * serve it. One lock covers the slots' segments and the stored count, another the current segment
 * and the held key frame; the code here never nests them.
 */
#include "Http/Hls/Segments/TrunkedSegments.h"

#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Util/LogRedact.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {

// The closing chunk of every streamed segment, marked as its last piece.
Corsa::CMediaFrame closingChunk(int type)
{
    // The text is the zero-length chunk that ends a chunked HTTP body: a 0 and two line ends, five
    // characters, so eight bytes also hold the terminator.
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%u\r\n\r\n", 0u);
    Corsa::CMediaFrame piece(static_cast<size_t>(n));
    // A piece that is not valid goes back unfilled; both callers test for this and then close the
    // segment without a closing chunk.
    if (!piece.valid()) return piece;
    piece.append(text, static_cast<size_t>(n));
    piece.setType(type);
    piece.setSlice(Corsa::sliceLast, nullptr);
    return piece;
}

} // namespace

CTrunkedSegments::CTrunkedSegments(const std::string& url) : CSegments(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CTrunkedSegments, url: %s\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CTrunkedSegments::~CTrunkedSegments()
{
    // No piece may arrive while the ring and the signals go.
    stopMediaFirst();
    FLUMEN_LOG(logInfo, "[%p], destory CTrunkedSegments\n", static_cast<void*>(this));
}

int CTrunkedSegments::init(int)
{
    const InitStep step = firstInit();
    if (step != InitStep::proceed) return step == InitStep::done ? 0 : -1;
    if (refusedPlain("streamed")) return -1;
    std::string origin;
    getOriginUrl(m_url, origin);
    if (origin.empty()) {
        FLUMEN_LOG(logWarn, "[%p], not find segment type from url, url: %s \n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return failInit();
    }
    // The duration is passed in seconds here, while applySdp multiplies the same setting by 1000
    // for m_segDuration.
    return openLiveMedia(origin, CHlsConfig::instance()->snapshot().slice.tsliveduration, true);
}

// The procedure is bound to this object, so the media session has to stop before the object goes,
// which the destructor sees to.
int CTrunkedSegments::startPlay() { return startStreamingTo(Corsa::MediaFrameProc(&CTrunkedSegments::onStream, this)); }

// The code stays as the caller set it until the tracks are configured, so each early return
// reports the failure status. Bad arguments, sizes or SDP text also raise m_finish, after which
// onStream drops pieces and process refuses requests.
void CTrunkedSegments::applySdp(const Corsa::TransformatParameterEx* param, int& code)
{
    if (!param || !m_media) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        m_finish += 1;
        return;
    }
    TrkInfo info;
    if (initTrkInfo(&info, param) < 0) {
        FLUMEN_LOG(logError, "[%p], initTrkInfo failed\n", static_cast<void*>(this));
        m_finish += 1;
        return;
    }
    trkedtslicenum = info.sliceNum;
    replym3u8_minindex = info.minIndex;
    Corsa::CSdpParser parser;
    if (parser.attach(param->text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                   redactForLog(param->text).c_str());
        m_finish += 1;
        return;
    }
    if (!configureTracks(parser, *param, info.format, info.transformatProc)) return;
    code = httpStatusOk;
    m_segDuration = CHlsConfig::instance()->snapshot().slice.tsliveduration * 1000;
    auto writer = std::make_shared<CHlsIndexPublisher>();
    // The playlist window never falls below three entries, even when the ring keeps only one or
    // two segments.
    writer->setWindowSize(static_cast<unsigned int>(info.sliceNum < 3 ? 3 : info.sliceNum));
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        m_publisher = writer;
    }
    unsigned int first = 0;
    {
        Fundus::CGuard guard(m_ringMutex);
        first = m_live_buffer_pos;
    }
    {
        Fundus::CGuard guard(m_currentMutex);
        // The open segment takes the number the next store will use, so its live pieces and its
        // finished form belong to the same slot.
        m_current = std::make_shared<Segment>();
        m_current->number = first;
        // A key frame of the stream before this SDP never starts a segment of the new one.
        m_keyFrame = Corsa::CMediaFrame();
    }
    // With initNum 5 and minIndex 2 the playlist runs three numbers ahead: a first SDP lists 0, 1
    // and 2, and storing segment 0 adds 3. When initNum is not above minIndex the lead is 0, and a
    // segment is listed only once it is stored.
    const int ahead = info.initNum - info.minIndex;
    m_virtualnum = ahead > 0 ? ahead : 0;
    // The entries go on from the segments stored so far: a second SDP must
    // not list numbers under which other segments are kept.
    for (int i = 0; i < m_virtualnum.load(); ++i) {
        PlaylistEntry entry;
        entry.segNo = static_cast<int>(first) + i;
        // Nothing of these segments exists yet, so they are listed with the configured length.
        entry.duration = static_cast<unsigned int>(m_segDuration);
        m3u8list_end = first + static_cast<unsigned int>(i);
        writer->updatePlayList(entry, false);
    }
    FLUMEN_LOG(logInfo, "[%p], replym3u8_minindex:%d, trkedtslicenum:%d, m_virtualnum: %d\n",
               static_cast<void*>(this), replym3u8_minindex.load(), trkedtslicenum.load(), m_virtualnum.load());
}

int CTrunkedSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    int code = httpStatusNotFound;
    if (type == Corsa::streamEventInitSdpSuccess) {
        applySdp(param, code);
    } else if (!liveStreamEvent(type, [this] { store(true); })) {
        return 0;
    }
    // The last argument is true when the playlist needs no stored segment, because the entries
    // listed by applySdp are then enough to answer with.
    settleStart(type, code, replym3u8_minindex.load() == 0);
    return 0;
}

// Keeps the piece for sessions that come later and sends it to those already attached. Both happen
// under the lock that serveComing holds while it replays and attaches, so a joining session
// neither misses a piece nor gets one twice. The signal takes a non-const reference, hence the
// local frame.
void CTrunkedSegments::addPiece(int packetType, const Corsa::CMediaFrame& piece)
{
    m_current->packets.push_back({packetType, piece});
    m_current->len += static_cast<int>(piece.size());
    Corsa::CMediaFrame frame = piece;
    m_ring[m_current->number % ringSize].dataSignal.emit(packetType, frame);
}

void CTrunkedSegments::onStream(int packetType, Corsa::CMediaFrame& piece)
{
    if (m_finish.load() > 0) return;
    const bool key = Corsa::FrameType::isKey(piece.getType());
    const int slice = piece.getSlice();
    {
        // The key-frame holder changes here and at an SDP: both under this lock.
        Fundus::CGuard guard(m_currentMutex);
        if (!m_current) return;
        // Pieces before the first key piece are dropped, so a segment begins with a key piece.
        if (!m_keyFrame.valid() && !key) return;
        // A key piece marked none or last joins the open segment instead of cutting it. An empty
        // segment is never closed, so the piece that follows an opening key piece is added even if
        // it is a key piece too.
        const bool closes = !m_current->packets.empty() && key && slice != Corsa::sliceNone && slice != Corsa::sliceLast;
        if (!closes) {
            if (m_current->packets.empty()) {
                if (m_keyFrame.valid()) {
                    addPiece(packetType, m_keyFrame);
                } else {
                    m_keyFrame = piece;
                    FLUMEN_LOG(logInfo, "[%p], first I frame \n", static_cast<void*>(this));
                }
            }
            addPiece(packetType, piece);
            return;
        }
        // This piece opens the next segment once the piece after it comes.
        m_keyFrame = piece;
        Corsa::CMediaFrame closing = closingChunk(piece.getType());
        if (closing.valid()) addPiece(packetType, closing);
        m_current->closed = true;
        m_current->duration = m_segDuration;
    }
    // store takes the current-segment lock itself, so it runs after the block above has released
    // it. The segment is already marked closed, so store adds no second closing chunk.
    store(false);
    if (piece.getNewFormat() == Corsa::newFormatEncoding) {
        Fundus::CGuard guard(m_currentMutex);
        // m_current is by now the segment that store has just opened, so the mark falls on the one
        // this piece begins and not on the one it ended.
        if (m_current) m_current->discontinuity = true;
        FLUMEN_LOG(logInfo, "[%p], encodechange \n", static_cast<void*>(this));
    }
}

// Runs in separate locked steps: close the current segment if onStream has not done so, put it in
// the ring and the playlist, open the next one, then tell the waiting sessions. An empty or absent
// segment uses up no number.
void CTrunkedSegments::store(bool last)
{
    std::shared_ptr<Segment> seg;
    {
        Fundus::CGuard guard(m_currentMutex);
        seg = m_current;
        if (seg && !seg->packets.empty() && !seg->closed) {
            // The stream ended inside it: it still ends as a chunked body.
            Corsa::CMediaFrame closing = closingChunk(seg->packets.back().frame.getType());
            if (closing.valid()) addPiece(seg->packets.back().packetType, closing);
            seg->closed = true;
            seg->duration = m_segDuration;
        }
    }
    if (!seg || seg->packets.empty()) {
        FLUMEN_LOG(logError, "[%p], buffer is empty, igored\n", static_cast<void*>(this));
        return;
    }
    std::shared_ptr<CHlsIndexPublisher> writer;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        writer = m_publisher;
    }
    unsigned int stored = 0;
    {
        // The slot is filled and the count moved on under one lock, so a request that sees the new
        // count also finds the segment in its slot.
        Fundus::CGuard guard(m_ringMutex);
        const unsigned int pos = m_live_buffer_pos;
        m_ring[pos % ringSize].seg_no = static_cast<int>(pos);
        m_ring[pos % ringSize].segment = seg;
        const int kept = trkedtslicenum.load();
        if (kept < ringSize) {
            // Lets go of the segment that is kept numbers older. With pos 10 and kept 3, 1 - 3 is
            // -2, which wraps to slot 7, so segment 7 goes and 8, 9 and 10 stay. With kept equal
            // to the ring size, overwriting the slot is enough.
            const int gone = ((static_cast<int>(pos % ringSize) - kept) % ringSize + ringSize) % ringSize;
            m_ring[static_cast<size_t>(gone)].segment.reset();
        }
        m3u8list_end = pos + static_cast<unsigned int>(m_virtualnum.load());
        if (writer) {
            PlaylistEntry entry;
            entry.segNo = static_cast<int>(m3u8list_end.load());
            entry.duration = static_cast<unsigned int>(seg->duration);
            entry.discontinuity = seg->discontinuity;
            writer->updatePlayList(entry, last);
        }
        m_live_buffer_pos = pos + 1;
        stored = m_live_buffer_pos;
    }
    // After the last store no new segment opens; the closed one stays current until another SDP
    // replaces it.
    if (!last) {
        Fundus::CGuard guard(m_currentMutex);
        m_current = std::make_shared<Segment>();
        m_current->number = stored;
    }
    // Fires on every store once the minimum is reached: with a minimum of 2, from the moment
    // segments 0 and 1 are both stored.
    if (stored >= static_cast<unsigned int>(replym3u8_minindex.load()))
        firePlaylist(SegmentEvent::playlistReady, httpStatusOk);
    // The callback can end the store by returning false. m_finish rises before the status goes
    // out, so new requests and pieces are already refused by then.
    if (!m_tssegProc.empty() && !m_tssegProc(m_url, 0, 0)) {
        FLUMEN_LOG(logWarn, "[%p], app think it must close \n", static_cast<void*>(this));
        m_finish += 1;
        fireStatus(httpStatusGone);
    }
}

// Numbers below the stored count are finished, the count itself is in production, and higher ones
// are still to come. With five stored and a lead of three, 4 is replayed from the ring, 5 is
// joined midway, 6 and 7 wait for their first piece, and 8 is refused.
int CTrunkedSegments::process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                              bool watchStatus)
{
    if (eventProc.empty() || m_finish.load() > 0) {
        FLUMEN_LOG(logError, "[%p], live segment has stoped \n", static_cast<void*>(this));
        return -1;
    }
    unsigned int pos = 0;
    {
        Fundus::CGuard guard(m_ringMutex);
        pos = m_live_buffer_pos;
    }
    FLUMEN_LOG(logDebug, "[%p], attach evt proc, segNo:%d, m_inited:%d, m_live_buffer_pos:%d \n",
               static_cast<void*>(this), segNo, m_inited.load(), static_cast<int>(pos));
    if (watchStatus) m_statusSignal.attach(eventProc);
    if (segNo == SegmentNumber::playlist) {
        // A playlist is ready only while playing and with enough segments stored; the same minimum
        // decides when store fires playlistReady.
        const bool ready =
            m_inited.load() == initPlaying && pos >= static_cast<unsigned int>(replym3u8_minindex.load());
        return processPlaylist(eventProc, ready);
    }
    if (segNo == SegmentNumber::initSegment) {
        SegmentEventInfo info{httpStatusOk, m_url.c_str()};
        eventProc(SegmentEvent::initSegmentReady, &info);
        return 0;
    }
    if (segNo < SegmentNumber::initSegment) {
        FLUMEN_LOG(logError, "[%p], invalid segNo: %d\n", static_cast<void*>(this), segNo);
        return -1;
    }
    if (static_cast<unsigned int>(segNo) < pos) return serveFinished(segNo, eventProc, dataProc);
    return serveComing(segNo, eventProc, dataProc);
}

int CTrunkedSegments::serveFinished(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc)
{
    std::shared_ptr<Segment> seg;
    {
        Fundus::CGuard guard(m_ringMutex);
        // Numbers nine apart share a slot, such as 3 and 12, so the slot's own number has to match
        // as well.
        const SegmentSlot& slot = m_ring[static_cast<unsigned int>(segNo) % ringSize];
        if (slot.seg_no != segNo || !slot.segment) {
            // Refused rather than answered with another segment under this number.
            FLUMEN_LOG(logInfo, "[%p], seg is not exist or data:%p invalid, segNo:%d, seg_no:%d \n",
                       static_cast<void*>(this), static_cast<void*>(slot.segment.get()), segNo, slot.seg_no);
            return -1;
        }
        // This reference keeps the segment alive after the lock is released, even if store or stop
        // clears the slot during the replay.
        seg = slot.segment;
    }
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], data proc is null or data:%p invalid \n", static_cast<void*>(this),
                   static_cast<void*>(seg.get()));
        return -1;
    }
    int length = 0;
    eventProc(SegmentEvent::segmentReady, &length);
    // A finished segment no longer changes: served without a store lock.
    for (auto& p : seg->packets) {
        Corsa::CMediaFrame frame = p.frame;
        dataProc(p.packetType, frame);
    }
    return 0;
}

int CTrunkedSegments::serveComing(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc)
{
    // The last listed number is still accepted; anything beyond it has not been offered by the
    // playlist.
    if (static_cast<unsigned int>(segNo) > m3u8list_end.load()) {
        FLUMEN_LOG(logError, "[%p], get segment fail, SegNo:%d, m3u8list_end:%u \n", static_cast<void*>(this), segNo,
                   m3u8list_end.load());
        return -1;
    }
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], data proc is null \n", static_cast<void*>(this));
        return -1;
    }
    int length = 0;
    eventProc(SegmentEvent::segmentReady, &length);
    // The lock is held from the replay through the attach, so no piece can arrive in between.
    // dataProc runs under it, which means onStream waits until the replay is done.
    Fundus::CGuard guard(m_currentMutex);
    const unsigned int n = static_cast<unsigned int>(segNo);
    bool complete = false;
    if (m_current && m_current->number == n) {
        for (auto& p : m_current->packets) {
            Corsa::CMediaFrame frame = p.frame;
            dataProc(p.packetType, frame);
        }
        // Closed but not yet stored: the replay was all of it.
        complete = m_current->closed;
    }
    // Attaching now would leave the session on a slot whose next pieces belong to segment n + 9.
    if (complete) return 0;
    const int r = m_ring[n % ringSize].dataSignal.attach(dataProc);
    if (r == Fundus::Detail::signalAlreadyAttached) return SegmentAttach::alreadyAttached;
    if (r > 0) return SegmentAttach::attached;
    FLUMEN_LOG(logError, "[%p], dataproc attach failed\n", static_cast<void*>(this));
    return -1;
}

int CTrunkedSegments::detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both)
{
    return detachPlaylistOrStatus(segNo, eventProc, both);
}

int CTrunkedSegments::detachDataProc(int segNo, const SegmentDataProc& dataProc)
{
    // Negative numbers have no slot, so there is nothing to detach and the call still succeeds.
    if (segNo < 0) return 0;
    m_ring[static_cast<unsigned int>(segNo) % ringSize].dataSignal.detach(dataProc, true);
    return 0;
}

void CTrunkedSegments::stop()
{
    {
        // The slots let go of their segments rather than emptying them: a
        // session still sending one keeps it whole, and a request for a
        // number let go of is refused.
        Fundus::CGuard guard(m_ringMutex);
        for (auto& slot : m_ring) slot.segment.reset();
    }
    CSegments::stop();
}

unsigned int CTrunkedSegments::storedCount()
{
    Fundus::CGuard guard(m_ringMutex);
    return m_live_buffer_pos;
}

int CTrunkedSegments::keptNumberOf(int segNo)
{
    if (segNo < 0) return -1;
    Fundus::CGuard guard(m_ringMutex);
    const SegmentSlot& slot = m_ring[static_cast<unsigned int>(segNo) % ringSize];
    // store and stop clear the segment but leave seg_no in place, so the pointer decides whether
    // the number is still held.
    return slot.segment ? slot.seg_no : -1;
}

void CTrunkedSegments::dump(bool toConsole)
{
    HLS_DUMP_LINE(toConsole, "CTrunkedSegments:%p dump: \n", static_cast<void*>(this));
    HLS_DUMP_LINE(toConsole, "url:\t\t\t\t %s \n", redactUrlForLog(m_url).c_str());
    HLS_DUMP_LINE(toConsole, "finished:            %d \n", m_finish.load() > 0 ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "releasecount:        %d \n", getIdleCount());
    HLS_DUMP_LINE(toConsole, "ringsize:            %d \n", ringSize);
    HLS_DUMP_LINE(toConsole, "replym3u8_minindex:  %d \n", replym3u8_minindex.load());
    HLS_DUMP_LINE(toConsole, "trkedslicenum:\t\t %d \n", trkedtslicenum.load());
    HLS_DUMP_LINE(toConsole, "virtualnum:\t\t\t %d \n", m_virtualnum.load());
    // Only stored segments are counted below; the one in production is not in the ring yet.
    Fundus::CGuard guard(m_ringMutex);
    HLS_DUMP_LINE(toConsole, "live_buffer_pos:     %u \n", m_live_buffer_pos);
    long total = 0, capacity = 0;
    for (int i = 0; i < ringSize; ++i) {
        const SegmentSlot& slot = m_ring[static_cast<size_t>(i)];
        long len = slot.segment ? slot.segment->len : 0;
        long cap = 0;
        if (slot.segment)
            for (auto& p : slot.segment->packets) cap += static_cast<long>(p.frame.capacity());
        total += len;
        capacity += cap;
        HLS_DUMP_LINE(toConsole, "bufferd_segments[%d].seg_no: %d, len: %ld K, capacity: %ld K \n", i, slot.seg_no,
                      len / 1024, cap / 1024);
    }
    // The cost is the space the frames reserve beyond the bytes they carry.
    HLS_DUMP_LINE(toConsole, "total len:%ld K, totalcapacity:%ld K, cost:%ld K \n", total / 1024, capacity / 1024,
                  (capacity - total) / 1024);
}

// Values out of range are replaced, not moved to the nearest bound: a sliceNum of 0 or 12 becomes
// 9, and a minIndex of 9 becomes 0. With initNum at most 9, the numbers listed from the one in
// production on each fall in a slot of their own.
void boundTrkSizes(int sliceNum, int minIndex, int initNum, CTrunkedSegments::TrkInfo& info)
{
    info.sliceNum = sliceNum >= 1 && sliceNum <= CTrunkedSegments::ringSize ? sliceNum : CTrunkedSegments::ringSize;
    info.minIndex = minIndex >= 0 && minIndex <= 8 ? minIndex : 0;
    info.initNum = initNum >= 1 && initNum <= 9 ? initNum : 9;
}

// The first occurrence of the marker counts: "/trunkedts/live/a" with "/trunkedts" gives
// "/live/a". A URL that ends with the marker gives an empty result.
void streamedOriginAfter(const std::string& url, const char* marker, std::string& out)
{
    const std::string text(marker);
    const size_t at = url.find(text);
    if (at != std::string::npos) out = url.substr(at + text.size());
}

} // namespace Ostrel::Flumen
