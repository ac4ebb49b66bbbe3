// The media side of an RTMP server session: the media session of a play
// over the live or playback source, the start-of-stream signalling, seek
// and end-of-file messages, and a publish into the host's sink.
#include "Rtmp/Server/RtmpSvrSession.h"

#include "Corsa/DebugPoint.h"
#include "Flv/FlvCodes.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/StreamSource/RtmpLiveStreamSource.h"
#include "Rtmp/StreamSource/RtmpVodStreamSource.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/TransformatFactory.h"
#include "Tessel/Sock.h"
#include "Util/LogRedact.h"
#include "Util/PendingIntake.h"

#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Video and audio ids of the FLV sequence-header builder.
inline constexpr uint8_t flvVideoH264 = Corsa::OXVideoEncode::h264;
inline constexpr uint8_t flvVideoH265 = Corsa::OXVideoEncode::h265;
// FLV sound format of AAC: announced in "onMetaData".
inline constexpr int32_t flvAudioAac = FlvSoundFormat::aac;

inline constexpr int sockTypeTcp = Tessel::CSock::SOCK_TYPE_TCP;
inline constexpr double completeBytes = 3400.0;

// Free function whose address configTrack puts into the send or receive proc of a track, so both
// directions get their converter from the same factory.
Corsa::ITransformat* makeTransformat(int src, int dst) { return CTransformatFactory::createTransformat(src, dst); }

// Configures one track of a media session. Each track takes a pair of channels: track 0 gets 0 and
// 1, track 1 gets 2 and 3. The callers rely on this when they add interleave channels 0 and 2, the
// first of each pair, so a change to the formula must be made there too.
int configTrack(Corsa::CMediaSession* session, int track, int direction, int form, uint32_t packet,
                const std::string& sdp = std::string())
{
    Corsa::MediaConfigInfoRequest req;
    req.track = track;
    req.direction = direction;
    req.ch1 = track * 2;
    req.ch2 = track * 2 + 1;
    req.packetForm = form;
    req.maxPacket = static_cast<int32_t>(packet);
    // One converter proc is set, the one for the direction in use; the other keeps its default.
    if (direction == Corsa::MediaConfigInfoRequest::directionSend)
        req.sendTransformat = Corsa::TransformatCreateProc(&makeTransformat);
    else
        req.recvTransformat = Corsa::TransformatCreateProc(&makeTransformat);
    // The converter takes the stream's codecs (sample rate, parameter sets) from it.
    req.sdp.text = sdp;
    req.statistics = 0;
    Corsa::MediaConfigInfoResponse resp;
    // The response stays local to this function, so callers learn the outcome from the return code
    // alone.
    resp.value1 = -1;
    resp.value2 = -1;
    return session->configMedia(req, resp);
}

// The "npt=0-X" end of a description's range, 0 when it has none.
double rangeEnd(const Corsa::CSdpParser& sdp)
{
    // For "npt=0-125.5" the dash is at index 5 and the text after it gives 125.5. An open range
    // such as "npt=0-" leaves nothing to convert and strtod returns 0, the same result as a
    // missing attribute.
    const std::string range = sdp.getSessionAttribute("range");
    const size_t dash = range.find('-');
    if (range.rfind("npt=", 0) != 0 || dash == std::string::npos) return 0.0;
    return std::strtod(range.c_str() + dash + 1, nullptr);
}

} // namespace

// Opens the source of a play and returns 0 or -1. An existing media session is reused. The
// description may arrive through onSdpEvent while createMedia is still running, so what attachSdp
// reads, such as m_urlType, the transport channel and the stream name, must be in place before
// this is called.
int CRtmpSvrSession::create_stream(const std::string& name, int urlType)
{
    if (!m_stream.media_session) {
        m_stream.media_session = Corsa::CMediaSession::create(this);
        if (!m_stream.media_session) {
            FLUMEN_LOG(logError, "[%p], create media failed\n", static_cast<void*>(this));
            return -1;
        }
    }
    Corsa::MediaCreateInfoRequest create;
    create.kind = Corsa::MediaCreateInfoRequest::kindSend;
    create.flag = 0;
    create.urlType = urlType;
    // Borrowed pointer into name, which stays valid for the whole createMedia call below.
    create.content = name.c_str();
    // The url type decides which source proc the engine gets. Any type other than live or playback
    // is refused here, before createMedia is reached.
    if (urlType == RtmpUrlType::live) {
        create.liveCreate = Corsa::LiveSourceCreateProc(&CRtmpLiveStreamSource::create);
    } else if (urlType == RtmpUrlType::playback) {
        create.vodCreate = Corsa::VodSourceCreateProc(&CRtmpVodStreamSource::create);
    } else {
        FLUMEN_LOG(logError, "[%p], unknown stream type streamname:%s \n", static_cast<void*>(this),
                   redactUrlForLog(name).c_str());
        return -1;
    }
    create.standardPacking = 1;
    create.flag2 = 1;
    // A live play starts with the GOP under way (the engine holds it for the
    // channel's plays), not at the channel's next key frame. Set before the
    // source comes: a warm channel's source is described inside createMedia.
    const uint8_t gop = 1;
    if (urlType == RtmpUrlType::live) m_stream.media_session->setOption(Corsa::mediaConfigGopCache, &gop, 1);
    if (m_stream.media_session->createMedia(create) < 0) {
        FLUMEN_LOG(logInfo, "[%p], create media [%s] failed\n", static_cast<void*>(this), redactUrlForLog(name).c_str());
        return -1;
    }
    uint8_t on = 1;
    // Flow reports can be switched on by the configuration or, further down, by the observer's
    // subscription. Either one is enough to make the engine produce them.
    if (m_config.flowStat.live || m_config.flowStat.playback)
        m_stream.media_session->setOption(Corsa::mediaConfigFlowReport, &on, 1);
    // The subscription is optional: without an observer, or with one that declines, the stream has
    // still been created and the result is 0.
    if (!m_observer) return 0;
    IRtmpSvrSessionObserver::FlowSubscribe subscribe;
    subscribe.name = m_stream.streamName.c_str();
    if (!m_observer->flowSubscription(subscribe)) return 0;
    // Lets onOtherEvent pass flow reports on. Reports enabled by the configuration alone do not
    // set it.
    m_flowSubscribed = true;
    m_stream.media_session->setOption(Corsa::mediaConfigFlowReport, &on, 1);
    Corsa::FlowNotifyStrategy strategy;
    // Preset to no strategy, so an observer that leaves the structure untouched causes no strategy
    // option to be set.
    strategy.mode = Corsa::flowNoStrategy;
    strategy.value = 0;
    m_observer->getNotifyStrategy(strategy);
    if (strategy.mode != Corsa::flowNoStrategy)
        m_stream.media_session->setOption(Corsa::mediaConfigFlowStrategy, &strategy, sizeof strategy);
    return 0;
}

// Stops and destroys the media session. The pointer is cleared last, so a second call does
// nothing, and a later create_stream or create_sinkStream makes a new session instead of using the
// destroyed one.
void CRtmpSvrSession::release_media_session()
{
    if (!m_stream.media_session) return;
    Corsa::MediaStopInfoRequest stop;
    // Track -1 addresses the session as a whole instead of track 0 or 1.
    stop.track = -1;
    m_stream.media_session->stopMedia(stop);
    Corsa::CMediaSession::destroy(m_stream.media_session);
    m_stream.media_session = nullptr;
}

// Common exit for a failed stream event: refuses the play where that still makes sense, then asks
// for the close. It returns -1 on every path so that onSdpEvent can return its result directly.
int CRtmpSvrSession::failSdpEvent(int type)
{
    FLUMEN_LOG(logWarn, "[%p], onSdpEvent fail, event type:%d \n", static_cast<void*>(this), type);
    // The player waits for its start series or more media: it is told why
    // instead of meeting a bare close. A failed end-of-recording series was
    // a failed send, after which nothing more would reach it.
    const int urlType = m_urlType.load();
    // The exchange comes last in the condition, so the flag is set only when a refusal is really
    // sent. It also limits the session to one refusal, since failPublish tests the same flag.
    if (type != Corsa::streamEventFilePlayComplete &&
        (urlType == RtmpUrlType::live || urlType == RtmpUrlType::playback) && !m_streamRefused.exchange(true))
        sendRefusal(m_stream.audioChannel, m_stream.streamId, 0.0, RtmpRefusal::playFailed,
                    "the stream cannot be played");
    requestClose();
    return -1;
}

// Marks the session for closing and wakes the manager; the session is not torn down here. Without
// a manager the call has no effect.
void CRtmpSvrSession::requestClose()
{
    if (!m_manager) return;
    bool requested = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        // A destroyed session must not go back to closeRequested. The result is kept in a local so
        // that the manager is signalled after the state lock is released, which keeps its code
        // from running under m_stateMutex.
        if (m_state != RtmpSessionState::destroyed) {
            m_state = RtmpSessionState::closeRequested;
            requested = true;
        }
    }
    if (requested) m_manager->signalCloseSession();
}

// Entry point for the engine's stream events. A successful description leads to attachSdp, the end
// of a recording to signal_stream_completed, and a ready source needs no action because the start
// waits for the description. Other types count as failures and end in failSdpEvent.
int CRtmpSvrSession::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    if (type == Corsa::streamEventFilePlayComplete) {
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventFilePlayComplete \n", static_cast<void*>(this));
        return signal_stream_completed() == 0 ? 0 : failSdpEvent(type);
    }
    if (type == Corsa::streamEventSourceReady) return 0;
    if (type != Corsa::streamEventInitSdpSuccess) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent event type:%d \n", static_cast<void*>(this), type);
        return failSdpEvent(type);
    }
    // attachSdp uses the description, the channel and the media session without testing them
    // again, so this check is its precondition.
    if (!param || !m_trans_channel || !m_stream.media_session) {
        FLUMEN_LOG(logError, "[%p], args data:%p invalid \n", static_cast<void*>(this), static_cast<const void*>(param));
        return failSdpEvent(type);
    }
    {
        Fundus::CGuard guard(m_stream.mutex);
        // The first description claims the attach and a repeated one returns success without
        // sending the start series twice. The test and the set share one lock, so two concurrent
        // events cannot both pass. The lock ends with this block and is not held during the long
        // attach.
        if (m_stream.attached) return 0;
        m_stream.attached = true;
    }
    return attachSdp(*param) == 0 ? 0 : failSdpEvent(type);
}

// Turns a description into a running play: transport, adapter, tracks, parameter sets, playMedia,
// start messages, and then the media flow. Later steps use values stored by earlier ones, so the
// order matters. A return of -1 makes onSdpEvent refuse the play and request the close.
int CRtmpSvrSession::attachSdp(const Corsa::TransformatParameterEx& param)
{
    Corsa::CSdpParser sdp;
    if (sdp.attach(param.text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                   redactForLog(param.text).c_str());
        return -1;
    }
    const int urlType = m_urlType.load();
    // The stored pointer also marks the transport as set up, so the strategy is installed and the
    // channel handed to the media session just once.
    if (!m_transportStragegy) {
        auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
        if (!strategy) {
            FLUMEN_LOG(logError, "[%p], m_transportStragegy is NULL\n", static_cast<void*>(this));
            return -1;
        }
        Corsa::TransportInitInfo init;
        init.a = 0;
        init.adaptive = 0;
        init.mode = Corsa::sendModeQueued;
        init.sendStrategy.optionStrategy = Corsa::sendOptionStandard;
        init.sendStrategy.policy = 0;
        init.sendStrategy.maxQueueDelay = 0;
        init.sendStrategy.maxDataLength = 8192;
        // TCP sessions use the stream transport class; other socket types are mapped by
        // getTransType.
        init.transportClass = m_sockType == sockTypeTcp ? Corsa::transportClassStream : getTransType(m_sockType);
        strategy->init(init);
        strategy->setAlgorithm(0);
        m_transportStragegy = strategy;
        // The channel owns the strategy from here on.
        m_trans_channel->setTransStrategyProcessor(strategy);
        m_stream.media_session->setTransport(m_trans_channel);
    }
    // Only live plays get an adapter. The channel and the media session share one instance through
    // the same shared pointer, and m_media_adapter merely records that this has been done.
    if (!m_media_adapter && urlType == RtmpUrlType::live) {
        Corsa::IMediaAdapter* adapter =
            CMediaAdapterFactory::instance().createMediaAdapter("rtmp://", CMediaAdapterFactory::typeProtocol);
        if (!adapter) {
            FLUMEN_LOG(logError, "[%p], createMediaAdapter fail\n", static_cast<void*>(this));
            return -1;
        }
        const Memory::TSharedPtr<Corsa::IMediaAdapter> shared = CMediaAdapterFactory::share(adapter);
        m_trans_channel->setMediaAdapter(shared);
        m_stream.media_session->setMediaAdapter(shared);
        m_media_adapter = true;
    }
    if (urlType != RtmpUrlType::live && urlType != RtmpUrlType::playback) {
        FLUMEN_LOG(logError, "[%p], urltype:%d invalid\n", static_cast<void*>(this), urlType);
        return -1;
    }
    // Must be set before the tracks are configured, because configTrack receives it as the maximum
    // packet size. signal_attached_to_stream later announces the same value to the player.
    m_stream.chunkSize = playChunkSize;
    const Corsa::CSdpHelper helper(sdp);
    int videoIndex = -1;
    const int videoType = sdp.getVideoSubType(videoIndex);
    // Video is mandatory: a description without H.264 or H.265 fails the play, whereas missing AAC
    // audio further down is accepted.
    if (videoType == Corsa::sdpVideoH264 || videoType == Corsa::sdpVideoH265) {
        m_trans_channel->addInterleaveChannel(0);
        configTrack(m_stream.media_session, 0, Corsa::MediaConfigInfoRequest::directionSend, Corsa::formRtmp,
                    m_stream.chunkSize, param.text);
        // This scratch buffer ends with the block, so the parameter sets are copied into
        // m_paramSets before anything keeps a pointer to them.
        uint8_t work[1024];
        if (videoType == Corsa::sdpVideoH264) {
            Corsa::H264KeyInfo info;
            if (helper.parseH264Sdp(work, sizeof work, info) < 1) {
                FLUMEN_LOG(logError, "[%p], parserH264Sdp failed\n", static_cast<void*>(this));
                return -1;
            }
            // Both sets must be present, and each must be between 1 and paramSetCapacity bytes
            // long, before their lengths are used as copy ranges.
            if (!info.sps || !info.pps || info.sps_len < 1 || info.pps_len < 1 ||
                info.sps_len > static_cast<int>(paramSetCapacity) || info.pps_len > static_cast<int>(paramSetCapacity)) {
                FLUMEN_LOG(logError,
                           "[%p], m_h264info.sps: %p, m_h264.sps_len: %d, m_h264info.pps: %p, m_h264.pps_len: %d "
                           "invalid\n",
                           static_cast<void*>(this), static_cast<const void*>(info.sps), info.sps_len,
                           static_cast<const void*>(info.pps), info.pps_len);
                return -1;
            }
            // The sets are stored back to back in one vector. With an SPS of 20 bytes and a PPS of
            // 4, the SPS starts at offset 0 and the PPS at 20.
            m_paramSets.assign(info.sps, info.sps + info.sps_len);
            m_paramSets.insert(m_paramSets.end(), info.pps, info.pps + info.pps_len);
            // The pointers are taken after the last insert, since growing the vector may move its
            // storage. Any later change to m_paramSets would leave them dangling unless they are
            // set again.
            m_h264info = {m_paramSets.data(), info.sps_len, m_paramSets.data() + info.sps_len, info.pps_len};
            // Clearing the other codec matters: sendStreamHeaders picks H.265 when vps_len is
            // above zero, and parameterSetsReady accepts either structure.
            m_h265info = {};
        } else {
            Corsa::H265KeyInfo info;
            if (helper.parseH265Sdp(work, sizeof work, info) < 1) {
                FLUMEN_LOG(logError, "[%p], parserH265Sdp failed\n", static_cast<void*>(this));
                return -1;
            }
            const int cap = static_cast<int>(paramSetCapacity);
            if (!info.sps || !info.pps || !info.vps || info.sps_len < 1 || info.pps_len < 1 || info.vps_len < 1 ||
                info.sps_len > cap || info.pps_len > cap || info.vps_len > cap) {
                FLUMEN_LOG(logError, "[%p], h265 sps: %p/%d, pps: %p/%d, vps: %p/%d invalid\n",
                           static_cast<void*>(this), static_cast<const void*>(info.sps), info.sps_len,
                           static_cast<const void*>(info.pps), info.pps_len, static_cast<const void*>(info.vps),
                           info.vps_len);
                return -1;
            }
            // Stored in the order SPS, PPS, VPS. Lengths of 40, 8 and 24 give offsets 0, 40 and
            // 48, and the pointers below must follow the same order.
            m_paramSets.assign(info.sps, info.sps + info.sps_len);
            m_paramSets.insert(m_paramSets.end(), info.pps, info.pps + info.pps_len);
            m_paramSets.insert(m_paramSets.end(), info.vps, info.vps + info.vps_len);
            m_h265info.sps = m_paramSets.data();
            m_h265info.sps_len = info.sps_len;
            m_h265info.pps = m_paramSets.data() + info.sps_len;
            m_h265info.pps_len = info.pps_len;
            m_h265info.vps = m_paramSets.data() + info.sps_len + info.pps_len;
            m_h265info.vps_len = info.vps_len;
            m_h264info = {};
        }
        const std::string width = sdp.getMediaAttrByIndex(videoIndex, "width");
        const std::string height = sdp.getMediaAttrByIndex(videoIndex, "height");
        // The size is optional and taken only as a pair. Text that is not a number converts to 0,
        // and sendStreamHeaders leaves the size out of the metadata when either value is 0.
        if (!width.empty() && !height.empty()) {
            m_width = static_cast<uint32_t>(std::strtoul(width.c_str(), nullptr, 10));
            m_height = static_cast<uint32_t>(std::strtoul(height.c_str(), nullptr, 10));
            FLUMEN_LOG(logInfo, "[%p], sdp width:%u, height:%u \n", static_cast<void*>(this), m_width, m_height);
        }
    } else {
        FLUMEN_LOG(logError, "[%p], video type not h264 or H265,unsupport\n", static_cast<void*>(this));
        return -1;
    }
    int audioIndex = -1;
    // AAC is the one audio type set up here. With any other, or with none, m_audioSample is not
    // touched, and its value decides which audio messages sendStreamHeaders sends.
    if (sdp.getAudioSubType(audioIndex) == Corsa::sdpAudioAac) {
        // Channel 2 is the first of the pair that configTrack derives for track 1.
        m_trans_channel->addInterleaveChannel(2);
        configTrack(m_stream.media_session, 1, Corsa::MediaConfigInfoRequest::directionSend, Corsa::formRtmp,
                    m_stream.chunkSize, param.text);
        m_audioSample = static_cast<uint32_t>(helper.getSample(audioIndex));
    }
    Corsa::MediaPlayInfoRequest play;
    play.track = -1;
    play.speed = 1.0f;
    play.rangeType = Corsa::rangeNpt;
    play.rangeNpt.start = 0.0;
    play.rangeNpt.end = 0.0;
    Corsa::MediaPlayInfoResponse reply;
    // Preset to zero so that a reply the engine leaves unfilled reads as a duration of 0, which
    // leads to the fallback below.
    reply.range.value.npt.start = 0.0;
    reply.range.value.npt.end = 0.0;
    if (m_stream.media_session->playMedia(play, reply) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    // The text is kept in the session as well, and the update is built from that copy.
    m_sdpText = param.text;
    Corsa::TransformatParameterEx update;
    update.text = m_sdpText;
    update.d = 0;
    m_stream.media_session->updateMedia(update);
    if (urlType == RtmpUrlType::playback) {
        // If the engine returns 0 to 0, the difference is 0 and a description with "npt=0-90" then
        // supplies 90. A negative difference fails the play. The result goes into the metadata and
        // into the play-complete message.
        m_duration = reply.range.value.npt.end - reply.range.value.npt.start;
        if (m_duration < 0) {
            FLUMEN_LOG(logError, "[%p], duration:%lf is invalid \n", static_cast<void*>(this), m_duration);
            return -1;
        }
        // The engine echoes the asked range; the recording's own length is
        // in its description.
        if (m_duration == 0.0) m_duration = rangeEnd(sdp);
    }
    // The start messages and codec headers must go out before startStreaming, because the player
    // needs the parameter sets before it can decode the first frames.
    if (signal_attached_to_stream(m_stream.streamId) < 0) {
        FLUMEN_LOG(logError, "[%p], signal_attached_to_stream failed \n", static_cast<void*>(this));
        return -1;
    }
    m_stream.media_session->startStreaming(Corsa::MediaFrameProc());
    FLUMEN_LOG(logInfo, "[%p], init sdp success, audiosample:%u duration:%lf \n", static_cast<void*>(this),
               m_audioSample, m_duration);
    return 0;
}

// Tells whether one codec has its full collection: SPS and PPS for H.264, or SPS, PPS and VPS for
// H.265. sendStreamHeaders calls it first, so that no header is built from empty sets.
bool CRtmpSvrSession::parameterSetsReady()
{
    if ((m_h264info.pps_len > 0 && m_h264info.sps_len > 0) ||
        (m_h265info.pps_len > 0 && m_h265info.sps_len > 0 && m_h265info.vps_len > 0))
        return true;
    FLUMEN_LOG(logError,
               "[%p], m_h264info.pps_len = %d m_h264info.sps_len = %d m_h265info.pps_len = %d m_h265info.sps_len = %d "
               "m_h265info.vps_len = %d error \n",
               static_cast<void*>(this), m_h264info.pps_len, m_h264info.sps_len, m_h265info.pps_len,
               m_h265info.sps_len, m_h265info.vps_len);
    return false;
}

// Checks that the reply buffer was allocated and empties it, so that the first builder starts at
// length 0.
bool CRtmpSvrSession::prepareReplyFrame(Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return false;
    }
    frame.resize(0);
    return true;
}

// Sends one message that a builder has just written into frame. Callers put the builder call in
// the argument list, so it has already run when this body starts, and built is its result. Success
// empties the frame for the next message; failure leaves the frame as it is, and the callers stop
// their series.
bool CRtmpSvrSession::sendBuilt(Corsa::CMediaFrame& frame, int built, const char* error)
{
    if (built < 0) {
        FLUMEN_LOG(logError, "[%p], %s error \n", static_cast<void*>(this), error);
        return false;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return false;
    }
    frame.resize(0);
    return true;
}

// Sends what a decoder needs before media: metadata, the video header, then the audio messages. It
// serves both the first start and a seek. Timestamp applies to the video and audio headers, while
// the metadata goes out at 0. The first failure ends the series with -1.
int CRtmpSvrSession::sendStreamHeaders(Corsa::CMediaFrame& frame, uint32_t streamId, double timestamp,
                                       bool metaAbsolute, uint32_t metaChannel)
{
    const int urlType = m_urlType.load();
    if (!parameterSetsReady()) return -1;
    Variant meta;
    if (m_width && m_height) {
        meta["width"] = m_width;
        meta["height"] = m_height;
    }
    // Only a recording has a length to announce, so live metadata carries no duration.
    if (urlType == RtmpUrlType::playback) meta["duration"] = m_duration;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_notify_onmetadata(m_rtmp_chns, channelCount, frame, metaChannel, streamId, 0,
                                                       metaAbsolute, meta),
                   "get_notify_onmetadata"))
        return -1;
    // The VPS exists only in H.265, and attachSdp clears the structure of the codec not in use, so
    // its length is enough to tell the two apart.
    const uint8_t encoding = m_h265info.vps_len > 0 ? flvVideoH265 : flvVideoH264;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_video_metapack(m_rtmp_chns, channelCount, frame, rtmpVideoChannel, streamId,
                                                    timestamp, m_h264info, m_h265info, encoding),
                   "get_video_metapack"))
        return -1;
    // A live stream without AAC gets an empty audio message in place of the audio header; a
    // recording without it gets no audio message at all.
    if (m_audioSample == 0 && urlType == RtmpUrlType::live) {
        if (!sendBuilt(
                frame,
                m_rtmp_parse->get_empty_audiopack(m_rtmp_chns, channelCount, frame, m_stream.audioChannel, streamId),
                "get_empty_audiopack"))
            return -1;
    }
    // Live streams announce their audio in a second onMetaData. For a recording this step is
    // skipped, and the audio header below follows the video header directly.
    if (m_audioSample > 0 && urlType == RtmpUrlType::live) {
        Variant audio;
        audio["audiocodecid"] = flvAudioAac;
        audio["audiosamplerate"] = static_cast<int32_t>(m_audioSample);
        if (!sendBuilt(frame,
                       m_rtmp_parse->get_notify_onmetadata(m_rtmp_chns, channelCount, frame, m_stream.audioChannel,
                                                           streamId, 0, false, audio),
                       "get_notify_onmetadata"))
            return -1;
    }
    if (m_audioSample > 0) {
        if (!sendBuilt(frame,
                       m_rtmp_parse->get_audio_metapack(m_rtmp_chns, channelCount, frame, rtmpAudioChannel, streamId,
                                                        timestamp, m_audioSample),
                       "get_audio_metapack"))
            return -1;
    }
    return 0;
}

// The part shared by a first start and a seek: play-start status, sample access, an optional
// data-start notice, then the stream headers. The callers choose the timestamp form, the position
// and the metadata channel.
int CRtmpSvrSession::sendPlayStart(Corsa::CMediaFrame& frame, uint32_t streamId, bool absolute, bool dataStart,
                                   double position, bool metaAbsolute, uint32_t metaChannel)
{
    const uint32_t audio = m_stream.audioChannel;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_invoke_onstatus_streamplay_start(m_rtmp_chns, channelCount, frame, audio, streamId,
                                                                      0, absolute, 0, "start...", m_stream.streamName,
                                                                      m_session_id),
                   "get_invoke_onstatus_streamplay_start") ||
        !sendBuilt(
            frame,
            m_rtmp_parse->get_notify_rtmpsample_access(m_rtmp_chns, channelCount, frame, audio, streamId, 0, absolute),
            "get_notify_rtmpsample_access"))
        return -1;
    // Data start is requested for recordings and after a seek; the first start of a live play goes
    // without it.
    if (dataStart && !sendBuilt(frame,
                                m_rtmp_parse->get_notify_onstatusdatastart(m_rtmp_chns, channelCount, frame, audio,
                                                                           streamId, 0, absolute),
                                "get_notify_onstatusdatastart"))
        return -1;
    return sendStreamHeaders(frame, streamId, position, metaAbsolute, metaChannel);
}

// Sends the opening series of a play: the recorded mark for playback, the chunk size, stream
// begin, play reset, and then the part shared with signal_seek. It runs from attachSdp after the
// parameter sets, audio rate and duration have been stored, as the headers are built from them.
int CRtmpSvrSession::signal_attached_to_stream(uint32_t streamId)
{
    if (!m_rtmp_parse || !m_sep) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL or m_sep is NULL\n", static_cast<void*>(this));
        return -1;
    }
    // One buffer serves the whole series, because sendBuilt empties it after each message.
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame))
        return -1;
    const bool recorded = m_urlType.load() == RtmpUrlType::playback;
    const uint32_t audio = m_stream.audioChannel;
    if (recorded &&
        !sendBuilt(frame, m_rtmp_parse->get_usercontrolstreamisrecorded(m_rtmp_chns, channelCount, frame, streamId),
                   "get_usercontrolstreamisrecorded"))
        return -1;
    // An RTMP receiver splits chunks by the size last announced, so a size other than the default
    // has to be made known before larger chunks follow. When both are equal the message would
    // change nothing and is left out.
    if (m_stream.chunkSize != rtmpDefaultChunkSize &&
        !sendBuilt(frame, m_rtmp_parse->get_chunksize(m_rtmp_chns, channelCount, frame, m_stream.chunkSize),
                   "get_chunksize"))
        return -1;
    if (!sendBuilt(frame, m_rtmp_parse->get_usercontrolstreambegin(m_rtmp_chns, channelCount, frame, streamId),
                   "get_usercontrolstreambegin"))
        return -1;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_invoke_onstatus_streamplay_reset(m_rtmp_chns, channelCount, frame, audio, streamId,
                                                                      0, true, 0, "reset...", m_stream.streamName,
                                                                      m_session_id),
                   "get_invoke_onstatus_streamplay_reset"))
        return -1;
    // For playback this asks for data start and absolute metadata on the audio channel; for live
    // there is no data start, and relative metadata goes on the video channel. Position 0 becomes
    // the timestamp of the codec headers.
    return sendPlayStart(frame, streamId, true, recorded, 0, recorded, recorded ? audio : m_stream.videoChannel);
}

// Tells the player that playback goes on elsewhere: the old run ends, the stream begins again, the
// seek is confirmed, and the headers are repeated. The position serves as a timestamp in
// milliseconds, so a seek to 90 seconds puts 90000 into the seek notice and the codec headers. The
// chunk size is not sent again, as the one announced at the start stays in force.
int CRtmpSvrSession::signal_seek(uint32_t streamId, double positionMs)
{
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame))
        return -1;
    const uint32_t audio = m_stream.audioChannel;
    if (!sendBuilt(frame, m_rtmp_parse->get_usercontrolstreameof(m_rtmp_chns, channelCount, frame, streamId),
                   "get_usercontrolstreameof") ||
        !sendBuilt(frame, m_rtmp_parse->get_usercontrolstreamisrecorded(m_rtmp_chns, channelCount, frame, streamId),
                   "get_usercontrolstreamisrecorded") ||
        !sendBuilt(frame, m_rtmp_parse->get_usercontrolstreambegin(m_rtmp_chns, channelCount, frame, streamId),
                   "get_usercontrolstreambegin") ||
        !sendBuilt(frame,
                   m_rtmp_parse->get_invoke_onstatus_streamseek_notify(m_rtmp_chns, channelCount, frame, audio,
                                                                       streamId, positionMs, true, 0, "seeking...",
                                                                       m_stream.streamName, m_session_id),
                   "get_invoke_onstatus_streamseek_notify"))
        return -1;
    // The false and true here select relative timestamps and the data-start notice, unlike the
    // first start, where timestamps are absolute.
    return sendPlayStart(frame, streamId, false, true, positionMs, false, m_stream.videoChannel);
}

// Announces the end of a recording: play complete with the duration from attachSdp, play stop,
// then end of stream. On success the session stays open; on failure onSdpEvent goes through
// failSdpEvent, which closes it without a refusal.
int CRtmpSvrSession::signal_stream_completed()
{
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame))
        return -1;
    const uint32_t audio = m_stream.audioChannel;
    const uint32_t id = m_stream.streamId;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_notify_onplaystatusplaycomplete(m_rtmp_chns, channelCount, frame, audio, id, 0,
                                                                     true, completeBytes, m_duration),
                   "get_notify_onplaystatusplaycomplete") ||
        !sendBuilt(frame,
                   m_rtmp_parse->get_invoke_onstatus_streamplay_stop(m_rtmp_chns, channelCount, frame, audio, id, 0,
                                                                     false, 0, "stop...", m_stream.streamName,
                                                                     m_session_id),
                   "get_invoke_onstatus_streamplay_stop") ||
        !sendBuilt(frame, m_rtmp_parse->get_usercontrolstreameof(m_rtmp_chns, channelCount, frame, id),
                   "get_usercontrolstreameof"))
        return -1;
    return 0;
}

// Prepares a publish: creates the host's sink, then a receiving media session whose frames go to
// onPublishStream. The sink is initialised before the callback is attached, so it is ready for the
// first frame. Returns 0, or -1 at the first step that fails.
int CRtmpSvrSession::create_sinkStream(const std::string& name)
{
    const RtmpStreamSinkCreateProc proc = currentRtmpSinkProc();
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], sinkCreateProc empty, please setConfig RtmpSvrConfigStreamSinkCreateProc\n",
                   static_cast<void*>(this));
        return -1;
    }
    m_stream.m_stream_sink = proc(name.c_str());
    FLUMEN_LOG(logInfo, "[%p], publish stream %s\n", static_cast<void*>(this), redactUrlForLog(name).c_str());
    // The sink reports its own events to onSinkEvent. A null sink short-circuits the test, so init
    // is not called on it.
    if (!m_stream.m_stream_sink ||
        m_stream.m_stream_sink->init(Corsa::SourceEventProc(&CRtmpSvrSession::onSinkEvent, this)) != 0) {
        FLUMEN_LOG(logError, "[%p], stream_sink: %p create stream sink failed!\n", static_cast<void*>(this),
                   static_cast<void*>(m_stream.m_stream_sink));
        return -1;
    }
    if (!m_stream.media_session) {
        m_stream.media_session = Corsa::CMediaSession::create(this);
        if (!m_stream.media_session) {
            FLUMEN_LOG(logError, "[%p], create media_session failed!\n", static_cast<void*>(this));
            return -1;
        }
    }
    Corsa::MediaCreateInfoRequest create;
    // A receiving session gets no live or playback source proc, since its media comes from the
    // publisher.
    create.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    create.urlType = 0;
    create.standardPacking = 1;
    create.flag2 = 1;
    if (m_stream.media_session->createMedia(create) < 0) {
        FLUMEN_LOG(logError, "[%p], streamName: %s create media failed!\n", static_cast<void*>(this),
                   redactUrlForLog(name).c_str());
        return -1;
    }
    // Both tracks are set up for FLV before any media arrives. There is no description to pass on,
    // so the text stays empty.
    for (int track = 0; track < 2; ++track)
        if (configTrack(m_stream.media_session, track, Corsa::MediaConfigInfoRequest::directionReceive,
                        Corsa::formFlv, m_stream.chunkSize) < 0) {
            FLUMEN_LOG(logError, "[%p], config media failed!, media_session[%p]\n", static_cast<void*>(this),
                       static_cast<void*>(m_stream.media_session));
            return -1;
        }
    m_trans_channel->addInterleaveChannel(0);
    m_trans_channel->addInterleaveChannel(2);
    m_stream.media_session->setTransport(m_trans_channel);
    if (m_stream.media_session->attach(0, Corsa::MediaFrameProc(&CRtmpSvrSession::onPublishStream, this)) < 0) {
        FLUMEN_LOG(logError, "[%p], stream_sink:%p, streamName: %s attach failed!\n", static_cast<void*>(this),
                   static_cast<void*>(m_stream.m_stream_sink), redactUrlForLog(name).c_str());
        return -1;
    }
    return 0;
}

// Passes one received frame to the sink and decides whether a failure ends the publish. Invalid
// frames are logged and dropped.
void CRtmpSvrSession::onPublishStream(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid packet \n", static_cast<void*>(this));
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __func__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex[%d] Packet type:%d, pts:%llu seq:%d len:%zu \n",
                   static_cast<void*>(this), mediaIndex, frame.getType(),
                   static_cast<unsigned long long>(frame.getPts()), frame.getSequence(), frame.size());
    IStreamSink* sink = m_stream.m_stream_sink;
    // The tests run from left to right: once the stream has been refused, put is no longer called
    // for frames that still arrive while the connection lingers.
    if (!sink || m_streamRefused.load() || sink->put(mediaIndex, frame) >= 0) return;
    // The preset counts as a dropped frame, so a sink that cannot give its error code loses this
    // frame and nothing more. Only an explicit record failure ends the publish.
    int code = IStreamSink::errDropFrame;
    if (sink->getErrorCode(code) == 0 && code == IStreamSink::errRecordFailed) failPublish();
}

// Refuses a publish that can no longer be recorded. Many frames may fail in a row, and the
// exchange lets only the first send the status and set the closing time.
void CRtmpSvrSession::failPublish()
{
    if (m_streamRefused.exchange(true)) return;
    sendRefusal(m_stream.publishChannel, m_stream.streamId, 0.0, RtmpRefusal::publishFailed,
                "the server cannot record this stream");
    // The publisher is writing, not reading: closed at once, its next write
    // would fail before it read the status. It reads it between writes and
    // goes; one that does not is closed by the manager shortly after.
    if (m_manager) m_manager->closeBy(this, pendingIntakeNowMs() + refusalLingerMs);
}

// Handles events raised by the sink. Type 0 ends the session; other types are logged and ignored.
// The name is logged before destroy_session, and no member is used after that call, an order to
// keep when adding code here.
int CRtmpSvrSession::onSinkEvent(int type, const Corsa::TransformatParameter*)
{
    if (type == 0) {
        FLUMEN_LOG(logInfo, "[%p], user actively disconnects the rtmp push session[%s]\n", static_cast<void*>(this),
                   redactUrlForLog(m_stream.publishName).c_str());
        destroy_session();
    } else {
        FLUMEN_LOG(logError, "[%p], unsupport EventType:%d \n", static_cast<void*>(this), type);
    }
    return 0;
}

// Forwards flow reports only when the observer subscribed in create_stream; other events are
// accepted without action.
int CRtmpSvrSession::onOtherEvent(int type, const Corsa::EventParameter*)
{
    if (type == Corsa::mediaEventFlowReport && m_flowSubscribed) notify_flow_info(false);
    return 0;
}

} // namespace Ostrel::Flumen
