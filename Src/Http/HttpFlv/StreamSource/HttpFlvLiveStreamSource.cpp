#include "Http/HttpFlv/StreamSource/HttpFlvLiveStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

Corsa::ILiveStreamSource* CHttpFlvLiveStreamSource::create(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new (std::nothrow) CHttpFlvLiveStreamSource(content);
}

CHttpFlvLiveStreamSource::CHttpFlvLiveStreamSource(const std::string& content) : m_content(content)
{
    m_streamSourcePtr = Component::createComponentObject<IHttpFlvLiveStream>(nullptr, Component::ClassID::local,
                                                                             content);
    FLUMEN_LOG(logInfo, "[%p], create CHttpFlvLiveStreamSource, content: %s\n", static_cast<void*>(this),
               redactUrlForLog(content).c_str());
}

CHttpFlvLiveStreamSource::~CHttpFlvLiveStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpFlvLiveStreamSource \n", static_cast<void*>(this));
    if (m_feed) m_feed->unsubscribe(this);
    m_startFrames.clear();
}

void CHttpFlvLiveStreamSource::report(int status, const std::string& sdp)
{
    if (m_eventProc.empty())
        return;
    Corsa::TransformatParameter record;
    record.setText(sdp);
    m_eventProc(status, &record);
}

int CHttpFlvLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_streamSourcePtr) {
        FLUMEN_LOG(logError, "[%p], CHttpFlvLiveStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
    // The first session of the content lends its host stream to the feed;
    // the others keep theirs for what they ask of the host themselves.
    m_feed = CLiveFeed::join("httpflv", m_content, CLiveFeed::hostOf(m_streamSourcePtr));
    if (m_feed && m_feed->sdpByHost())
        m_initFlag = initWaiting;
    if (!m_feed || !m_feed->subscribe(this)) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr->start failed \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvLiveStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

void CHttpFlvLiveStreamSource::init_proc(bool ok, const char* sdp)
{
    if (ok && sdp) {
        FLUMEN_LOG(logInfo, "[%p], init sdp success  \n", static_cast<void*>(this));
        m_videoTrack = SdpTrack::video;
        m_audioTrack = SdpTrack::audio1;
        m_initFlag = initReady;
        report(sdpReady, sdp);
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    m_initFlag = initFailed;
    report(sdpFailed);
}

int CHttpFlvLiveStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    const int flag = m_initFlag.load();
    if (flag == initNone || flag == initWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source (%s) has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvLiveStreamSource::start success \n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_mutex);
        m_frameProc = frameProc;
    }
    if (m_keyFrameOnStart.load())
        setIFrame();
    return 0;
}

int CHttpFlvLiveStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvLiveStreamSource::stop \n", static_cast<void*>(this));
    if (m_feed)
        m_feed->unsubscribe(this);
    return 0;
}

int CHttpFlvLiveStreamSource::setIFrame()
{
    if (!m_feed)
        return 0;
    if (m_feed->setIFrame())
        return 0;
    FLUMEN_LOG(logError, "[%p], setIFrame failed \n", static_cast<void*>(this));
    return -1;
}

int CHttpFlvLiveStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex == m_videoTrack.load())
        ++m_videoEnabled;
    else if (mediaIndex == m_audioTrack.load())
        ++m_audioEnabled;
    return 0;
}

int CHttpFlvLiveStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        if (!m_audioEncodeInfo.valid && m_streamSourcePtr)
            m_streamSourcePtr->getAudioEncodeInfo(m_audioEncodeInfo);
        if (!m_videoEncodeInfo.valid && CStreamSource::init_video_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s) init video info failed!,try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_content).c_str());
        if (m_videoEncodeInfo.frameRate > 0)
            m_frameThreshold = static_cast<int>(m_videoEncodeInfo.frameRate);
        ++m_videoFrames;
    } else if (type == Corsa::FrameType::audio) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s)  init audio info failed!try next time\n",
                       static_cast<void*>(this), redactUrlForLog(m_content).c_str());
        ++m_audioFrames;
    } else if (Corsa::FrameType::isVideo(type)) {
        ++m_videoFrames;
    }
    const bool audio = m_audioEncodeInfo.valid != 0;
    const bool video = m_videoEncodeInfo.valid != 0;
    if (audio) {
        if (video)
            return sdpBuilt;
        if (m_audioFrames > m_frameThreshold && m_videoFrames == 0) {
            FLUMEN_LOG(logInfo, "[%p], only audio init no video \n", static_cast<void*>(this));
            return sdpBuilt;
        }
        return sdpBuildWaiting;
    }
    if (!video)
        return sdpBuildWaiting;
    if (m_videoFrames > m_frameThreshold && m_audioFrames == 0) {
        FLUMEN_LOG(logInfo, "[%p], only video init no audio \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    if (m_audioFrames > m_frameThreshold) {
        FLUMEN_LOG(logInfo, "[%p], only video init \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

int CHttpFlvLiveStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    if (init_encode_info(frame) != sdpBuilt)
        return 0;
    Fundus::CGuard guard(m_mutex);
    const int flag = m_initFlag.load();
    if (flag == initReady || flag == initFailed) {
        FLUMEN_LOG(logInfo, "[%p], already inited sdp, m_initFlag:%d\n", static_cast<void*>(this), flag);
        return 0;
    }
    CStreamSource::init_sdp();
    m_sdpMaker.init_live_range();
    bool videoFailed = false;
    bool audioFailed = false;
    if (m_videoEncodeInfo.valid) {
        if (init_video_sdp() < 0) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init video sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(m_content).c_str());
            videoFailed = true;
        } else {
            m_videoTrack = 0;
        }
    }
    if (m_audioEncodeInfo.valid) {
        Corsa::CSdpParser* parser = nullptr;
        if (init_audio_sdp() < 0 || !(parser = m_sdpMaker.getSdpParser())) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init audio sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(m_content).c_str());
            audioFailed = true;
        } else {
            for (int i = 0; i < parser->getMediaTotal(); ++i)
                if (parser->getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
                    m_audioTrack = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
                    break;
                }
        }
    }
    if (videoFailed && audioFailed) {
        m_initFlag = initFailed;
        return -1;
    }
    m_initFlag = initReady;
    return 1;
}

int CHttpFlvLiveStreamSource::joinFanOut(const std::shared_ptr<Corsa::IFanOut>& fanOut)
{
    if (!fanOut || !m_feed)
        return -1;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_fanOut)
            return m_fanOut == fanOut ? 0 : -1;
        if (m_initFlag.load() != initReady || !m_keyFramePassed)
            return -1;
        m_fanOut = fanOut;
    }
    CLiveFeed::Route route;
    const int video = m_videoTrack.load();
    const int audio = m_audioTrack.load();
    if (m_videoEnabled.load() >= 1 && video >= 0 && video < 8)
        route.video = video;
    if (m_audioEnabled.load() >= 1 && audio >= 0 && audio < 8)
        route.audio = audio;
    m_feed->addWalk(fanOut, route, this);
    return 0;
}

void CHttpFlvLiveStreamSource::leaveFanOut(const Corsa::IFanOut* fanOut)
{
    std::shared_ptr<Corsa::IFanOut> was;
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_fanOut || m_fanOut.get() != fanOut)
            return;
        was.swap(m_fanOut);
    }
    if (m_feed)
        m_feed->removeWalk(fanOut, this);
}

void CHttpFlvLiveStreamSource::handle_frame(int, Corsa::CMediaFrame& frame)
{
    // One of many players' sources the host calls in turn: the lines the
    // frame reads are asked for together, so their misses overlap.
    __builtin_prefetch(&m_videoTrack);
    __builtin_prefetch(&m_mutex);
    __builtin_prefetch(&m_frameProc);
    const int flag = m_initFlag.load();
    if (flag == initWaiting || flag == initFailed)
        return;
    if (!frame.valid()) {
        FLUMEN_LOG(logWarn, "[%p], invalid packet, initFlag:%d \n", static_cast<void*>(this), flag);
        report(flag == initReady ? sdpBadFrame : sdpFailed);
        return;
    }
    const int type = frame.getType();
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%#x, size=%d, pts=%llu, sequence=%d \n", static_cast<void*>(this),
                   type, static_cast<int>(frame.size()), static_cast<unsigned long long>(frame.getPts()),
                   frame.getSequence());
    // A key frame seen while the stream was still being described (the one
    // the feed hands a new session first) opens it too: the frames that
    // follow it continue the GOP the session starts with.
    if (Corsa::FrameType::isKey(type))
        m_keyFramePassed = true;
    if (flag == initNone) {
        const int built = init_sdp(frame);
        if (built < 0) {
            report(sdpFailed);
            return;
        }
        if (built == 0) {
            if (Corsa::FrameType::isVideo(type) || type == Corsa::FrameType::audio)
                m_startFrames.hold(frame);
            return;
        }
        std::string sdp;
        {
            Fundus::CGuard guard(m_mutex);
            if (Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser())
                sdp = parser->getStream();
        }
        FLUMEN_LOG(logInfo, "[%p], sdp: %s\n", static_cast<void*>(this), redactForLog(sdp).c_str());
        if (!Corsa::FrameType::isKey(type))
            m_keyFrameOnStart = true;
        report(sdpReady, sdp);
        // The frames the stream was described from open it (when the
        // session has started meanwhile).
        for (Corsa::CMediaFrame& held : m_startFrames.take())
            pass(held);
    }
    pass(frame);
}

void CHttpFlvLiveStreamSource::pass(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    // The first key frame the session sees opens the stream; a stream
    // described without video has none to wait for.
    if (!m_keyFramePassed) {
        const bool audioOnly = type == Corsa::FrameType::audio && m_videoTrack.load() < 0;
        if (!Corsa::FrameType::isKey(type) && !audioOnly)
            return;
        if (!audioOnly)
            m_keyFramePassed = true;
    }
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_frameProc;
    }
    if (proc.empty()) {
        // Described, but the session has not taken the source yet (nor
        // chosen its tracks): its GOP start met frames up to here, the rest
        // follow it once it does, on the tracks it enabled by then.
        if (Corsa::FrameType::isVideo(type) || type == Corsa::FrameType::audio)
            m_startFrames.hold(frame);
        return;
    }
    if (m_startFrames.any())
        for (Corsa::CMediaFrame& held : m_startFrames.take()) {
            const int heldTrack = trackOf(held.getType());
            if (heldTrack >= 0)
                proc(heldTrack, held);
        }
    const int track = trackOf(type);
    if (track >= 0)
        proc(track, frame);
}

int CHttpFlvLiveStreamSource::trackOf(int type) const
{
    int track = -1;
    if (type == Corsa::FrameType::audio && m_audioEnabled.load() >= 1)
        track = m_audioTrack.load();
    else if (Corsa::FrameType::isVideo(type) && m_videoEnabled.load() >= 1)
        track = m_videoTrack.load();
    return track >= 0 && track < 8 ? track : -1;
}

} // namespace Ostrel::Flumen
