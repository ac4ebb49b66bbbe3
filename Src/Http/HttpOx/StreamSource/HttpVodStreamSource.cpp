#include "Http/HttpOx/StreamSource/HttpVodStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {
constexpr int mediaTypeAudio = 0;
constexpr int mediaTypeVideo = 1;
} // namespace

Corsa::IVodStreamSource* CHttpVodStreamSource::create(const char* content)
{
    if (content == nullptr) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHttpVodStreamSource(content);
}

CHttpVodStreamSource::CHttpVodStreamSource(const char* content) : CHttpOxFrameSource(content)
{
    m_streamSourcePtr = Component::createComponentObject<IHttpVodStream>(nullptr, Component::ClassID::local, m_content);
    FLUMEN_LOG(logInfo, "[%p], create http vod streamsource ,m_streamSourcePtr:%p, content:%s \n",
               static_cast<void*>(this), static_cast<void*>(m_streamSourcePtr.get()), m_content.c_str());
}

CHttpVodStreamSource::~CHttpVodStreamSource()
{
    // Nothing may reach a freed source: stop's work when stop was not called.
    release();
    FLUMEN_LOG(logInfo, "[%p], destroy http vod streamsource ,content:%s destroy!\n", static_cast<void*>(this),
               m_content.c_str());
}

void CHttpVodStreamSource::destroy() { delete this; }

int CHttpVodStreamSource::get_file_range()
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr get failed\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_streamSourcePtr->getFileRange(m_beginTime, m_endTime)) {
        FLUMEN_LOG(logError, "[%p], content: %s getFileRange fail\n", static_cast<void*>(this), m_content.c_str());
        return -1;
    }
    if (m_endTime < m_beginTime) {
        FLUMEN_LOG(logError, "[%p], invalid time, end_time[%s] < begin_time[%s] !\n", static_cast<void*>(this),
                   m_endTime.format().c_str(), m_beginTime.format().c_str());
        return -1;
    }
    m_fileDurationUs = static_cast<uint64_t>(m_endTime - m_beginTime) * 1000000ull;
    FLUMEN_LOG(logInfo, "[%p], file duration:%llu \n", static_cast<void*>(this),
               static_cast<unsigned long long>(m_fileDurationUs));
    return 0;
}

int CHttpVodStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logWarn, "[%p], streamsource create failed\n", static_cast<void*>(this));
        addErrInfo("get streamSourcePtr failed");
        return -1;
    }
    if (attachStreamModifier() < 0) {
        FLUMEN_LOG(logError, "[%p], init stream modify failed !\n", static_cast<void*>(this));
        addErrInfo("init streammodifier failed");
        return -1;
    }
    m_eventProc = eventProc;
    if (m_download) {
        m_initFlag = sdpReady;
        if (get_file_range() < 0) {
            FLUMEN_LOG(logError, "[%p], get file range failed\n", static_cast<void*>(this));
        }
        uint64_t size = m_fileSize;
        if (m_streamSourcePtr->getFileSize(size) < 0) {
            FLUMEN_LOG(logWarn, "[%p], get file size failed\n", static_cast<void*>(this));
        } else {
            m_fileSize = size;
        }
        char text[32];
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(m_fileSize));
        sendEvent(Corsa::streamEventInitSdpSuccess, httpOxEvent(0, text));
        FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::init success \n", static_cast<void*>(this));
        return 0;
    }
    if (!m_streamSourcePtr->getMediaEncode(m_videoEncodeInfo, m_audioEncodeInfo)) {
        if (!m_streamSourcePtr->initAsynSdp(HttpOxSdpProc(&CHttpVodStreamSource::init_proc, this))) {
            FLUMEN_LOG(logError, "[%p], CHttpVodStreamSource::init failed, getMediaEncode failed \n",
                       static_cast<void*>(this));
            addErrInfo("getMediaEncode failed");
            return -1;
        }
    } else {
        buildAndReportSdp();
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

int CHttpVodStreamSource::initSdp()
{
    init_sdp();
    if (get_file_range() < 0) {
        FLUMEN_LOG(logError, "[%p], get file range failed\n", static_cast<void*>(this));
        return -1;
    }
    m_sdpMaker.init_vod_range(static_cast<double>(m_fileDurationUs / 1000000ull));
    if (m_videoEncodeInfo.valid == 0) {
        FLUMEN_LOG(logError, "[%p], no video \n", static_cast<void*>(this));
        addErrInfo("no video");
        return -1;
    }
    if (init_video_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], content:%s init video sdp failed!\n", static_cast<void*>(this), m_content.c_str());
        addErrInfo("combine video sdp failed");
        return -1;
    }
    if (init_audio_sdp() < 0) {
        addErrInfo("combine audio sdp failed");
        return -1;
    }
    init_assist_sdp();
    init_onvifmetadata_sdp();
    return addEncryptSdp();
}

int CHttpVodStreamSource::init_audio_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        return 0;
    }
    return addHttpOxAudioSections(*parser, m_audioEncodeInfo, "recvonly", this);
}

void CHttpVodStreamSource::init_proc(bool ok, const char* sdp)
{
    if (!ok || sdp == nullptr || get_file_range() < 0) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
        addErrInfo("app init sdp failed");
        m_initFlag = sdpFailed;
        sendEvent(Corsa::streamEventInitSdpFailed, httpOxEvent());
        return;
    }
    reportHostSdp(rebuild_sdp(sdp) >= 0, sdp);
}

int CHttpVodStreamSource::rebuild_sdp(const char* sdp)
{
    if (sdp == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid sdp!\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CSdpParser probe;
    if (probe.attach(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp:%s\n", static_cast<void*>(this), sdp);
        return -1;
    }
    const Corsa::CSdpHelper helper(probe);
    for (int i = 0; i < probe.getMediaTotal(); ++i) {
        const int type = probe.getMediaTypeByIndex(i);
        if (type != mediaTypeVideo && type != mediaTypeAudio) {
            continue;
        }
        int subType = 0;
        uint8_t encodeType = 0;
        const int result = helper.getEncSubType(i, subType, encodeType);
        if (result < 0 || encodeType == 0) {
            FLUMEN_LOG(logError, "[%p], parse failed, i:%d, sdp:%s\n", static_cast<void*>(this), i, sdp);
            return -1;
        }
        if (type == mediaTypeVideo) {
            const double fps = helper.getFps(i);
            m_videoEncodeInfo.valid = 1;
            m_videoEncodeInfo.encodeType = encodeType;
            m_videoEncodeInfo.frameRate = static_cast<uint32_t>(fps > 0 ? fps : 25.0);
            m_videoEncodeInfo.svcFlag = result == Corsa::sdpEncSvc ? 1 : 0;
        } else {
            const int track = Corsa::CSdpParser::getTrackIdByURL(probe.getMediaURLByIndex(i));
            const int entry = track == SdpTrack::audio2 ? 1 : 0;
            m_audioEncodeInfo.valid = 1;
            m_audioEncodeInfo.channelCount = 2;
            AudioTrackInfo& info = m_audioEncodeInfo.tracks[entry];
            info.configured = 1;
            info.initialised = 1;
            info.channelNo = entry;
            info.encodeType = encodeType;
            info.sampleRate = static_cast<uint32_t>(helper.getSample(i));
            info.audioChannels = 1;
        }
    }
    if (m_videoEncodeInfo.valid == 0 && m_audioEncodeInfo.valid == 0) {
        FLUMEN_LOG(logError, "[%p], no media in sdp:%s\n", static_cast<void*>(this), sdp);
        return -1;
    }
    return initSdp();
}

int CHttpVodStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (!startable(frameProc, !m_streamSourcePtr.empty())) {
        return -1;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_frameProc.empty()) {
            m_frameProc = frameProc;
        } else if (m_hostStarted && !m_restartPending) {
            // Started before: the host is not started again (a failed start
            // is not remembered, so that one is retried).
            FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::start success \n", static_cast<void*>(this));
            return 0;
        }
        m_restartPending = false;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::start begine \n", static_cast<void*>(this));
    if (!m_streamSourcePtr->start(HttpOxFrameProc(&CHttpVodStreamSource::handle_frame, this))) {
        // Not remembered as started: the next start asks the host again.
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr->start failed \n", static_cast<void*>(this));
        addErrInfo("IHttpVodStreamPtr start failed");
        return -1;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        m_hostStarted = true;
        m_hostRunning = true;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

void CHttpVodStreamSource::handle_frame(int channel, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() && !m_streamSourcePtr.empty()) {
        Json::Value info;
        int reason = VodEndReason::invalidPacket;
        bool detailed = m_streamSourcePtr->getStreamInfo(info);
        if (detailed) {
            reason = info.isObject() && info["invalidPacketReason"].isInt() ? info["invalidPacketReason"].asInt() : VodEndReason::invalidPacket;
        } else {
            reason = m_streamSourcePtr->isPlayCompleted() ? VodEndReason::playCompleted : VodEndReason::invalidPacket;
        }
        if (reason == VodEndReason::playCompleted) {
            FLUMEN_LOG(logInfo, "[%p], VOD StreamSource playback completed\n", static_cast<void*>(this));
            addErrInfo("vod streamSource play completed");
            sendEvent(Corsa::streamEventFilePlayComplete, httpOxEvent());
        } else if (reason == VodEndReason::overCountdown && detailed) {
            FLUMEN_LOG(logInfo, "[%p], VOD StreamSource play over countdown\n", static_cast<void*>(this));
            addErrInfo("vod streamSource play over countdown");
            Corsa::TransformatParameter record = httpOxEvent();
            record.d = info["vodOverCountdownTime"].isInt() ? info["vodOverCountdownTime"].asInt() : 0;
            sendEvent(Corsa::streamEventSleepCountdown, record);
        } else {
            reportHostLost();
        }
        return;
    }
    if (m_download) {
        deliverFrame(0, frame);
        return;
    }
    int index = 0;
    if (!acceptHostFrame(frame, 1, index, "channel", channel, __FILE__, __PRETTY_FUNCTION__)) {
        return;
    }
    deliverFrame(index, frame);
}

void CHttpVodStreamSource::updateSdp()
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr is NULL \n", static_cast<void*>(this));
        return;
    }
    if (!m_streamSourcePtr->getMediaEncode(m_videoEncodeInfo, m_audioEncodeInfo)) {
        return;
    }
    rebuildMarkedSdp();
}

void CHttpVodStreamSource::release()
{
    bool running = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        running = m_hostRunning;
        m_hostRunning = false;
    }
    if (!m_streamSourcePtr.empty() && running) {
        m_streamSourcePtr->stop(HttpOxFrameProc(&CHttpVodStreamSource::handle_frame, this));
    }
    detachEncryptNotice("Local.OXEncrypt3");
}

int CHttpVodStreamSource::stop()
{
    logStop("CHttpVodStreamSource");
    release();
    if (m_modifier) {
        return m_modifier->stop() ? 0 : -1;
    }
    return 0;
}

int CHttpVodStreamSource::update(const std::string& url)
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    m_streamSourcePtr->stop(HttpOxFrameProc(&CHttpVodStreamSource::handle_frame, this));
    {
        Fundus::CGuard guard(m_stateMutex);
        m_hostRunning = false;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpVodStreamSource::update, new url(%s)!\n", static_cast<void*>(this), url.c_str());
    if (!m_streamSourcePtr->update(url)) {
        FLUMEN_LOG(logError, "[%p], CHttpVodStreamSource::update, new url(%s) failed!\n", static_cast<void*>(this),
                   url.c_str());
        return -1;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        m_restartPending = true;
    }
    const int result = get_file_range();
    FLUMEN_LOG(logInfo, "[%p], get file time, begin_time[%s]    end_time[%s] !\n", static_cast<void*>(this),
               m_beginTime.format().c_str(), m_endTime.format().c_str());
    return result;
}

#define HTTPOX_VOD_HOST()                                                                     \
    if (m_streamSourcePtr.empty()) {                                                          \
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this)); \
        return -1;                                                                            \
    }

int CHttpVodStreamSource::pause()
{
    HTTPOX_VOD_HOST();
    return m_streamSourcePtr->pause() ? 1 : 0;
}

int CHttpVodStreamSource::resume()
{
    HTTPOX_VOD_HOST();
    return m_streamSourcePtr->resume() ? 1 : 0;
}

int CHttpVodStreamSource::seekByTime(const Fundus::CTime& time)
{
    HTTPOX_VOD_HOST();
    return m_streamSourcePtr->seekByTime(time) ? 1 : 0;
}

int CHttpVodStreamSource::setSpeed(float speed)
{
    HTTPOX_VOD_HOST();
    if (m_scaleSupported && m_scaleWanted) {
        const bool ok = m_streamSourcePtr->setScale(speed, 0);
        FLUMEN_LOG(logDebug, "[%p], setScale, ret: %d \n", static_cast<void*>(this), ok ? 1 : 0);
        return ok ? 1 : 0;
    }
    const bool ok = m_streamSourcePtr->setSpeed(speed);
    FLUMEN_LOG(logDebug, "[%p], setSpeed, ret: %d \n", static_cast<void*>(this), ok ? 1 : 0);
    return ok ? 1 : 0;
}

int CHttpVodStreamSource::getTime(Fundus::CTime& time)
{
    HTTPOX_VOD_HOST();
    const bool ok = m_streamSourcePtr->getTime(time);
    const std::string text = time.format("yyyy-MM-dd HH:mm:ss");
    std::snprintf(m_playCurTime, sizeof(m_playCurTime), "%s", text.c_str());
    return ok ? 1 : 0;
}

int CHttpVodStreamSource::getFileRange(Fundus::CTime& begin, Fundus::CTime& end)
{
    begin = m_beginTime;
    end = m_endTime;
    return 0;
}

bool CHttpVodStreamSource::getFrameByTime(const std::string& url, uint64_t time, unsigned int count, bool key,
                                          void* out)
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return false;
    }
    return m_streamSourcePtr->getFrameByTime(url, time, count, key, out);
}

int CHttpVodStreamSource::clearFrameState()
{
    HTTPOX_VOD_HOST();
    return m_streamSourcePtr->clearFrameState();
}

int CHttpVodStreamSource::setOperId(unsigned int id)
{
    HTTPOX_VOD_HOST();
    return m_streamSourcePtr->setOperId(id);
}

int CHttpVodStreamSource::setOption(Corsa::IVodStreamSource::opiontype option, void* value)
{
    if (m_streamSourcePtr.empty() || value == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    const bool on = *static_cast<const uint8_t*>(value) != 0;
    if (option == optionScale) {
        m_scaleWanted = on;
        return 0;
    }
    if (option == optionDownload) {
        m_download = on;
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], setOption failed, invalid type: %d\n", static_cast<void*>(this),
               static_cast<int>(option));
    return -1;
}

int CHttpVodStreamSource::getOption(Corsa::IVodStreamSource::opiontype option, void* value, int length)
{
    if (m_streamSourcePtr.empty() || value == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    switch (static_cast<int>(option)) {
    case optionScaleSupported: {
        const int result = m_streamSourcePtr->getOption(0, value, length);
        m_scaleSupported = *static_cast<const uint8_t*>(value) != 0;
        return result;
    }
    case optionDownloadBlock:
        if (m_download) *static_cast<uint8_t*>(value) = 0;
        return 0;
    case optionHost1: return m_streamSourcePtr->getOption(1, value, length);
    default:
        FLUMEN_LOG(logError, "[%p], getOption failed, invalid type: %d\n", static_cast<void*>(this),
                   static_cast<int>(option));
        return -1;
    }
}

#undef HTTPOX_VOD_HOST

int CHttpVodStreamSource::getErrinfo(std::string& text, void*)
{
    text = errorReport();
    if (m_playCurTime[0] != '\0') {
        text += "[playcurtime:";
        text += m_playCurTime;
        text += "]";
    }
    return 0;
}

} // namespace Ostrel::Flumen
