#include "Http/Hls/Fmp4LiveSegments.h"

#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Fmp4VodSegments.h"
#include "Http/Hls/HlsConfig.h"
#include "Http/Hls/HlsDump.h"
#include "Http/Hls/HlsLiveStreamSource.h"
#include "Http/Transformat/Fmp4Header.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

namespace {

Corsa::ILiveStreamSource* createLiveSource(const char* url) { return CHlsLiveStreamSource::create(url); }

} // namespace

Component::IUnknown* CFmp4SegmentsFactory::create(const std::string& url)
{
    if (url.find("/live/") != std::string::npos) return new CFmp4LiveSegments(url);
    if (url.find("/vod/") != std::string::npos) return new CFmp4VodSegments(url);
    FLUMEN_LOG(logError, "invalid url: %s\n", redactUrlForLog(url).c_str());
    return nullptr;
}

CFmp4LiveSegments::CFmp4LiveSegments(const std::string& url) : CSegments(url)
{
    HlsSettings s = CHlsConfig::instance()->snapshot();
    m_ringsize = s.slice.fmp4livenum < 1 ? 3 : s.slice.fmp4livenum;
    m_discard.resize(static_cast<size_t>(m_ringsize));
    m_buffered.resize(static_cast<size_t>(m_ringsize));
    m_initCountCfg = s.slice.initlivetsnum;
    m_strategy = s.slice.ts_transportstrategy;
    m_extraDelay = s.replaydelaytsnumex;
    m_segDuration = s.slice.tsliveduration * 1000;
}

CFmp4LiveSegments::~CFmp4LiveSegments()
{
    // The media session goes first: no piece arrives while the rings go.
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        m_media->stopMedia(request);
    }
    m_media.reset();
    FLUMEN_LOG(logInfo, "[%p], destroy CFmp4LiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CFmp4LiveSegments::getVersion()
{
    return Fundus::CVersion("CFmp4LiveSegments", 1, 0, 0, "", __DATE__);
}

int CFmp4LiveSegments::init(int)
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
    if (m_initCount.fetch_add(1) >= 1) return 0;
    const size_t at = m_url.find("/m4s");
    if (at == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], not find m4s flag from url, url: %s \n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        m_inited = initFailed;
        firePlaylist(SegmentEvent::playlistFailed, 404);
        return -1;
    }
    const std::string stream = m_url.substr(at + 4);
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.urlType = 0;
    request.content = stream.c_str();
    request.liveCreate = Corsa::LiveSourceCreateProc(&createLiveSource);
    request.standardPacking = 1;
    request.durationS = m_segDuration / 1000;
    request.flag2 = 1;
    if (!m_media || m_media->createMedia(request) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        m_inited = initFailed;
        firePlaylist(SegmentEvent::playlistFailed, 404);
        return -1;
    }
    return 0;
}

int CFmp4LiveSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    int code = 404;
    if (type == Corsa::streamEventInitSdpSuccess) {
        Corsa::CSdpParser parser;
        CFmp4Header header;
        Corsa::CMediaFrame init;
        if (!param || !m_media) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (header.init(param->text) < 0) {
            FLUMEN_LOG(logWarn, "[%p], fmp4header init fail \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (header.getHeader(init) < 0) {
            FLUMEN_LOG(logError, "[%p], fmp4header getHeader fail \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (parser.attach(param->text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                       redactForLog(param->text).c_str());
            m_finish += 1;
        } else {
            {
                Fundus::CGuard guard(m_mutex);
                m_initSegment = init;
            }
            int vi = -1, ai = -1;
            const int video = parser.getVideoSubType(vi);
            const int audio = parser.getAudioSubType(ai);
            auto configure = [&](int track) {
                Corsa::MediaConfigInfoRequest req;
                req.track = track;
                req.direction = Corsa::MediaConfigInfoRequest::directionSend;
                req.ch1 = 0;
                req.ch2 = 0;
                req.packetForm = Corsa::formFmp4;
                req.maxPacket = 1460;
                req.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
                req.sdp = *param;
                Corsa::MediaConfigInfoResponse rsp;
                return m_media->configMedia(req, rsp);
            };
            const bool videoOk =
                (video == Corsa::sdpVideoH264 || video == Corsa::sdpVideoH265) && configure(0) >= 0;
            if (videoOk && audio == Corsa::sdpAudioAac) configure(1);
            if (videoOk) {
                code = 200;
                m_segDuration = CHlsConfig::instance()->snapshot().slice.tsliveduration * 1000;
                auto publisher = std::make_shared<CHlsIndexPublisher>();
                publisher->setWindowSize(static_cast<unsigned int>(m_ringsize));
                {
                    std::lock_guard<std::mutex> g(m_publisherMutex);
                    m_publisher = publisher;
                }
                Fundus::CGuard guard(m_mutex);
                m_current = std::make_shared<Fmp4Segment>();
            } else {
                FLUMEN_LOG(logWarn, "[%p], video encode invalid\n", static_cast<void*>(this));
            }
        }
    } else if (type == Corsa::streamEventInitSdpFailed || type == Corsa::streamEventInitSdpChange ||
               type == Corsa::streamEventInterException || type == Corsa::streamEventInitSdpChanging) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent:%d \n", static_cast<void*>(this), type);
        m_finish += 1;
    } else if (type == Corsa::streamEventFilePlayComplete) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent streamEventFilePlayComplete\n", static_cast<void*>(this));
        store(true);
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
    if (type == Corsa::streamEventInterException) fireStatus(410);
    return 0;
}

int CFmp4LiveSegments::startPlay()
{
    if (m_playCount.fetch_add(1) >= 1) return 0;
    Corsa::MediaPlayInfoRequest request;
    Corsa::MediaPlayInfoResponse response;
    if (m_media->playMedia(request, response) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    return m_media->startStreaming(Corsa::MediaFrameProc(&CFmp4LiveSegments::onFmp4Stream, this));
}

void CFmp4LiveSegments::onFmp4Stream(int packetType, Corsa::CMediaFrame& chunk)
{
    // The frame procedure alone fills the current segment (one thread).
    std::shared_ptr<Fmp4Segment> current;
    {
        Fundus::CGuard guard(m_mutex);
        current = m_current;
    }
    if (m_finish.load() > 0 || !current) return;
    const bool key = Corsa::FrameType::isKey(chunk.getType());
    if (!m_firstFrame && !key) return;
    const int slice = chunk.getSlice();
    if (!current->packets.empty() && key && slice == Corsa::sliceFirst) {
        // A fragment starts while the last one never closed: the open
        // segment is kept as it is and the new fragment opens the next.
        store(false);
        {
            Fundus::CGuard guard(m_mutex);
            current = m_current;
        }
        if (!current) return;
    }
    if (current->packets.empty()) {
        current->duration = m_segDuration;
        if (chunk.getNewFormat() == Corsa::newFormatEncoding) {
            current->discontinuity = true;
            FLUMEN_LOG(logInfo, "[%p], encodechange \n", static_cast<void*>(this));
        }
        if (!m_firstFrame) {
            m_firstFrame = true;
            FLUMEN_LOG(logInfo, "[%p], first frame:%c, slicetype:%d, size:%u \n", static_cast<void*>(this),
                       static_cast<char>(chunk.getType()), slice, static_cast<unsigned>(chunk.size()));
        }
    }
    current->packets.push_back({packetType, chunk});
    current->fmp4Len += static_cast<int>(chunk.size());
    // A fragment of a single piece is a whole segment too.
    if (slice == Corsa::sliceLast) store(false);
}

void CFmp4LiveSegments::store(bool last)
{
    std::shared_ptr<Fmp4Segment> seg;
    {
        Fundus::CGuard guard(m_mutex);
        seg = m_current;
    }
    if (!seg || seg->packets.empty()) {
        FLUMEN_LOG(logError, "[%p], fmp4 buffer is empty, igored\n", static_cast<void*>(this));
        return;
    }
    unsigned int number = 0;
    {
        Fundus::CGuard guard(m_mutex);
        const unsigned int ring = static_cast<unsigned int>(m_ringsize);
        if (m_live_buffer_pos >= ring) {
            m_discard[m_discard_buffer_pos % ring] = m_buffered[m_live_buffer_pos % ring];
            m_discard_buffer_pos += 1;
        }
        number = m_live_buffer_pos;
        // The sender learns the segment's end from this mark.
        seg->packets.back().frame.setSlice(Corsa::sliceLast, nullptr);
        m_buffered[number % ring] = RingSlot{static_cast<int>(number), seg};
        m_live_buffer_pos += 1;
        if (!last) m_current = std::make_shared<Fmp4Segment>();
    }
    std::shared_ptr<CHlsIndexPublisher> publisher;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        publisher = m_publisher;
    }
    if (publisher) {
        PlaylistEntry entry;
        entry.segNo = static_cast<int>(number);
        entry.duration = static_cast<unsigned int>(seg->duration);
        entry.discontinuity = seg->discontinuity;
        publisher->updatePlayList(entry, last);
    }
    if (number + 1 >= static_cast<unsigned int>(m_initCountCfg)) firePlaylist(SegmentEvent::playlistReady, 200);
    if (!m_tssegProc.empty() && !m_tssegProc(m_url, 0, 0)) {
        FLUMEN_LOG(logWarn, "[%p], app think it must close \n", static_cast<void*>(this));
        m_finish += 1;
        fireStatus(410);
    }
}

unsigned int CFmp4LiveSegments::storedCount()
{
    Fundus::CGuard guard(m_mutex);
    return m_live_buffer_pos;
}

int CFmp4LiveSegments::process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                               bool watchStatus)
{
    if (eventProc.empty() || m_finish.load() > 0) {
        FLUMEN_LOG(logError, "[%p], live segment has stoped \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], attach evt proc, segNo=%d, m_inited=%d \n", static_cast<void*>(this), segNo,
               m_inited.load());
    if (watchStatus) m_statusSignal.attach(eventProc);
    if (segNo == SegmentNumber::playlist) {
        bool ready = false;
        {
            Fundus::CGuard guard(m_mutex);
            ready = m_inited.load() == initPlaying && m_strategy == 0 &&
                    m_live_buffer_pos >= static_cast<unsigned int>(m_initCountCfg + m_extraDelay);
        }
        return processPlaylist(eventProc, ready);
    }
    if (segNo == SegmentNumber::initSegment) {
        SegmentEventInfo info{200, m_url.c_str()};
        eventProc(SegmentEvent::initSegmentReady, &info);
        return 0;
    }
    if (segNo < 0) {
        FLUMEN_LOG(logError, "[%p], invalid segNo: %d\n", static_cast<void*>(this), segNo);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    const unsigned int n = static_cast<unsigned int>(segNo);
    const size_t i = n % static_cast<unsigned int>(m_ringsize);
    const RingSlot* slot = nullptr;
    if (n < m_discard_buffer_pos)
        slot = &m_discard[i];
    else if (n < m_live_buffer_pos)
        slot = &m_buffered[i];
    if (!slot || slot->seg_no != segNo || !slot->segment) {
        // A number no slot holds is refused: never another segment under it.
        FLUMEN_LOG(logInfo, "[%p], fmp4seg is not exist, segNo:%d, dpos:%u, lpos:%u \n", static_cast<void*>(this),
                   segNo, m_discard_buffer_pos, m_live_buffer_pos);
        return -1;
    }
    std::shared_ptr<Fmp4Segment> seg = slot->segment;
    if (dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], data proc is null \n", static_cast<void*>(this));
        return -1;
    }
    int length = seg->fmp4Len;
    eventProc(SegmentEvent::segmentReady, &length);
    for (auto& p : seg->packets) {
        Corsa::CMediaFrame frame = p.frame;
        dataProc(p.packetType, frame);
    }
    return 0;
}

int CFmp4LiveSegments::getInitSegment(Corsa::CMediaFrame& out)
{
    Fundus::CGuard guard(m_mutex);
    out = m_initSegment;
    return 0;
}

int CFmp4LiveSegments::getM3u8Content(const std::string& url, std::string& out, int callerValue)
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
    return publisher->getM3u8Content(out, url, HlsSegmentKind::fmp4, callerValue);
}

int CFmp4LiveSegments::detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both)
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

void CFmp4LiveSegments::stop()
{
    {
        Fundus::CGuard guard(m_mutex);
        for (auto* ring : {&m_discard, &m_buffered})
            for (auto& slot : *ring)
                if (slot.segment) {
                    slot.segment->packets.clear();
                    slot.segment->fmp4Len = 0;
                }
    }
    CSegments::stop();
}

void CFmp4LiveSegments::dump(bool toConsole)
{
    HLS_DUMP_LINE(toConsole, "CFmp4LiveSegments:%p dump: \n", static_cast<void*>(this));
    HLS_DUMP_LINE(toConsole, "url:   %s \n", redactUrlForLog(m_url).c_str());
    HLS_DUMP_LINE(toConsole, "finished:            %d \n", m_finish.load() > 0 ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "releasecount:        %d \n", getIdleCount());
    HLS_DUMP_LINE(toConsole, "transportstrategy:   %d \n", m_strategy);
    HLS_DUMP_LINE(toConsole, "m_ringsize:          %d \n", m_ringsize);
    Fundus::CGuard guard(m_mutex);
    HLS_DUMP_LINE(toConsole, "live_buffer_pos:     %u \n", m_live_buffer_pos);
    HLS_DUMP_LINE(toConsole, "discard_buffer_pos:  %u \n", m_discard_buffer_pos);
    long total = 0, capacity = 0;
    auto slotLine = [&](const char* name, int i, const RingSlot& slot) {
        long len = slot.segment ? slot.segment->fmp4Len : 0;
        long cap = 0;
        if (slot.segment)
            for (auto& p : slot.segment->packets) cap += static_cast<long>(p.frame.capacity());
        total += len;
        capacity += cap;
        HLS_DUMP_LINE(toConsole, "%s[%d].seg_no: %d, fmp4_len: %ld K, capacity: %ld K \n", name, i, slot.seg_no,
                      len / 1024, cap / 1024);
    };
    for (int i = 0; i < m_ringsize; ++i) {
        slotLine("bufferd_segments", i, m_buffered[static_cast<size_t>(i)]);
        slotLine("discarding_segments", i, m_discard[static_cast<size_t>(i)]);
    }
    HLS_DUMP_LINE(toConsole, "fmp4 total len:%ld K, totalcapacity:%ld K, cost:%ld K \n", total / 1024,
                  capacity / 1024, (capacity - total) / 1024);
}

} // namespace Ostrel::Flumen
