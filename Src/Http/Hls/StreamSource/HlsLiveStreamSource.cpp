/*
 * Frames from the host enter at handle_frame, which builds the SDP from them when the host gives
 * none and then passes the enabled media to the receiver set by start(). The order of calls is
 * init(), the SDP event, start(); init() already starts the host, because its first frames may be
 * needed for the SDP. m_initFlag steers this, going from sdpNone or sdpWaiting to sdpReady or
 * sdpFailed. m_mutex guards the receiver and the SDP maker; events and frames are handed out with
 * it left.
 */
#include "Http/Hls/StreamSource/HlsLiveStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "StreamSource/FrameInfoParser.h"
#include "Util/LogRedact.h"

#include <string>

namespace Ostrel::Flumen {

Corsa::ILiveStreamSource* CHlsLiveStreamSource::create(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHlsLiveStreamSource(url);
}

CHlsLiveStreamSource::CHlsLiveStreamSource(const std::string& url) : m_url(url)
{
    m_remote = Component::createComponentObject<IRemoteDevVideoEnc>(nullptr, Component::ClassID::local, url);
    m_disconnect = CHlsConfig::instance()->snapshot().disconnect;
    FLUMEN_LOG(logDebug, "[%p], create CHlsLiveStreamSource, url: %s\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CHlsLiveStreamSource::~CHlsLiveStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHlsLiveStreamSource \n", static_cast<void*>(this));
}

// Ends the object's life. The destructor does not stop the host, so stop() has to run first, or
// the host would keep a handler bound to a deleted object.
void CHlsLiveStreamSource::destroy()
{
    stop();
    delete this;
}

int CHlsLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_remote) {
        FLUMEN_LOG(logError, "[%p], CHlsLiveStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    // When the host accepts the request, handle_frame drops frames until init_proc has its answer.
    // Otherwise the flag stays at sdpNone and the SDP is built from the frames.
    if (m_remote->init(IRemoteDevVideoEnc::SdpProc(&CHlsLiveStreamSource::init_proc, this))) m_initFlag = sdpWaiting;
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
    if (!m_remote->start(IRemoteDevVideoEnc::FrameProc(&CHlsLiveStreamSource::handle_frame, this))) {
        FLUMEN_LOG(logInfo, "[%p], CHlsLiveStreamSource::init error \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], CHlsLiveStreamSource::init, m_initFlag:%d \n", static_cast<void*>(this),
               m_initFlag.load());
    return 0;
}

void CHlsLiveStreamSource::raise(int event, const std::string& text)
{
    if (m_eventProc.empty()) return;
    Corsa::TransformatParameter record;
    record.setText(text);
    m_eventProc(event, &record);
}

// Takes over the host's SDP or its refusal. m_initFlag is settled before each event, since a
// receiver that calls start() from the event would be turned away while the flag is still
// sdpWaiting.
void CHlsLiveStreamSource::init_proc(bool success, const char* sdp)
{
    if (!success || !sdp) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        raise(Corsa::streamEventInitSdpFailed);
        return;
    }
    // The host's SDP is taken to have video first and audio second; init_sdp looks the audio index
    // up instead.
    m_video.index = 0;
    m_audio.index = 1;
    Corsa::CSdpParser parser;
    if (parser.attach(sdp) < 0) {
        // Refused: the store learns at once instead of waiting for ever.
        FLUMEN_LOG(logError, "[%p], attach sdp failed\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        raise(Corsa::streamEventInitSdpFailed);
        return;
    }
    int width = 0, height = 0;
    if (getImageResolution(&parser, &width, &height) == 0) {
        // The fMP4 initialisation segment takes the picture size from these.
        parser.addAttributeToMedia(0, "width", std::to_string(width).c_str());
        parser.addAttributeToMedia(0, "height", std::to_string(height).c_str());
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp success,  width:%d, height:%d \n", static_cast<void*>(this), width, height);
    m_initFlag = sdpReady;
    raise(Corsa::streamEventInitSdpSuccess, parser.getStream());
}

int CHlsLiveStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source (%s) has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], Start stream now\n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_mutex);
        m_frameProc = frameProc;
    }
    // Set when the SDP was completed by a frame that was not a key frame. Delivery with video
    // enabled begins at a key frame, so one is asked for now instead of waiting for the next
    // regular one.
    if (m_keyRequest) setIFrame();
    return 0;
}

int CHlsLiveStreamSource::stop()
{
    // The flag is set before the host is stopped, so handle_frame drops frames that still arrive,
    // and a second call does nothing. Nothing sets it back: a stopped source stays silent.
    if (m_stopped.exchange(true)) return 0;
    FLUMEN_LOG(logInfo, "[%p], CHlsLiveStreamSource::stop \n", static_cast<void*>(this));
    if (m_remote) m_remote->stop(IRemoteDevVideoEnc::FrameProc(&CHlsLiveStreamSource::handle_frame, this));
    return 0;
}

int CHlsLiveStreamSource::setIFrame()
{
    if (!m_remote) return 0;
    if (m_remote->setIFrame()) return 0;
    FLUMEN_LOG(logError, "[%p], setIFrame error \n", static_cast<void*>(this));
    return -1;
}

// Counts users instead of setting a flag: after two enables and one disable the medium still
// flows, so each enable needs its own disable.
int CHlsLiveStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex == m_video.index)
        m_video.enabled += 1;
    else if (mediaIndex == m_audio.index)
        m_audio.enabled += 1;
    return 0;
}

int CHlsLiveStreamSource::disableOneMedia(int mediaIndex)
{
    FLUMEN_LOG(logInfo, "[%p], CHlsLiveStreamSource::disableOneMedia, mediaIndex:%d\n", static_cast<void*>(this),
               mediaIndex);
    if (mediaIndex == m_video.index)
        m_video.enabled -= 1;
    else if (mediaIndex == m_audio.index)
        m_audio.enabled -= 1;
    return 0;
}

int CHlsLiveStreamSource::setOption(int option, const void* value, uint32_t)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return -1;
    }
    if (option == Corsa::ILiveStreamSource::optionSegmentDuration) {
        // A value of 4 is kept as 4000, the scale on which handle_frame compares the pts of key
        // frames.
        m_segDuration = *static_cast<const unsigned int*>(value) * 1000u;
        return 0;
    }
    FLUMEN_LOG(logDebug, "[%p], unsupport opt: %d\n", static_cast<void*>(this), option);
    return 0;
}

// Collects encoder data frame by frame and decides whether the SDP can be built yet. With both
// media known it is built at once. With one known it waits until more than m_frameLimit frames
// have passed, so that a stream with a single medium does not wait for ever.
int CHlsLiveStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        if (!m_videoEncodeInfo.valid && CStreamSource::init_video_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s) init video info failed!,try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
        // A frameRate of 25 lets the 26th video frame without any audio end the wait; before a
        // rate is known the limit is 60.
        if (m_videoEncodeInfo.frameRate > 0) m_frameLimit = static_cast<int>(m_videoEncodeInfo.frameRate);
        m_videoFrames += 1;
    } else if (type == Corsa::FrameType::audio) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s)  init audio info failed!try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
        m_audioFrames += 1;
    } else if (Corsa::FrameType::isVideo(type)) {
        m_videoFrames += 1;
    }
    const bool audio = m_audioEncodeInfo.valid != 0;
    const bool video = m_videoEncodeInfo.valid != 0;
    if (audio && video) return sdpBuilt;
    if (audio && !video) {
        if (m_audioFrames > m_frameLimit && m_videoFrames == 0) {
            FLUMEN_LOG(logInfo, "[%p], only audio init no video \n", static_cast<void*>(this));
            return sdpBuilt;
        }
        return sdpBuildWaiting;
    }
    if (!video) return sdpBuildWaiting;
    if (m_videoFrames > m_frameLimit && m_audioFrames == 0) {
        FLUMEN_LOG(logInfo, "[%p], only video init no audio \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    if (m_audioFrames > m_frameLimit) {
        FLUMEN_LOG(logInfo, "[%p], only video init \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

// Returns 1 when a new SDP stands, -1 when neither medium could be described and 0 when the state
// was settled by another path. A result of init_encode_info other than sdpBuilt is passed on as it
// is.
int CHlsLiveStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    int r = init_encode_info(frame);
    if (r != sdpBuilt) return r;
    Fundus::CGuard guard(m_mutex);
    // Read again under the lock, since the flag may have changed after handle_frame looked at it.
    // The 0 makes handle_frame drop the frame and raise no second event.
    int flag = m_initFlag.load();
    if (flag == sdpReady || flag == sdpFailed) {
        FLUMEN_LOG(logInfo, "[%p], already inited sdp, m_initFlag:%d\n", static_cast<void*>(this), flag);
        return 0;
    }
    CStreamSource::init_sdp();
    m_sdpMaker.init_live_range();
    bool videoFailed = false, audioFailed = false;
    if (m_videoEncodeInfo.valid) {
        if (init_video_sdp() < 0 || !m_sdpMaker.getSdpParser()) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init video sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
            videoFailed = true;
        } else {
            m_video.index = 0;
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            // The video was just added and the audio not yet, so the last medium is the video one;
            // init_audio_sdp must come later.
            const int last = parser->getMediaTotal() - 1;
            parser->addAttributeToMedia(last, "width", std::to_string(m_videoEncodeInfo.width).c_str());
            parser->addAttributeToMedia(last, "height", std::to_string(m_videoEncodeInfo.height).c_str());
        }
    } else {
        videoFailed = true;
    }
    if (m_audioEncodeInfo.valid && m_audioEncodeInfo.channelCount >= 1) {
        Corsa::CSdpParser* parser = nullptr;
        if (init_audio_sdp() < 0 || !(parser = m_sdpMaker.getSdpParser())) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init audio sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
            audioFailed = true;
        } else {
            for (int i = 0; i < parser->getMediaTotal(); ++i)
                if (parser->getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
                    m_audio.index = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
                    break;
                }
        }
    } else {
        audioFailed = true;
    }
    if (videoFailed && audioFailed) {
        m_initFlag = sdpFailed;
        return -1;
    }
    m_initFlag = sdpReady;
    return 1;
}

void CHlsLiveStreamSource::handle_frame(int, Corsa::CMediaFrame& in)
{
    int flag = m_initFlag.load();
    if (flag == sdpWaiting || flag == sdpFailed || m_stopped.load()) return;
    if (!in.valid()) {
        FLUMEN_LOG(logWarn, "[%p], maybe remote streamsource disconnect! m_initFlag:%d \n", static_cast<void*>(this),
                   flag);
        if (flag == sdpReady)
            raise(Corsa::streamEventInterException);
        else if (flag == sdpNone)
            raise(Corsa::streamEventInitSdpFailed);
        return;
    }
    Corsa::CMediaFrame frame = in;
    if (!frame.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], buf is NULL\n", static_cast<void*>(this));
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, "Ostrel::Flumen::CHlsLiveStreamSource::handle_frame"))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%#x, size=%d, pts=%llu, sequence=%d \n", static_cast<void*>(this),
                   static_cast<unsigned>(frame.getType()), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts()), frame.getSequence());
    const int type = frame.getType();
    if (flag == sdpReady && check_format(frame, false) == formatChanged) {
        bool passes = false;
        // With m_disconnect off, a changed format is let through only on a key frame, and only if
        // that shows H.264 or H.265 or cannot be parsed. In the other cases the frame is dropped
        // and the store hears of an exception.
        if (!m_disconnect && Corsa::FrameType::isKey(type)) {
            VideoFrameInfo info;
            if (CFrameInfoParser::parseVideoInfo(frame.getBuffer(), static_cast<int>(frame.size()), &info, nullptr) ==
                0) {
                passes = info.encodeType == Corsa::OXVideoEncode::h264 || info.encodeType == Corsa::OXVideoEncode::h265;
            } else {
                FLUMEN_LOG(logWarn, "[%p], parseVideoInfo fail\n", static_cast<void*>(this));
                passes = true;
            }
        }
        if (!passes) {
            raise(Corsa::streamEventInterException);
            FLUMEN_LOG(logWarn, "[%p], sdp change \n", static_cast<void*>(this));
            return;
        }
    }
    if (flag == sdpNone) {
        int r = init_sdp(frame);
        if (r < 0) {
            raise(Corsa::streamEventInitSdpFailed);
            return;
        }
        if (r == 0) return;
        std::string sdp;
        {
            // The text is copied under the lock and the event raised without it, since a receiver
            // may call start(), which takes m_mutex too.
            Fundus::CGuard guard(m_mutex);
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            if (parser) sdp = parser->getStream();
        }
        FLUMEN_LOG(logInfo, "[%p], sdp ready\n", static_cast<void*>(this));
        // Set before the event, because start() reads it.
        if (!Corsa::FrameType::isKey(type)) m_keyRequest = true;
        // The frame that completed the SDP is not used up: it goes on below, and reaches a
        // receiver that was set during this event if its medium is enabled.
        raise(Corsa::streamEventInitSdpSuccess, sdp);
    }
    int media = -1;
    if (type == 'A' && m_audio.enabled.load() > 0)
        media = m_audio.index;
    else if (Corsa::FrameType::isVideo(type) && m_video.enabled.load() > 0)
        media = m_video.index;
    if (media < 0) return;
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_frameProc;
    }
    // Audio waits here too, so that delivery begins with a key frame. Without enabled video the
    // gate is not used and audio flows at once.
    if (!m_firstKey && !proc.empty() && m_video.enabled.load() >= 1) {
        if (!Corsa::FrameType::isKey(type)) return;
        m_firstKey = true;
    }
    if (Corsa::FrameType::isKey(type)) {
        const uint64_t pts = frame.getPts();
        const uint32_t threshold = m_segDuration - 400u;
        // The 400 of slack lets a segment end at a key frame that comes slightly early. With
        // m_segDuration at 4000 the threshold is 3600: after a mark at pts 10000, a key frame at
        // 13600 is not marked, one at 14000 is. A m_lastMarkedPts of 0 stands for no mark yet.
        if (m_lastMarkedPts == 0 || pts - m_lastMarkedPts > threshold) {
            m_lastMarkedPts = pts;
            frame.setSlice(1, nullptr);
        }
    }
    if (!proc.empty()) proc(media, frame);
}

} // namespace Ostrel::Flumen
