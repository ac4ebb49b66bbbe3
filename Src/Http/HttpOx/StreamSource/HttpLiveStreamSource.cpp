/*
 * Connects a host's IHttpLiveStream component to the media session: it describes the stream as
 * SDP, passes frames on and lets several users share one host stream. init prepares the stream
 * modifier, then either leaves the SDP to the host's callback init_proc or builds it from the
 * codec data the host gives. start hands handle_event and handle_frame to the host, and valid
 * frames go from there to deliverFrame with their track. Counts per media tell the host only of
 * the first enable and the last disable. stop and the destructor both end in release, which does
 * its work once.
 */
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {

constexpr int trackAudio2 = SdpTrack::audio2;
// The two talk audio tracks match entries 0 and 1 of m_talkAudioInfo.tracks, in this order.
constexpr int trackTalkAudio1 = SdpTrack::backChannel;
constexpr int trackTalkAudio2 = SdpTrack::talkAudio;
constexpr int trackTalkVideo = SdpTrack::talkVideo;

// Used for the limit of three key frames after which handle_frame stops asking for trace text.
bool isKeyFrame(int type)
{
    return type == Corsa::FrameType::videoI || type == Corsa::FrameType::videoJ ||
           type == Corsa::FrameType::keyAlt1 || type == Corsa::FrameType::keyAlt4;
}

} // namespace

// The object has to live on the heap, because destroy deletes it.
Corsa::ILiveStreamSource* CHttpLiveStreamSource::create(const char* content)
{
    if (content == nullptr) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHttpLiveStreamSource(content);
}

CHttpLiveStreamSource::CHttpLiveStreamSource(const char* content) : CHttpOxFrameSource(content)
{
    for (auto& ref : m_mediaRefs) {
        ref.store(0);
    }
    // A failed creation shows only as an empty pointer here; init then answers -1.
    m_streamSourcePtr = Component::createComponentObject<IHttpLiveStream>(nullptr, Component::ClassID::local, m_content);
    FLUMEN_LOG(logInfo, "[%p], create CHttpLiveStreamSource, m_streamSourcePtr:%p, content: %s\n",
               static_cast<void*>(this), static_cast<void*>(m_streamSourcePtr.get()), m_content.c_str());
}

CHttpLiveStreamSource::~CHttpLiveStreamSource()
{
    // A source the media session never stopped still lets go of the host's
    // delivery, the configuration notice and the registry entry: nothing may
    // reach it once it is gone.
    release();
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpLiveStreamSource \n", static_cast<void*>(this));
}

// Works without an earlier stop, since the destructor calls release.
void CHttpLiveStreamSource::destroy() { delete this; }

// attachStreamModifier may succeed and leave m_modifier empty, hence the second test. A modifier
// is filed under m_content, where CHttpStreamSinkBase::create looks it up by source id to decrypt
// what the client sends.
int CHttpLiveStreamSource::init_stream_modifier()
{
    if (attachStreamModifier() < 0) {
        return -1;
    }
    if (m_modifier) {
        CStreamModifierHelper::instance().setDecodeInfo(m_content.c_str(), m_modifier.get(), m_modifier);
    }
    return 0;
}

// Ends in one of two ways. When initAsynSdp returns true, the SDP comes through init_proc and 0
// only means that it was asked for. When it returns false, the codec data is fetched and the SDP
// built before init returns.
int CHttpLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], CHttpLiveStreamSource::init failed, m_streamSourcePtr is NULL !\n",
                   static_cast<void*>(this));
        addErrInfo("get streamSourcePtr failed");
        return -1;
    }
    if (init_stream_modifier() < 0) {
        FLUMEN_LOG(logError, "[%p], init stream modify failed !\n", static_cast<void*>(this));
        addErrInfo("init streammodifier failed");
        return -1;
    }
    // Set before initAsynSdp, so that it is in place if the host calls init_proc straight away.
    m_eventProc = eventProc;
    if (m_streamSourcePtr->initAsynSdp(HttpOxSdpProc(&CHttpLiveStreamSource::init_proc, this))) {
        return 0;
    }
    if (!m_streamSourcePtr->getMediaEncode(m_videoEncodeInfo, m_audioEncodeInfo)) {
        FLUMEN_LOG(logError, "[%p], CHttpLiveStreamSource::init failed, getMediaEncode failed \n",
                   static_cast<void*>(this));
        addErrInfo("getMediaEncode failed");
        return -1;
    }
    // Talk is optional, so these results are not tested. A valid field of 0 later gives
    // placeholders for talk audio and no section for talk video.
    m_streamSourcePtr->getTalkAudioEncode(m_talkAudioInfo);
    m_streamSourcePtr->getTalkVideoEncode(m_talkVideoInfo);
    buildAndReportSdp();
    FLUMEN_LOG(logInfo, "[%p], CHttpLiveStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

// Video, audio and encryption decide the result. The assist, metadata and talk steps run without a
// test of what they return, so a talk codec that cannot be described does not fail the live
// stream.
int CHttpLiveStreamSource::initSdp()
{
    init_sdp();
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
    } else {
        // In RTSP this range starts at the present moment and has no end, which marks the stream
        // as live.
        parser->addAttributeToSession("range", "npt=now-");
    }
    if (m_videoEncodeInfo.valid != 0) {
        if (m_sdpMaker.init_video_sdp_ext(m_videoEncodeInfo, SdpParam()) < 0) {
            FLUMEN_LOG(logError, "[%p], init video sdp failed!\n", static_cast<void*>(this));
            addErrInfo("combine video sdp failed");
            return -1;
        }
    } else if (init_video_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init video sdp failed!\n", static_cast<void*>(this));
        addErrInfo("combine private video sdp failed");
        return -1;
    }
    if (init_audio_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init_audio_sdp failed \n", static_cast<void*>(this));
        addErrInfo("combine audio sdp failed");
        return -1;
    }
    init_assist_sdp();
    init_onvifmetadata_sdp();
    init_talk_audio_sdp();
    init_talk_video_sdp();
    return addEncryptSdp();
}

// Fills the place of video that the host does not describe: the track stays in the SDP, with
// "disable" as its codec name. addMediaAsynSdp uses it too, for a host SDP without a video track.
int CHttpLiveStreamSource::init_video_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        FLUMEN_LOG(logError, "[%p], sdpparser invalid \n", static_cast<void*>(this));
        return -1;
    }
    const int index = parser->addMedia("video", 0, 1, "RTP/AVP", "0", SdpTrack::video);
    if (index < 0) return -1;
    parser->addAttributeToMedia(index, "framerate", "0");
    parser->addAttributeToMedia(index, "rtpmap", "0 disable/90000");
    parser->addAttributeToMedia(index, "fmtp", "");
    parser->addAttributeToMedia(index, "recvonly", "");
    return 0;
}

int CHttpLiveStreamSource::init_audio_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        FLUMEN_LOG(logError, "[%p], sdpparser invalid \n", static_cast<void*>(this));
        return -1;
    }
    return addHttpOxAudioSections(*parser, m_audioEncodeInfo, "recvonly", this);
}

// Adds two audio sections, one per talk track. Without valid talk data both become placeholders,
// so the tracks stay present. An encoding and rate that httpOxAudioPayload turns down end the
// method with -1, and a section already added for entry 0 stays in the parser.
int CHttpLiveStreamSource::init_talk_audio_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        FLUMEN_LOG(logError, "[%p], sdpparser invalid \n", static_cast<void*>(this));
        return -1;
    }
    for (int entry = 0; entry < 2; ++entry) {
        const int track = entry == 0 ? trackTalkAudio1 : trackTalkAudio2;
        // The direction is told from the client's side: it sends on the first talk track and
        // receives on the second.
        const char* direction = entry == 0 ? "sendonly" : "recvonly";
        if (m_talkAudioInfo.valid == 0) {
            addHttpOxAudioPlaceholder(*parser, track, direction);
            continue;
        }
        const AudioTrackInfo& info = m_talkAudioInfo.tracks[entry];
        int payloadType = 0;
        const char* name = nullptr;
        if (!httpOxAudioPayload(static_cast<int>(info.encodeType), static_cast<int>(info.sampleRate), payloadType,
                                name)) {
            FLUMEN_LOG(logError, "[%p], audio config error, name:%p, freq:%d \n", static_cast<void*>(this),
                       static_cast<const void*>(name), static_cast<int>(info.sampleRate));
            return -1;
        }
        char payload[16];
        std::snprintf(payload, sizeof(payload), "%d", payloadType);
        const int index = parser->addMedia("audio", 0, 1, "RTP/AVP", payload, track);
        if (index < 0) return -1;
        char text[256];
        // Payload type 8, name PCMA and rate 8000 give "8 PCMA/8000".
        std::snprintf(text, sizeof(text), "%s %s/%d", payload, name, static_cast<int>(info.sampleRate));
        parser->addAttributeToMedia(index, "rtpmap", text);
        // The direction is the attribute's name here, so its value is empty.
        parser->addAttributeToMedia(index, direction, "");
    }
    return 0;
}

int CHttpLiveStreamSource::init_talk_video_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        FLUMEN_LOG(logError, "[%p], sdpparser invalid \n", static_cast<void*>(this));
        return -1;
    }
    // Unlike talk audio, missing talk video gets no placeholder and counts as success.
    if (m_talkVideoInfo.valid == 0) {
        return 0;
    }
    // An encoding not listed in the switch keeps these values, so its section is still added and
    // reads "0 disable/90000".
    const char* payload = "0";
    const char* name = "disable";
    switch (m_talkVideoInfo.encodeType) {
    case Corsa::OXVideoEncode::h264:
    case Corsa::OXVideoEncode::h264Alt: payload = "96"; name = "H264"; break;
    case Corsa::OXVideoEncode::h265: payload = "98"; name = "H265"; break;
    case Corsa::OXVideoEncode::jpeg: payload = "26"; name = "JPEG"; break;
    default: break;
    }
    const int index = parser->addMedia("video", 0, 1, "RTP/AVP", payload, trackTalkVideo);
    if (index < 0) return -1;
    char text[128];
    // H.264 gives "96 H264/90000", where 90000 is the usual RTP clock rate for video. 96 and 98
    // are dynamic payload types that get their meaning from this line, while 26 is the fixed
    // number for JPEG.
    std::snprintf(text, sizeof(text), "%s %s/%u", payload, name, 90000u);
    parser->addAttributeToMedia(index, "rtpmap", text);
    // A width of 1280 and a height of 720 give "1280,720".
    std::snprintf(text, sizeof(text), "%d,%d", static_cast<int>(m_talkVideoInfo.width),
                  static_cast<int>(m_talkVideoInfo.height));
    parser->addAttributeToMedia(index, "x-dimensions", text);
    parser->addAttributeToMedia(index, "sendonly", "");
    return 0;
}

// The host's answer to initAsynSdp. A failure is kept in m_initFlag as well as sent as an event,
// with the host's text when there is one. Otherwise the outcome of addMediaAsynSdp goes into
// reportHostSdp, and the record it returns travels with the ready event.
void CHttpLiveStreamSource::init_proc(bool ok, const char* sdp)
{
    if (!ok || sdp == nullptr) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
        addErrInfo("app init sdp failed");
        m_initFlag = sdpFailed;
        sendEvent(Corsa::streamEventInitSdpFailed, httpOxEvent(0, sdp != nullptr ? sdp : ""));
        return;
    }
    const Corsa::TransformatParameter record = reportHostSdp(addMediaAsynSdp(sdp) >= 0, sdp);
    sendEvent(Corsa::streamEventSourceReady, record);
}

// Takes the host's SDP as the base and adds the tracks it lacks. The text is parsed twice: probe
// keeps the host's own list of media, while parser receives the extra sections. Parsing probe
// first also turns bad text away before the parser of m_sdpMaker is touched.
int CHttpLiveStreamSource::addMediaAsynSdp(const char* sdp)
{
    Corsa::CSdpParser probe;
    if (probe.attach(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], sdp parser attach faild!\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        FLUMEN_LOG(logError, "[%p], sdpparser invalid:%p\n", static_cast<void*>(this), static_cast<void*>(parser));
        return -1;
    }
    if (parser->attach(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], sdpparser invalid:%p\n", static_cast<void*>(this), static_cast<void*>(parser));
        return -1;
    }
    bool present[7] = {};
    for (int i = 0; i < probe.getMediaTotal(); ++i) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(probe.getMediaURLByIndex(i));
        // Ids outside 0 to 6 are passed over, which also keeps the write inside the array.
        if (track >= 0 && track < 7) {
            present[track] = true;
        }
    }
    // If the host's SDP has tracks 0 and 1, the loop skips these two and handles 2 to 6.
    for (int track = 0; track < 7; ++track) {
        if (present[track]) continue;
        switch (track) {
        case SdpTrack::video: init_video_sdp(); break;
        case SdpTrack::assist: init_assist_sdp(); break;
        case SdpTrack::onvifMetadata: init_onvifmetadata_sdp(); break;
        default: addHttpOxAudioPlaceholder(*parser, track, track == trackTalkAudio1 ? "sendonly" : "recvonly"); break;
        }
    }
    return 0;
}

// The first successful call starts the host. Later calls find m_hostStarted set, leave the running
// stream as it is and answer 0, whatever setIFrame and resume return.
int CHttpLiveStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (!startable(frameProc, !m_streamSourcePtr.empty())) {
        return -1;
    }
    bool started = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        started = m_hostStarted;
        // The first proc is kept; a later start does not replace it.
        if (m_frameProc.empty()) {
            m_frameProc = frameProc;
        }
    }
    if (started) {
        setIFrame();
        resume();
        return 0;
    }
    // Set before the host starts, so that events sent during the start have a receiver.
    // m_stateMutex is free during both host calls, so a host that delivers frames from inside
    // start does not meet a lock this thread holds.
    m_streamSourcePtr->setEventProc(HttpOxEventProc(&CHttpLiveStreamSource::handle_event, this));
    FLUMEN_LOG(logInfo, "[%p], CHttpLiveStreamSource::start begin \n", static_cast<void*>(this));
    if (!m_streamSourcePtr->start(HttpOxFrameProc(&CHttpLiveStreamSource::handle_frame, this))) {
        // Not remembered as started: the next start asks the host again.
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr->start failed \n", static_cast<void*>(this));
        addErrInfo("IHttpLiveStreamPtr start failed");
        return -1;
    }
    {
        // release reads this flag to decide whether the host has to be stopped.
        Fundus::CGuard guard(m_stateMutex);
        m_hostStarted = true;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpLiveStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

// An invalid frame is no media but a sign that the host's state has changed. getStreamState then
// tells which: false means the host is lost, a state other than 0 that the stream is over, and 0
// that it is counting down. A valid frame gets its track and is delivered.
void CHttpLiveStreamSource::handle_frame(int trackId, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        if (m_streamSourcePtr.empty()) return;
        int state = 0;
        if (!m_streamSourcePtr->getStreamState(state)) {
            reportHostLost();
        } else if (state != 0) {
            FLUMEN_LOG(logInfo, "[%p], live streamSource play completed\n", static_cast<void*>(this));
            addErrInfo("live streamSource play completed");
            sendEvent(Corsa::streamEventLiveOver, httpOxEvent());
        } else {
            FLUMEN_LOG(logInfo, "[%p], live streamSource play countdown\n", static_cast<void*>(this));
            addErrInfo("live streamSource play countdown");
            Json::Value info;
            m_streamSourcePtr->getStreamInfo(0, info);
            Corsa::TransformatParameter record = httpOxEvent();
            // A missing or non-integer time counts as 0, and the event is sent all the same.
            if (info.isObject() && info["LiveOverCountdownTime"].isInt()) {
                record.d = info["LiveOverCountdownTime"].asInt();
            } else {
                record.d = 0;
            }
            sendEvent(Corsa::streamEventSleepCountdown, record);
        }
        return;
    }
    int track = 0;
    if (!acceptHostFrame(frame, 1, track, "trackID", trackId, __FILE__, __PRETTY_FUNCTION__)) {
        return;
    }
    const int type = frame.getType();
    const bool video = Corsa::FrameType::isVideo(type);
    // The frame type says audio but not which audio track, so the host's id has to tell these two
    // apart from the first audio.
    if (type == Corsa::FrameType::audio && (trackId == trackAudio2 || trackId == trackTalkAudio2)) {
        // The second audio and the talk audio keep the host's track.
        track = trackId;
    }
    // Each video frame asks the host for trace text until some is found or three key frames have
    // been counted. The count rises after the question, so the third key frame still asks and the
    // frame after it does not. The limit keeps a host without trace text from being asked for as
    // long as the stream runs.
    if (video && !m_traceSent && m_keyFrames < 3 && !m_streamSourcePtr.empty()) {
        std::string text;
        m_streamSourcePtr->getTraceInfo(text);
        if (!text.empty()) {
            m_traceSent = true;
            sendEvent(Corsa::streamEventTrace, httpOxEvent(0, text));
        }
        if (isKeyFrame(type)) {
            ++m_keyFrames;
        }
    }
    deliverFrame(track, frame);
}

// Fetches the codec data again before the SDP is rebuilt. When getMediaEncode fails, the rebuild
// is skipped.
void CHttpLiveStreamSource::updateSdp()
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr is NULL !\n", static_cast<void*>(this));
        return;
    }
    m_streamSourcePtr->getTalkAudioEncode(m_talkAudioInfo);
    if (!m_streamSourcePtr->getMediaEncode(m_videoEncodeInfo, m_audioEncodeInfo)) {
        return;
    }
    rebuildMarkedSdp();
}

// Turns the host's events into stream events. Kinds other than these two are ignored, and so is a
// disconnect without a text in errstring.
void CHttpLiveStreamSource::handle_event(int event, const Json::Value& info)
{
    if (event == HttpOxLiveEvent::countdown) {
        Corsa::TransformatParameter record = httpOxEvent();
        // isObject comes first because looking up a member by name is an error in jsoncpp on a
        // value such as a number or an array. A LiveOverCountdownTime of 30 gives 30; a missing or
        // non-integer one gives 0.
        record.d = info.isObject() && info["LiveOverCountdownTime"].isInt() ? info["LiveOverCountdownTime"].asInt() : 0;
        sendEvent(Corsa::streamEventSleepCountdown, record);
    } else if (event == HttpOxLiveEvent::disconnect) {
        if (info.isObject() && info["errstring"].isString() && !info["errstring"].asString().empty()) {
            sendEvent(Corsa::streamEventDisconnect, httpOxEvent(0, info["errstring"].asString()));
        }
    }
}

// Changes the count only; telling the host is left to enableOneMedia. The answer is the new count,
// or -1 for a bad index.
long CHttpLiveStreamSource::AddRef(int mediaIndex)
{
    // The cast turns a negative index into a very large number, so one comparison rejects both
    // ends of the range.
    if (static_cast<unsigned>(mediaIndex) >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], AddRef mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    const long count = ++m_mediaRefs[mediaIndex];
    FLUMEN_LOG(logDebug, "[%p], AddRef url:%s, mediaIndex is %d, refcnt=%ld.\n", static_cast<void*>(this),
               m_content.c_str(), mediaIndex, count);
    return count;
}

// The caller must make sure that the count is above 0, as disableOneMedia does, because no lower
// limit is applied here.
long CHttpLiveStreamSource::DelRef(int mediaIndex)
{
    if (static_cast<unsigned>(mediaIndex) >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], DelRef mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    const long count = --m_mediaRefs[mediaIndex];
    FLUMEN_LOG(logDebug, "[%p], DelRef url:%s, mediaIndex is %d, refcnt=%ld.\n", static_cast<void*>(this),
               m_content.c_str(), mediaIndex, count);
    return count;
}

// An answer of -1 means a bad index, not a count.
int CHttpLiveStreamSource::GetRef(int mediaIndex)
{
    if (static_cast<unsigned>(mediaIndex) >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], GetRef mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    return static_cast<int>(m_mediaRefs[mediaIndex].load());
}

// The host hears only of the step from 0 to 1. With two users of one media, the first enable calls
// the host and makes the count 1, and the second just makes it 2.
int CHttpLiveStreamSource::enableOneMedia(int mediaIndex)
{
    if (static_cast<unsigned>(mediaIndex) >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], enableOneMedia mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    // The test of the count and the AddRef below must be one step, or two first users could both
    // see 0 and both enable the host. Each index has its own mutex, so different media do not wait
    // for each other.
    Fundus::CGuard guard(m_mediaMutex[mediaIndex]);
    if (!m_streamSourcePtr.empty() && GetRef(mediaIndex) == 0) {
        m_streamSourcePtr->enableOneMedia(mediaIndex, 0);
        FLUMEN_LOG(logInfo, "[%p], enableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this),
                   m_content.c_str(), mediaIndex);
    }
    // Counted even without a host component, so that the matching disable finds a count to take
    // back.
    AddRef(mediaIndex);
    return 0;
}

int CHttpLiveStreamSource::disableOneMedia(int mediaIndex)
{
    if (static_cast<unsigned>(mediaIndex) >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], disableOneMedia mediaIndex:%d invalid.\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    Fundus::CGuard guard(m_mediaMutex[mediaIndex]);
    const int count = GetRef(mediaIndex);
    if (count <= 0) {
        // A disable without its enable would push the count below 0, and the
        // next enable would then never reach the host.
        FLUMEN_LOG(logWarn, "[%p], disableOneMedia url:%s, mediaIndex %d is not enabled, ignored.\n",
                   static_cast<void*>(this), m_content.c_str(), mediaIndex);
        return 0;
    }
    // The count still includes the caller, so 1 means that the last user is leaving. With two
    // users, the first disable goes from 2 to 1 without a host call.
    if (!m_streamSourcePtr.empty() && count == 1) {
        m_streamSourcePtr->disableOneMedia(mediaIndex, nullptr);
        FLUMEN_LOG(logInfo, "[%p], disableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this),
                   m_content.c_str(), mediaIndex);
    }
    DelRef(mediaIndex);
    return 0;
}

// Undoes start and init. m_released is tested and set under the mutex, so a stop followed by the
// destructor, or two stops at once, do the work one time. The mutex is let go before the host is
// called.
void CHttpLiveStreamSource::release()
{
    bool hostStarted = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_released) {
            return;
        }
        m_released = true;
        hostStarted = m_hostStarted;
    }
    // A host that was not started, or whose start failed, has nothing to stop.
    if (!m_streamSourcePtr.empty() && hostStarted) {
        // Built from the same object and method as the proc given to start, so it names the same
        // delivery.
        m_streamSourcePtr->stop(HttpOxFrameProc(&CHttpLiveStreamSource::handle_frame, this));
    }
    // Takes back what init_stream_modifier set up: the notice is detached before the modifier
    // stops, and the entry under m_content is cleared last.
    if (m_modifier) {
        detachEncryptNotice("Local.PVEncrypt3");
        m_modifier->stop();
        CStreamModifierHelper::instance().clearDecodeInfo(m_content.c_str(), m_modifier.get());
    }
}

// Answers 0 on a repeated call too, when release returns at once.
int CHttpLiveStreamSource::stop()
{
    logStop("CHttpLiveStreamSource");
    release();
    return 0;
}

// Without a host component this does nothing and still answers 0; -1 means that the host turned
// the request down.
int CHttpLiveStreamSource::setIFrame()
{
    if (!m_streamSourcePtr.empty()) {
        if (!m_streamSourcePtr->setIFrame()) {
            FLUMEN_LOG(logError, "[%p], setIFrame failed \n", static_cast<void*>(this));
            return -1;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpLiveStreamSource::setIFrame \n", static_cast<void*>(this));
    return 0;
}

// Follows the same rule as setIFrame: a missing host counts as success, a refusal as -1.
int CHttpLiveStreamSource::resume()
{
    if (!m_streamSourcePtr.empty()) {
        if (!m_streamSourcePtr->resume()) {
            FLUMEN_LOG(logWarn, "[%p], resume failed \n", static_cast<void*>(this));
            return -1;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpLiveStreamSource::resume \n", static_cast<void*>(this));
    return 0;
}

// The control value goes to the host as it is, and the host's result comes back unchanged.
int CHttpLiveStreamSource::streamControl(const Json::Value& control)
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logWarn, "[%p], invalid m_streamSourcePtr\n", static_cast<void*>(this));
        return -1;
    }
    return m_streamSourcePtr->streamControl(control);
}

// Only optionHostValue reaches the host, under the host interface's own number. Other options
// answer 0 although nothing was set, so 0 does not show that an option took effect.
int CHttpLiveStreamSource::setOption(int option, const void* value, uint32_t length)
{
    if (m_streamSourcePtr.empty()) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr is NULL !\n", static_cast<void*>(this));
        return -1;
    }
    if (value == nullptr || length == 0) {
        FLUMEN_LOG(logError, "[%p], invalid args\n", static_cast<void*>(this));
        return -1;
    }
    if (option == optionHostValue) {
        return m_streamSourcePtr->setOption(IHttpLiveStream::optSourceValue, value, length);
    }
    return 0;
}

// The failing steps above note their reasons with addErrInfo; a caller asks for the report here.
// The second argument is ignored.
int CHttpLiveStreamSource::getErrinfo(std::string& text, void*)
{
    text = errorReport();
    return 0;
}

} // namespace Ostrel::Flumen
