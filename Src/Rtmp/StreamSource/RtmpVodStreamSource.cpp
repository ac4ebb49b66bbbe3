#include "Rtmp/StreamSource/RtmpVodStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

const char* IRtmpVodStream::IFactory::iid() { return "Flumen.IRtmpVodStream"; }
IRtmpVodStream::IFactory::~IFactory() = default;

namespace {

// Byte offset of the frame-length word in the private header.
inline constexpr size_t frameLengthOffset = 12;

bool isOtherVideo(int type)
{
    return type == Corsa::FrameType::videoP || type == Corsa::FrameType::videoB || type == Corsa::FrameType::pAlt2;
}

} // namespace

Corsa::IVodStreamSource* CRtmpVodStreamSource::create(const char* url)
{
    if (!url) return nullptr;
    return new (std::nothrow) CRtmpVodStreamSource(url);
}

CRtmpVodStreamSource::CRtmpVodStreamSource(const std::string& url) : m_content(url)
{
    m_streamSource = Component::createComponentObject<IRtmpVodStream>(nullptr, Component::ClassID::local, url);
    FLUMEN_LOG(logInfo, "[%p], create rtmp vod streamsource ,content:%s create!\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CRtmpVodStreamSource::~CRtmpVodStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy rtmp vod streamsource ,content:%s destroy!\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str());
}

void CRtmpVodStreamSource::destroy()
{
    stop();
    delete this;
}

int CRtmpVodStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid proc or invalid streamsource\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    // Fast while the first frames describe the stream.
    if (!m_streamSource->setSpeed(describeSpeed))
        FLUMEN_LOG(logDebug, "[%p], Vod init sdp m_streamSource->setSpeed 8.0 false \n", static_cast<void*>(this));
    prepareOneAudioTrack();
    if (m_streamSource->setSdpProc(IRtmpVodStream::SdpProc(&CRtmpVodStreamSource::init_proc, this)))
        m_initFlag = RtmpSourceInit::waiting;
    if (!m_streamSource->start(IRtmpVodStream::FrameProc(&CRtmpVodStreamSource::handle_frame, this))) {
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpVodStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

void CRtmpVodStreamSource::init_proc(bool success, const char* sdp)
{
    if (success && sdp) {
        FLUMEN_LOG(logInfo, "[%p], init sdp success  \n", static_cast<void*>(this));
        m_videoIndex = SdpTrack::video;
        m_audioIndex = SdpTrack::audio1;
        get_file_range();
        m_initFlag = RtmpSourceInit::ready;
        raise(Corsa::streamEventInitSdpSuccess, sdp);
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    m_initFlag = RtmpSourceInit::failed;
    raise(Corsa::streamEventInitSdpFailed);
}

int CRtmpVodStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    const int flag = m_initFlag.load();
    if (flag == RtmpSourceInit::none || flag == RtmpSourceInit::waiting || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], content:%s stream source has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        return -1;
    }
    {
        Fundus::CGuard guard(m_procMutex);
        m_frameProc = frameProc;
    }
    if (m_streamSource->restart()) {
        FLUMEN_LOG(logInfo, "[%p], CRtmpVodStreamSource::start success \n", static_cast<void*>(this));
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], IStreamSource restart failed. \n", static_cast<void*>(this));
    return -1;
}

int CRtmpVodStreamSource::stop()
{
    if (m_stopped.exchange(true)) return 0;
    FLUMEN_LOG(logInfo, "[%p], CRtmpVodStreamSource::stop success \n", static_cast<void*>(this));
    if (!m_streamSource) return 0;
    return m_streamSource->stop(IRtmpVodStream::FrameProc(&CRtmpVodStreamSource::handle_frame, this)) ? 0 : -1;
}

int CRtmpVodStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex >= 0 && mediaIndex < static_cast<int>(noTrack)) m_enabled[mediaIndex] = 1;
    return 0;
}

int CRtmpVodStreamSource::disableOneMedia(int mediaIndex)
{
    if (mediaIndex >= 0 && mediaIndex < static_cast<int>(noTrack)) m_enabled[mediaIndex] = 0;
    return 0;
}

#define FLUMEN_VOD_FORWARD(call)                                                                                   \
    if (!m_streamSource) {                                                                                         \
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));                       \
        return -1;                                                                                                 \
    }                                                                                                              \
    return m_streamSource->call ? 1 : 0

int CRtmpVodStreamSource::pause() { FLUMEN_VOD_FORWARD(pause()); }
int CRtmpVodStreamSource::resume() { FLUMEN_VOD_FORWARD(resume()); }
int CRtmpVodStreamSource::setSpeed(float speed) { FLUMEN_VOD_FORWARD(setSpeed(speed)); }
int CRtmpVodStreamSource::seekByTime(const Fundus::CTime& time) { FLUMEN_VOD_FORWARD(seekByTime(time)); }
int CRtmpVodStreamSource::getTime(Fundus::CTime& time) { FLUMEN_VOD_FORWARD(getTime(time)); }
#undef FLUMEN_VOD_FORWARD

int CRtmpVodStreamSource::getFileRange(Fundus::CTime& begin, Fundus::CTime& end)
{
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    begin = m_begin;
    end = m_end;
    return 0;
}

int CRtmpVodStreamSource::get_file_range()
{
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_streamSource->getFileRange(m_begin, m_end)) {
        FLUMEN_LOG(logError, "[%p], content: %s getFileRange fail\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        return -1;
    }
    if (m_end < m_begin) {
        FLUMEN_LOG(logWarn, "[%p], invalid time, end_time < begin_time !\n", static_cast<void*>(this));
        return -1;
    }
    m_duration = static_cast<uint64_t>(m_end - m_begin) * 1000000ull;
    FLUMEN_LOG(logInfo, "[%p], file duration:%llu \n", static_cast<void*>(this),
               static_cast<unsigned long long>(m_duration));
    return 0;
}

void CRtmpVodStreamSource::handle_frame(int, Corsa::CMediaFrame& frame)
{
    const int flag = m_initFlag.load();
    if (flag == RtmpSourceInit::failed) {
        FLUMEN_LOG(logError, "[%p], m_initFlag failed!\n", static_cast<void*>(this));
        return;
    }
    if (!frame.valid()) {
        if (m_streamSource && m_streamSource->isPlayCompleted()) {
            FLUMEN_LOG(logWarn, "[%p], VOD StreamSource playback completed\n", static_cast<void*>(this));
            raise(Corsa::streamEventFilePlayComplete);
        } else {
            FLUMEN_LOG(logWarn, "[%p], invalid packet!\n", static_cast<void*>(this));
            raise(Corsa::streamEventInterException);
        }
        return;
    }
    const uint8_t* bytes = frame.getBuffer();
    const uint32_t size = static_cast<uint32_t>(frame.size());
    if (!bytes || Corsa::COXFrame::CheckFrameHeadFlag(bytes, size, true) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid private frame header buf:%p.\n", static_cast<void*>(this),
                   static_cast<const void*>(bytes));
        return;
    }
    uint32_t length = 0;
    std::memcpy(&length, bytes + frameLengthOffset, sizeof length);
    if (length != size) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, frame.size = %u.\n",
                   static_cast<void*>(this), length, size);
        return;
    }
    const int type = frame.getType();
    if (Corsa::streamDebugSelected(__FILE__, __func__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, head->length=%u, pts=%llu, sequence=%d \n",
                   static_cast<void*>(this), type, size, length, static_cast<unsigned long long>(frame.getPts()),
                   frame.getSequence());
    if (flag == RtmpSourceInit::none || flag == RtmpSourceInit::waiting) {
        init_sdp(frame);
        return;
    }
    uint32_t index;
    if (type == Corsa::FrameType::audio)
        index = m_audioIndex;
    else if (Corsa::FrameType::isKey(type) || isOtherVideo(type))
        index = m_videoIndex;
    else
        return;
    if (index >= noTrack || !m_enabled[index].load()) return;
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_procMutex);
        proc = m_frameProc;
    }
    if (!proc.empty()) proc(static_cast<int>(index), frame);
}

int CRtmpVodStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    const bool key = Corsa::FrameType::isKey(type);
    if (type == Corsa::FrameType::audio) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s)\tinit audio info failed!try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_content).c_str());
        audio_count += 1;
    }
    if (key && !m_videoEncodeInfo.valid) {
        if (CStreamSource::init_video_encode_info(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init video info failed!,try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_content).c_str());
        } else {
            if (m_videoEncodeInfo.gop != 0) max_video_count = static_cast<int32_t>(m_videoEncodeInfo.gop);
            if (m_videoEncodeInfo.frameRate != 0) max_count = 2 * static_cast<int32_t>(m_videoEncodeInfo.frameRate) + 50;
            FLUMEN_LOG(logInfo, "[%p], max_video_count:%d, max_count:%d \n", static_cast<void*>(this),
                       max_video_count, max_count);
        }
    }
    if (key || isOtherVideo(type)) video_count += 1;
    const bool audio = m_audioEncodeInfo.valid != 0;
    const bool video = m_videoEncodeInfo.valid != 0;
    if (audio && video) return sdpBuilt;
    if (audio && video_count == 0 && audio_count > audioOnlyLimit) {
        FLUMEN_LOG(logInfo, "[%p], No video, audio_count=%d, max_audio_count=%d \n", static_cast<void*>(this),
                   audio_count, audioOnlyLimit);
        return sdpBuilt;
    }
    if (audio && video_count > max_video_count) {
        FLUMEN_LOG(logInfo, "[%p], No video, video_count=%d, max_video_count=%d \n", static_cast<void*>(this),
                   video_count, max_video_count);
        return sdpBuilt;
    }
    if (!audio && video && video_count > max_video_count) {
        FLUMEN_LOG(logInfo, "[%p], No audio! video_count:%d, max_video_count:%d \n", static_cast<void*>(this),
                   video_count, max_video_count);
        return sdpBuilt;
    }
    if (video_count + audio_count > max_count) {
        FLUMEN_LOG(logError, "[%p], frame count reach max[%d], we think init finished!\n", static_cast<void*>(this),
                   max_count);
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

void CRtmpVodStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    if (init_encode_info(frame) == sdpBuildWaiting) return;
    if (m_initFlag.load() == RtmpSourceInit::ready) return;
    CStreamSource::init_sdp();
    const bool described = describeMedia(m_content, m_videoIndex, m_audioIndex);
    // The host waits while the tracks are set up; start lets it run again.
    if (m_streamSource) m_streamSource->pause();
    const bool ranged = get_file_range() == 0;
    if (ranged) m_sdpMaker.init_vod_range(static_cast<double>(m_duration / 1000000ull));
    if (described && ranged) {
        FLUMEN_LOG(logInfo, "[%p], init sdp success\n", static_cast<void*>(this));
        m_initFlag = RtmpSourceInit::ready;
        raise(Corsa::streamEventInitSdpSuccess, sdpText());
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    m_initFlag = RtmpSourceInit::failed;
    raise(Corsa::streamEventInitSdpFailed);
}

} // namespace Ostrel::Flumen
