// The stream commands of an RTMP server session: play, pause, seek,
// getStreamLength, startTransmit, publish, releaseStream and FCPublish.
#include "Rtmp/Server/RtmpSvrSession.h"

#include "Component/Component.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Flumen/IStreamUrlService.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cmath>

namespace Ostrel::Flumen {

namespace {

// The arguments lie under keys made of variantIndexPrefix and the index. In an RTMP command index
// 0 is the command object, so the handlers count the peer's own arguments from 1: for a play, 1 is
// the name, 2 the start and 3 the length.
Variant& argument(Variant& request, int index)
{
    return request["invoke"]["parameters"][std::string(variantIndexPrefix) + std::to_string(index)];
}

// Play, pause and seek compare this id with m_stream.streamId before they touch the stream; a
// publish stores it there instead.
uint32_t requestStreamId(Variant& request) { return static_cast<uint32_t>(request["header"]["streamId"]); }

// Start values of "play": -2 live, else the recording; -1 live only.
inline constexpr double playLiveThenRecorded = -2.0;
inline constexpr double playLiveOnly = -1.0;
// Positions (ms) a peer may ask for: what an RTMP timestamp can carry
// (32-bit milliseconds), so that every later conversion to an integer, the
// answers' timestamps first, is defined.
inline constexpr double maxPositionMs = 4294967295.0;

// A peer's number argument; `fallback` when it is absent or not finite.
double numberArgument(Variant& value, double fallback)
{
    if (!value.IsNumeric()) return fallback;
    const double number = static_cast<double>(value);
    // NaN has to be stopped here: it fails every comparison, so the clamp in positionArgument
    // would pass it through, and the later casts to an integer would be undefined.
    return std::isfinite(number) ? number : fallback;
}

// The result lies in 0 to 4294967295 for whatever the peer sent: -5 becomes 0 and 5000000000
// becomes 4294967295. Infinity becomes 0, not the maximum, because numberArgument replaces it
// before the clamp sees it.
double positionArgument(Variant& value) { return std::clamp(numberArgument(value, 0.0), 0.0, maxPositionMs); }

} // namespace

// The outcome depends on the configured mode and on whether a token service exists. With the check
// off the name passes unseen. Without a service only the required mode refuses; any other mode
// lets the name through. Where a service exists, its verdict counts in both of these cases.
bool CRtmpSvrSession::checkStreamName(std::string& name)
{
    if (m_config.tokenCheck == rtmpTokenOff) return true;
    auto service = Component::getComponentInstance<IStreamUrlService>(Component::ClassID::local,
                                                                       Component::ServerInfo::none);
    if (!service) {
        if (m_config.tokenCheck != rtmpTokenRequired) return true;
        FLUMEN_LOG_LIMITED(logError, "[%p], no token service, stream refused:%s \n", static_cast<void*>(this),
                           redactUrlForLog(name).c_str());
        return false;
    }
    // verifyUrl gets the caller's own string, and play and publish go on with whatever it leaves
    // there. The copy keeps the name as it was asked for, so the error log shows that one.
    const std::string asked = name;
    if (!service->verifyUrl(name)) {
        FLUMEN_LOG(logError, "[%p], verifyUrl failed:%s \n", static_cast<void*>(this), redactUrlForLog(asked).c_str());
        return false;
    }
    return true;
}

// False means the notice did not go out: there is no parser, no frame, or the build or the send
// failed. The log line is written before the send, so it records the refusal itself and not its
// delivery.
bool CRtmpSvrSession::sendRefusal(uint32_t channelId, uint32_t streamId, double transactionId, const char* code,
                                  const char* description)
{
    if (!m_rtmp_parse) return false;
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame)) return false;
    // Each refusal told apart: the description is a text of its own per cause.
    FLUMEN_LOG_LIMITED_BY(description, logWarn, "[%p], stream refused: %s (%s)\n", static_cast<void*>(this), code,
                          description);
    return sendBuilt(frame,
                     m_rtmp_parse->get_invoke_onstatus_error(m_rtmp_chns, channelCount, frame, channelId, streamId,
                                                             transactionId, code, description),
                     "get_invoke_onstatus_error");
}

// The answer goes back on the chunk stream, message stream and transaction of the request. A
// channel or transaction id that is not a number becomes 0. The result of sendRefusal is left
// aside on purpose, since the session ends with -1 whether or not the peer could be told.
int CRtmpSvrSession::refuseStream(Variant& request, const char* code, const char* description)
{
    Variant& channel = request["header"]["channelId"];
    Variant& id = request["invoke"]["id"];
    sendRefusal(channel.IsNumeric() ? static_cast<uint32_t>(channel) : 0, requestStreamId(request),
                numberArgument(id, 0.0), code, description);
    return -1;
}

// Handles a first play and a repeated one. A first play joins the name to the prefix in
// m_stream.streamName, has it checked and mapped, then picks live or recording from the start
// value. Returning -1 ends the session; only a token failure and a stream that cannot be created
// are explained to the peer first.
int CRtmpSvrSession::process_invoke_play(Variant& request)
{
    Variant& asked = argument(request, 1);
    if (asked != VariantType::VT_STR) {
        FLUMEN_LOG(logError, "[%p], invalid request: %s\n", static_cast<void*>(this), variantLogText(request).c_str());
        return -1;
    }
    if (requestStreamId(request) != m_stream.streamId) {
        FLUMEN_LOG(logError, "[%p], play stream failed,can not find streamid(%u).\n", static_cast<void*>(this),
                   requestStreamId(request));
        return -1;
    }
    {
        Fundus::CGuard guard(m_stream.mutex);
        // A stream that is already attached is only signalled again. The name in the repeated
        // request is not read, so this path cannot switch to another stream, and neither the token
        // check nor the mapping runs a second time.
        if (m_stream.attached) {
            if (signal_attached_to_stream(m_stream.streamId) < 0) {
                FLUMEN_LOG(logError, "[%p], play again fail, streamname:%s \n", static_cast<void*>(this),
                           redactUrlForLog(m_stream.streamName).c_str());
                return -1;
            }
            FLUMEN_LOG(logInfo, "[%p], play again success, streamname:%s urlType:%d\n", static_cast<void*>(this),
                       redactUrlForLog(m_stream.streamName).c_str(), m_urlType.load());
            markStreamStarted();
            return 0;
        }
    }
    // With the prefix "live" and the argument "cam1" the name is "live/cam1".
    std::string name = m_stream.streamName + "/" + static_cast<std::string>(asked);
    if (!checkStreamName(name))
        return refuseStream(request, RtmpRefusal::playFailed, "play refused: the stream token is missing or wrong");
    {
        Fundus::CGuard guard(m_urlMutex);
        // Stored after the token check but before the mapping, so requestUrl keeps the name the
        // peer asked for while streamName below takes the mapped target.
        m_stream.requestUrl = name;
    }
    int mapped = RtmpUrlType::none;
    if (!m_config.urlMapProc.empty()) {
        std::string target;
        // The mapping gives two results: the return value, where a negative one ends the play and
        // playback forces a recording, and the target, which replaces the name unless it is left
        // empty.
        mapped = m_config.urlMapProc(std::string(name), target);
        if (mapped < 0) {
            FLUMEN_LOG(logError, "[%p], rtmp url map failed: %s \n", static_cast<void*>(this),
                       redactUrlForLog(name).c_str());
            return -1;
        }
        if (!target.empty()) name = target;
    }
    m_stream.streamName = name;
    double start = playLiveThenRecorded, length = -1.0;
    // Only a number replaces the default, so a play that carries just a name has start -2 and
    // tries live before the recording.
    if (argument(request, 2) == VariantType::VT_DOUBLE) start = numberArgument(argument(request, 2), start);
    if (argument(request, 3) == VariantType::VT_DOUBLE) length = numberArgument(argument(request, 3), length);
    // Some start values arrive in milliseconds: -2000 becomes -2 and -1000 becomes -1, which the
    // exact comparisons below then recognise.
    if (start <= -1000.0) start /= 1000.0;
    if (length <= -1000.0) length /= 1000.0;
    // From here on start is -2, -1 or not negative. Other negative values count as -2: -0.5 does,
    // and so does -2500, which the division above has turned into -2.5.
    if (start < 0 && start != playLiveThenRecorded && start != playLiveOnly) start = playLiveThenRecorded;
    if (length < 0 && length != -1.0) length = -1.0;
    FLUMEN_LOG(logInfo, "[%p], play start time:%lf length=%lf \n", static_cast<void*>(this), start, length);
    if (mapped == RtmpUrlType::playback) {
        // This overrides the peer's start value: a default of -2 would otherwise try the mapped
        // recording as a live stream first.
        start = 0.0;
        FLUMEN_LOG(logInfo, "[%p], url is playback session, set startTime [%lf] \n", static_cast<void*>(this), start);
    }
    // The negative values are whole numbers by now, so truncation changes only positive fractions:
    // 12.7 becomes 12, which still selects the recording.
    const double choice = std::trunc(start);
    int r;
    if (choice == playLiveThenRecorded) {
        // The type is set before create_stream in every branch, so that whatever reads it during
        // the call sees the kind being tried.
        m_urlType = RtmpUrlType::live;
        r = create_stream(name, RtmpUrlType::live);
        if (r < 0) {
            // The failed live attempt is released before the second one, so that the recording
            // does not start on top of what the first attempt left behind.
            release_media_session();
            m_urlType = RtmpUrlType::playback;
            r = create_stream(name, RtmpUrlType::playback);
        }
    } else if (choice == playLiveOnly) {
        m_urlType = RtmpUrlType::live;
        r = create_stream(name, RtmpUrlType::live);
    } else {
        m_urlType = RtmpUrlType::playback;
        r = create_stream(name, RtmpUrlType::playback);
    }
    if (r < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(name).c_str());
        return refuseStream(request, RtmpRefusal::playNotFound, "no such stream");
    }
    FLUMEN_LOG(logInfo, "[%p], create_stream success, streamname:%s urlType:%d \n", static_cast<void*>(this),
               redactUrlForLog(name).c_str(), m_urlType.load());
    markStreamStarted();
    return 0;
}

// Starts the media again at a position, for a seek and for the resume of a recording. Both callers
// pass a value from positionArgument, which keeps the cast to uint64_t below defined. Without a
// media session there is nothing to restart, and that counts as success.
int CRtmpSvrSession::restartAt(double positionMs)
{
    if (!m_stream.media_session) return 0;
    Corsa::MediaPlayInfoRequest play;
    play.track = -1;
    play.speed = 1.0f;
    play.rangeType = Corsa::rangeNpt;
    // The range is in seconds while the update below takes milliseconds: a position of 90500 gives
    // 90.5 here and 90500 there.
    play.rangeNpt.start = positionMs / 1000.0;
    play.rangeNpt.end = 0.0;
    play.only_i_frame = 0;
    Corsa::MediaPlayInfoResponse reply;
    if (m_stream.media_session->playMedia(play, reply) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::TransformatParameterEx update;
    update.text = m_sdpText;
    update.d = static_cast<uint64_t>(positionMs);
    // The update comes between playMedia and startStreaming, so that the converters have the new
    // position before the first frames from there arrive.
    m_stream.media_session->updateMedia(update);
    m_stream.media_session->startStreaming(Corsa::MediaFrameProc());
    return 0;
}

// One command covers both directions, and the first argument tells them apart. A pause stops the
// media and then sends the notice. A resume sends the seek messages and the notice first and
// restarts the media last, so that the peer is told before new samples follow.
int CRtmpSvrSession::process_invoke_pause(Variant& request)
{
    if (!m_rtmp_parse || !m_sep || !m_transportStragegy) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL , m_sep is NULL or m_transportStragegy is NULL \n",
                   static_cast<void*>(this));
        return -1;
    }
    if (requestStreamId(request) != m_stream.streamId) {
        FLUMEN_LOG(logError, "[%p], pause stream failed,can not find stream(%d).\n", static_cast<void*>(this),
                   static_cast<int>(requestStreamId(request)));
        return -1;
    }
    const bool pause = static_cast<bool>(argument(request, 1));
    // Read once, so that every branch of this call decides on the same type although the member is
    // atomic and can change.
    const int urlType = m_urlType.load();
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    if (pause) {
        // A recording is paused at its media session, which can later play from a chosen position.
        // A live stream has no position to return to, so only the sending side is paused.
        if (urlType == RtmpUrlType::playback) {
            Corsa::MediaPlayInfoRequest req;
            if (!m_stream.media_session || m_stream.media_session->pauseMedia(req) < 0) {
                FLUMEN_LOG(logError, "[%p], pause media failed!\n", static_cast<void*>(this));
                return -1;
            }
        } else if (urlType == RtmpUrlType::live) {
            m_transportStragegy->pause();
        } else {
            FLUMEN_LOG(logError, "[%p], unknown url type \n", static_cast<void*>(this));
            return -1;
        }
        if (m_rtmp_parse->get_invoke_onstatus_streampause_notify(m_rtmp_chns, channelCount, frame, m_stream.audioChannel,
                                                                 requestStreamId(request), 0, true, 0, "Pausing...",
                                                                 m_stream.streamName, m_session_id) < 0) {
            FLUMEN_LOG(logError, "[%p], get_invoke_onstatus_streampause_notify error \n", static_cast<void*>(this));
            return -1;
        }
        if (send_rtmpmessage(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
            return -1;
        }
        return 0;
    }
    double position = positionArgument(argument(request, 2));
    // A live stream resumes at the present, whatever the peer sent: a resume at 12000 signals 0
    // for live, while a recording signals 12000 and restarts at 12.0 seconds.
    if (urlType == RtmpUrlType::live) position = 0.0;
    if (signal_seek(m_stream.streamId, position) < 0) {
        FLUMEN_LOG(logError, "[%p], signal_seek error \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    if (m_rtmp_parse->get_invoke_onstatus_streamunpause_notify(m_rtmp_chns, channelCount, frame, m_stream.audioChannel,
                                                               requestStreamId(request), 0, false, 0, "Un-pausing...",
                                                               m_stream.streamName, m_session_id) < 0) {
        FLUMEN_LOG(logError, "[%p], get_invoke_onstatus_streamunpause_notify error \n", static_cast<void*>(this));
        return -1;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], resume timeoffset:%lf urlType:%d \n", static_cast<void*>(this), position, urlType);
    if (urlType == RtmpUrlType::playback) return restartAt(position);
    if (urlType == RtmpUrlType::live) {
        // The buffer is reset before sending starts again, so that the viewer joins the live
        // stream where it is now and does not first receive what gathered during the pause.
        m_transportStragegy->resetbuffer();
        m_transportStragegy->start();
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], unknown url type \n", static_cast<void*>(this));
    return -1;
}

// The steps are pause, signal, restart. The source has to stand still before signal_seek announces
// the new position, or samples from the old one could follow the announcement. Any failing step
// returns -1.
int CRtmpSvrSession::process_invoke_seek(Variant& request)
{
    if (requestStreamId(request) != m_stream.streamId) {
        FLUMEN_LOG(logError, "[%p], seek stream failed,can not find stream(%d).\n", static_cast<void*>(this),
                   static_cast<int>(requestStreamId(request)));
        return -1;
    }
    // Before "createStream" there is no media to move: the session ends
    // without touching one.
    if (!m_stream.media_session) {
        FLUMEN_LOG(logError, "[%p], seek before createStream \n", static_cast<void*>(this));
        return -1;
    }
    // A missing or unusable argument gives 0, so such a seek goes back to the beginning.
    const double position = positionArgument(argument(request, 1));
    Corsa::MediaPlayInfoRequest req;
    if (m_stream.media_session->pauseMedia(req) < 0) {
        FLUMEN_LOG(logError, "[%p], seek fail,pause media failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (signal_seek(m_stream.streamId, position) < 0) {
        FLUMEN_LOG(logError, "[%p], signal_seek error \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], seek timeoffset:%lf \n", static_cast<void*>(this), position);
    return restartAt(position);
}

// Answers with a length of 0.0 and does not look the stream up. The request goes to the reply
// builder along with the arguments.
int CRtmpSvrSession::process_invoke_getstreamlength(Variant& request)
{
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    Variant args;
    args.SetIsArray(true);
    // The first element stays empty, in the place of the command object of an RTMP result; the
    // number the peer reads is the second.
    args[0u].Clear();
    args[1u] = 0.0;
    if (m_rtmp_parse->get_invoke_result(m_rtmp_chns, channelCount, frame, request, args) < 0) {
        FLUMEN_LOG(logError, "[%p], get_invoke_result error \n", static_cast<void*>(this));
        return -1;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// The command is accepted without a reply; returning 0 keeps the session going.
int CRtmpSvrSession::process_invoke_starttransmit(Variant&)
{
    FLUMEN_LOG(logInfo, "[%p],  startTransmit command is not deal \n", static_cast<void*>(this));
    return 0;
}

// Joins the name to the prefix, checks it, opens the host's sink and only then tells the peer that
// it is published. A refused token and a sink that cannot be created are answered with an error
// status before the session ends; the other failures just return -1.
int CRtmpSvrSession::process_invoke_publish(Variant& request)
{
    Variant& asked = argument(request, 1);
    // Of the two booleans only false gets past the type check below. True, a number or an absent
    // name ends the session.
    const bool isFalse = asked == VariantType::VT_BOOL && !static_cast<bool>(asked);
    if (asked != VariantType::VT_STR && !isFalse) {
        FLUMEN_LOG(logError, "[%p], invalid request: %s\n", static_cast<void*>(this), variantLogText(request).c_str());
        return -1;
    }
    // The publish decides the stream id from here on: a later play, pause or seek has to carry the
    // same one.
    m_stream.streamId = requestStreamId(request);
    const std::string given = isFalse ? std::string("false") : static_cast<std::string>(asked);
    std::string name = m_stream.streamName + "/" + given;
    // Publishing is checked like playing.
    if (!checkStreamName(name))
        return refuseStream(request, RtmpRefusal::publishBadName,
                            "publish refused: the stream token is missing or wrong");
    {
        Fundus::CGuard guard(m_urlMutex);
        m_stream.requestUrl = name;
    }
    // Kept apart from streamName, which still holds only the prefix after a publish.
    m_stream.publishName = name;
    // Recorded before the sink is created, because a failure the sink reports afterwards needs the
    // channel to reach the publisher.
    m_stream.publishChannel = static_cast<uint32_t>(request["header"]["channelId"]);
    if (create_sinkStream(m_stream.publishName) < 0) {
        FLUMEN_LOG(logError, "[%p], create_sinkStream failed\n", static_cast<void*>(this));
        return refuseStream(request, RtmpRefusal::publishFailed, "the server cannot take this stream");
    }
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    // The notice shows only the last part of the name: "live/cam1" gives "cam1 is now published".
    // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole name is shown.
    const std::string shown = name.substr(name.rfind('/') + 1);
    if (m_rtmp_parse->get_invoke_onstatus_stream_publish(
            m_rtmp_chns, channelCount, frame, static_cast<uint32_t>(request["header"]["channelId"]), m_stream.streamId,
            0, true, static_cast<int>(request["invoke"]["id"]), shown + " is now published", m_stream.streamName,
            m_session_id) < 0) {
        FLUMEN_LOG(logError, "[%p], get_invoke_onstatus_stream_publish error \n", static_cast<void*>(this));
        return -1;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return -1;
    }
    // Reached only once the notice has been handed over, so a publish that fails earlier does not
    // meet the stream deadline.
    markStreamStarted();
    return 0;
}

// Only answers the peer, with a result built from its request; the stream state of the session is
// left as it is.
int CRtmpSvrSession::process_invoke_releaseStream(Variant& request)
{
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    if (m_rtmp_parse->get_invoke_releaseStream_result(m_rtmp_chns, channelCount, frame, request) < 0) {
        FLUMEN_LOG(logError, "[%p], process_invoke_releaseStream error \n", static_cast<void*>(this));
        return -1;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Like releaseStream this is a reply and nothing more. The name is neither checked nor stored
// here, and no sink is opened: that happens when the publish command itself arrives.
int CRtmpSvrSession::process_invoke_FCPublish(Variant& request)
{
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    frame.resize(0);
    if (m_rtmp_parse->get_invoke_onFCPublish(m_rtmp_chns, channelCount, frame, request) < 0) {
        FLUMEN_LOG(logError, "[%p], process_invoke_FCPublish error \n", static_cast<void*>(this));
        return -1;
    }
    if (send_rtmpmessage(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
