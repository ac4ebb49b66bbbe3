#include "WebRtc/StreamSource/RtcStreamSource.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "StreamSource/CodecTables.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int maxMediaIndex = 7;

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

Corsa::ILiveStreamSource* CRtcStreamSource::create(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CRtcStreamSource(content);
}

CRtcStreamSource::CRtcStreamSource(const std::string& content) : m_content(content)
{
    m_host = Component::createComponentObject<IRtcStream>(nullptr, Component::ClassID::local, content);
    FLUMEN_LOG(logInfo, "[%p], create CRtcStreamSource, content: %s\n", static_cast<void*>(this),
               redactUrlForLog(content).c_str());
}

CRtcStreamSource::~CRtcStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CRtcStreamSource \n", static_cast<void*>(this));
    m_host.reset();
}

void CRtcStreamSource::destroy()
{
    stop();
    delete this;
}

void CRtcStreamSource::raise(int event, int kind, const std::string& sdp, bool withFlag)
{
    if (m_eventProc.empty()) return;
    Corsa::TransformatParameter record;
    record.type = kind;
    record.setText(sdp);
    record.b = withFlag && m_videoEncode.flag != 0 ? 1 : 0;
    m_eventProc(event, &record);
}

int CRtcStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_host) {
        FLUMEN_LOG(logError, "[%p], CRtcStreamSource::init failed, m_streamSourcePtr is NULL !\n",
                   static_cast<void*>(this));
        addErrInfo("get streamSourcePtr failed");
        return -1;
    }
    m_eventProc = eventProc;
    if (!m_host->registerEventProc(IRtcStream::EventProc(&CRtcStreamSource::on_stream_event, this))) {
        FLUMEN_LOG(logError, "[%p], registerEventProc:%p fail! \n", static_cast<void*>(this),
                   static_cast<void*>(m_host.get()));
        return -1;
    }
    if (m_host->setSdpProc(IRtcStream::SdpProc(&CRtcStreamSource::init_proc, this))) return 0;
    std::vector<RtcAudioEncode> audio;
    std::vector<RtcVideoEncode> video;
    if (!m_host->getMediaEncode(audio, video) || audio.empty() || video.empty()) {
        FLUMEN_LOG(logError, "[%p], CRtcStreamSource::init failed, getMediaEncode failed \n",
                   static_cast<void*>(this));
        addErrInfo("getMediaEncode failed");
        return -1;
    }
    std::string sdp;
    {
        std::lock_guard<Fundus::CMutex> g(m_sdpMutex);
        m_audioEncode = audio.front();
        m_videoEncode = video.front();
        initSdp();
        sdp = m_sdp.getStream();
    }
    m_initFlag = RtcSourceState::sdpReady;
    raise(Corsa::streamEventInitSdpSuccess, 2, sdp, true);
    raise(Corsa::streamEventSourceReady, 2, sdp, true);
    FLUMEN_LOG(logInfo, "[%p], CRtcStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

void CRtcStreamSource::init_proc(bool success, const char* sdp)
{
    if (success && sdp) {
        FLUMEN_LOG(logInfo, "[%p], async init sdp success.\n", static_cast<void*>(this));
        m_video.index = 0;
        m_audio.index = 1;
        m_initFlag = RtcSourceState::sdpReady;
        raise(Corsa::streamEventInitSdpSuccess, 0, sdp, false);
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    addErrInfo("app init sdp failed");
    m_initFlag = RtcSourceState::failed;
    raise(Corsa::streamEventInitSdpFailed, 0, std::string(), false);
}

// Under m_sdpMutex.
int CRtcStreamSource::initSdp()
{
    // A rewrite after a format change starts from an empty SDP: no section twice.
    m_sdp.reset();
    m_sdp.addName("Lumatik");
    m_sdp.addAttributeToSession("control", "*");
    init_video_sdp();
    m_video.index = 0;
    init_audio_sdp();
    for (int i = 0; i < m_sdp.getMediaTotal(); ++i)
        if (m_sdp.getMediaTypeByIndex(i) == 0) {
            m_audio.index = Corsa::CSdpParser::getTrackIdByURL(m_sdp.getMediaURLByIndex(i));
            break;
        }
    return 0;
}

int CRtcStreamSource::init_video_sdp()
{
    const char* name = "unsupport";
    int payload = 0;
    unsigned clock = 0;
    switch (m_videoEncode.encodeType) {
    case Corsa::OXVideoEncode::h264:
    case Corsa::OXVideoEncode::h264Alt:
        name = "H264", payload = 96, clock = 90000;
        break;
    case Corsa::OXVideoEncode::h265:
        name = "H265", payload = 98, clock = 90000;
        break;
    default:
        FLUMEN_LOG(logWarn, "[%p], rtc stream not support cur video encode type.\n", static_cast<void*>(this));
        break;
    }
    int media = m_sdp.addMedia("video", 0, 1, "RTP/AVP", std::to_string(payload).c_str(), 0);
    if (media < 0) return -1;
    char text[128];
    // The stream's frame rate is not known here; the clock rate is what the host gave.
    std::snprintf(text, sizeof text, "%u", clock);
    m_sdp.addAttributeToMedia(media, "framerate", text);
    std::snprintf(text, sizeof text, "%d %s/%u", payload, name, clock);
    m_sdp.addAttributeToMedia(media, "rtpmap", text);
    m_sdp.addAttributeToMedia(media, "recvonly", nullptr);
    return 0;
}

int CRtcStreamSource::init_audio_sdp()
{
    int rate = static_cast<int>(m_audioEncode.sampleRate);
    const AudioPayloadRow* row = findAudioPayload(static_cast<int>(m_audioEncode.encodeType), rate);
    int payload = row ? row->payloadType : 0;
    const char* name = row ? row->name : nullptr;
    if (!row || !name || rate == 0) {
        FLUMEN_LOG(logError, "[%p], audio config error, name:%p, freq:%d\n", static_cast<void*>(this),
                   static_cast<const void*>(name), rate);
        name = "unsupport";
        rate = 8000;
    }
    int media = m_sdp.addMedia("audio", 0, 1, "RTP/AVP", std::to_string(payload).c_str(), 1);
    if (media < 0) return -1;
    char text[128];
    std::snprintf(text, sizeof text, "%d %s/%d", payload, name, rate);
    m_sdp.addAttributeToMedia(media, "rtpmap", text);
    m_sdp.addAttributeToMedia(media, "recvonly", nullptr);
    return 0;
}

std::string CRtcStreamSource::sdpText()
{
    std::lock_guard<Fundus::CMutex> g(m_sdpMutex);
    return m_sdp.getStream();
}

int CRtcStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty() || !m_host) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    int state = m_initFlag;
    if (state == RtcSourceState::created || state == RtcSourceState::notInitialised) {
        FLUMEN_LOG(logError, "[%p], stream source (%s) has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        return -1;
    }
    if (!m_frameProc.empty()) return 0;
    m_frameProc = frameProc;
    FLUMEN_LOG(logInfo, "[%p], CRtcStreamSource::start begine \n", static_cast<void*>(this));
    if (!m_host->start(IRtcStream::FrameProc(&CRtcStreamSource::handle_frame, this))) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr->start failed \n", static_cast<void*>(this));
        addErrInfo("IRtcStreamPtr start failed");
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtcStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

int CRtcStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CRtcStreamSource::stop \n", static_cast<void*>(this));
    if (m_host && !m_stopped) {
        m_host->unregisterEventProc(IRtcStream::EventProc(&CRtcStreamSource::on_stream_event, this));
        m_host->stop(IRtcStream::FrameProc(&CRtcStreamSource::handle_frame, this));
    }
    m_stopped = true;
    return 0;
}

int CRtcStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], enableOneMedia mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    if (m_video.index == mediaIndex)
        ++m_video.enabled;
    else if (m_audio.index == mediaIndex)
        ++m_audio.enabled;
    FLUMEN_LOG(logInfo, "[%p], enableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str(), mediaIndex);
    return 0;
}

int CRtcStreamSource::disableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], disableOneMedia mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    if (m_video.index == mediaIndex)
        --m_video.enabled;
    else if (m_audio.index == mediaIndex)
        --m_audio.enabled;
    FLUMEN_LOG(logInfo, "[%p], disableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str(), mediaIndex);
    return 0;
}

int CRtcStreamSource::setIFrame()
{
    if (!m_host || !m_host->setIFrame()) return -1;
    return 0;
}

bool CRtcStreamSource::putFrame(int mediaIndex, Corsa::CMediaFrame& frame, void* context)
{
    if (!m_host) return false;
    return m_host->putFrame(mediaIndex, frame, context);
}

void CRtcStreamSource::on_stream_event(int event)
{
    if (event == RtcStreamEvent::streamEnd) {
        raise(RtcSourceEvent::hostStreamEvent, 0, std::string(), false);
        return;
    }
    FLUMEN_LOG(logDebug, "[%p], invavlid type[%d]\n", static_cast<void*>(this), event);
}

int CRtcStreamSource::updateSdp()
{
    if (!m_host) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr is NULL !\n", static_cast<void*>(this));
        return -1;
    }
    std::vector<RtcAudioEncode> audio;
    std::vector<RtcVideoEncode> video;
    if (!m_host->getMediaEncode(audio, video) || audio.empty() || video.empty()) {
        FLUMEN_LOG(logError, "[%p], CRtcStreamSource::init failed, getMediaEncode failed \n",
                   static_cast<void*>(this));
        addErrInfo("getMediaEncode failed");
        return -1;
    }
    std::string sdp;
    {
        std::lock_guard<Fundus::CMutex> g(m_sdpMutex);
        if (m_initFlag != RtcSourceState::formatChanged) return 0;
        m_audioEncode = audio.front();
        m_videoEncode = video.front();
        initSdp();
        sdp = m_sdp.getStream();
        FLUMEN_LOG(logInfo, "[%p], sdp changed \n", static_cast<void*>(this));
        m_initFlag = RtcSourceState::sdpReady;
    }
    raise(Corsa::streamEventInitSdpChange, 2, sdp, true);
    return 0;
}

void CRtcStreamSource::handle_frame(int, Corsa::CMediaFrame& frame)
{
    int state = m_initFlag;
    if (state == RtcSourceState::failed || state == RtcSourceState::notInitialised || m_stopped) return;
    if (!frame.valid()) {
        FLUMEN_LOG(logWarn, "[%p], invalid frame, initFlag:%d \n", static_cast<void*>(this), state);
        if (state == RtcSourceState::sdpReady)
            raise(Corsa::streamEventInterException, 0, std::string(), false);
        else if (state == RtcSourceState::created)
            raise(Corsa::streamEventInitSdpFailed, 0, std::string(), false);
        return;
    }
    const uint8_t* buf = frame.getBuffer();
    const uint32_t size = static_cast<uint32_t>(frame.size());
    if (Corsa::COXFrame::CheckFrameHeadFlag(buf, size, true) != 0) {
        FLUMEN_LOG(logError, "[%p], invalid private frame buf:%p.\n", static_cast<void*>(this),
                   static_cast<const void*>(buf));
        m_frameErrCode = frameNoAvFlag;
        return;
    }
    const uint32_t declared = readLe32(buf + 12);
    if (declared != size) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, frame.size = %u.\n",
                   static_cast<void*>(this), declared, size);
        m_frameErrCode = frameSizeInvalid;
        return;
    }
    // The media frame letter ('I', 'P', 'A', ...) of the header's type byte.
    const int type = Corsa::COXFrame::MediaFrameType(buf[4], buf[5], buf[4]);
    const bool video = Corsa::FrameType::isVideo(type);
    if (video) ++m_videoTotalCount;
    if (state == RtcSourceState::sdpReady && check_format(frame, false) == formatChanged)
        m_initFlag = state = RtcSourceState::formatChanged;
    if (state == RtcSourceState::formatChanged) updateSdp();
    int index = -1;
    if (type == Corsa::FrameType::audio && m_audio.enabled > 0) {
        ++m_audioInitCount;
        index = m_audio.index;
    } else if (video && m_video.enabled > 0) {
        ++m_videoInitCount;
        index = m_video.index;
    } else {
        return;
    }
    if (index < 0 || index > maxMediaIndex) return;
    // Nothing goes out before the first key frame: a player starts from one.
    if (!m_keyFrameSeen && m_video.enabled > 0) {
        if (!video || !Corsa::FrameType::isKey(type))
            return;
        m_keyFrameSeen = true;
    }
    if (!m_frameProc.empty()) m_frameProc(index, frame);
}

} // namespace Ostrel::Flumen

namespace Ostrel::Flumen {

const char* IRtcStream::IFactory::iid() { return "Flumen::RtcStream"; }
IRtcStream::IFactory::~IFactory() = default;
IRtcStream::~IRtcStream() = default;

} // namespace Ostrel::Flumen
