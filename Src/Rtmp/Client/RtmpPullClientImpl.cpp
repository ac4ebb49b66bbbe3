// The pull client's commands, media set-up and frame path.
#include "Rtmp/Client/RtmpPullClientImpl.h"

#include "Config/SettingRows.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Buffer lengths announced with SetBufferLength.
constexpr uint32_t connectBufferMs = 300;
// Sent by play() for the new stream, whereas connectBufferMs goes out for stream 0 right after the
// connect answer.
constexpr uint32_t playBufferMs = 30000;
// The received-byte count wraps back to 0 above this.
constexpr uint32_t ackCountLimit = 4026000000u;

} // namespace

CRtmpPullClientImpl::CRtmpPullClientImpl()
{
    FLUMEN_LOG(logInfo, "[%p], Rtmp client session create!\n", static_cast<void*>(this));
}

CRtmpPullClientImpl::~CRtmpPullClientImpl()
{
    FLUMEN_LOG(logInfo, "[%p], Rtmp client session closed!\n", static_cast<void*>(this));
}

// Only recvBuffer has a place in this class. Its value waits in m_recvBufferSize until
// create_trans_channel reads it, so a change made after the channel is open does not reach that
// channel.
int CRtmpPullClientImpl::setConfig(int id, const void* value, int length)
{
    using SettingRows::Row;
    // The rows without a place are applied by applyOption.
    static const Row rows[] = {
        SettingRows::int32Row(RtmpPullClientConfig::recvBuffer, "recvBuffer",
                              SETTING_FIELD(CRtmpPullClientImpl, m_recvBufferSize)),
        SettingRows::int32Row(RtmpPullClientConfig::keepAlive, "keepAlive", nullptr),
        SettingRows::recordRow(RtmpPullClientConfig::noVerify, "noVerify", nullptr, 1),
    };
    return applyOption(rows, std::size(rows), static_cast<void*>(this), RtmpPullClientConfig::keepAlive, id, value,
                       length);
}

// Opens the channel, hands it to the media session, then attaches the separator with recvLenProc
// as the byte counter. A failure in one of these steps returns -1 and skips the rest; the receive
// buffer size comes last and cannot fail the call.
int CRtmpPullClientImpl::create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag)
{
    void* self = static_cast<void*>(this);
    if (openChannel(sock, flag, "CRtmpPullClientImpl") < 0)
        return -1;
    if (m_media_session->setTransport(m_trans_chn_tcp) != 0) {
        FLUMEN_LOG(logError, "[%p], CRtmpPullClientImpl::on_trans_chn_create >>> setTransport failed. \n", self);
        return -1;
    }
    // recvLenProc is bound to this object and drives the acknowledgements. The push client passes
    // an empty procedure here and so sends none.
    if (attachSeparator("CRtmpPullClientImpl",
                        Fundus::TFunction1<void, unsigned int>(&CRtmpPullClientImpl::recvLenProc, this)) < 0)
        return -1;
    // The default of 0 leaves the socket's own receive buffer size alone. The 4 is the byte size
    // of the int passed by address.
    if (m_recvBufferSize > 0)
        m_trans_chn_tcp->setOption("TransportOptRecvBuffer", &m_recvBufferSize, 4);
    return 0;
}

int CRtmpPullClientImpl::sendConnectMsg()
{
    void* self = static_cast<void*>(this);
    // The builder fills the frame under the command id that sendCommand gives it, and reports a
    // failure by a negative result. It captures locals by reference, so it may only run while
    // sendCommand is still on the stack.
    const int r = sendCommand("connect", [&](Corsa::CMediaFrame& frame, double id) {
        Variant args;
        Variant& object = args[0];
        object["app"] = m_app;
        // An empty tcUrl is left out of the object here, while the push client sends the key with
        // a null value.
        if (!m_tcUrl.empty())
            object["tcUrl"] = m_tcUrl;
        // The numbers below are written as doubles, the one plain number type of AMF0.
        object["fpad"] = false;
        object["capabilities"] = 15.0;
        object["audioCodecs"] = 3191.0;
        object["videoCodecs"] = 252.0;
        object["videoFunction"] = 1.0;
        // Goes out on stream 0, since a stream id exists only after createStream has been
        // answered.
        const int built = m_rtmp_parse->get_invokeconnect(m_outChannels, rtmpChannelCount, frame, rtmpCommandChannel, 0,
                                                          0, false, id, args);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_invokeconnect failed, ret:%d \n", self, built);
        return built;
    });
    // A failed build was already logged inside the builder, so only the send failure is logged
    // here. Both become -1 for the caller.
    if (r == sendFailed)
        FLUMEN_LOG(logError, "[%p], send Connect error \n", self);
    return r < 0 ? -1 : 0;
}

// Answers a successful connect with three messages in a fixed order: window acknowledgement size,
// buffer length, createStream. Each goes out only if the one before it succeeded, so the first
// failure falls through to the common error branch below.
int CRtmpPullClientImpl::process_invoke_connect_result(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!connectSucceeded(message))
        return -1;
    int r = sendMessage([&](Corsa::CMediaFrame& frame) {
        const int built = m_rtmp_parse->get_winnacksize(m_outChannels, rtmpChannelCount, frame);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_winnacksize error \n", self);
        return built;
    });
    if (r >= 0)
        r = sendMessage([&](Corsa::CMediaFrame& frame) {
            // Stream 0 stands for the connection here; play() repeats the message with the real
            // stream id and the longer playBufferMs.
            const int built =
                m_rtmp_parse->get_usercontrol_set_buf_len(m_outChannels, rtmpChannelCount, frame, 0, connectBufferMs);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], get_usercontrol_set_buf_len error \n", self);
            return built;
        });
    if (r >= 0)
        r = sendCreateStream(true);
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", self);
        return -1;
    }
    return 0;
}

// Takes the stream id first, because play() sends its command on m_streamId, then builds the
// receiving media. The play command itself is not sent here: it waits for the owner to call
// play().
int CRtmpPullClientImpl::process_invoke_createstream_result(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!takeStreamId(message))
        return -1;
    if (create_media() < 0) {
        FLUMEN_LOG(logError, "[%p], process_invoke_createstream_result failed, create_media failed\n", self);
        return -1;
    }
    // Told only after the tracks are configured and frameProc is attached, so an owner that calls
    // play() at once finds the receiving side in place.
    notify_owner(RtmpClientMessage::ready);
    return 0;
}

// Creates the receiving media, configures both tracks and attaches frameProc last. The first step
// that fails ends the set-up with -1, and no ready message follows.
int CRtmpPullClientImpl::create_media()
{
    void* self = static_cast<void*>(this);
    if (!m_media_session) {
        FLUMEN_LOG(logError, "[%p], create_media failed, media session invalid\n", self);
        return -1;
    }
    Corsa::MediaCreateInfoRequest create;
    create.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    create.flag = 0;
    create.urlType = 0;
    create.standardPacking = 1;
    create.flag2 = 1;
    if (m_media_session->createMedia(create) < 0) {
        FLUMEN_LOG(logError, "[%p], create media failed!\n", self);
        return -1;
    }
    // The separator tags video 0 and audio 2: those are the first
    // interleave channels of tracks 0 and 1.
    for (int track = 0; track < 2; ++track) {
        Corsa::MediaConfigInfoRequest config;
        config.track = track;
        config.direction = Corsa::MediaConfigInfoRequest::directionReceive;
        // Track 0 gets channels 0 and 1, track 1 gets 2 and 3. The numbers must stay in step with
        // the separator's tags, or the tags would no longer lead to their track.
        config.ch1 = track * 2;
        config.ch2 = track * 2 + 1;
        config.packetForm = Corsa::formFlv;
        config.maxPacket = 0;
        config.recvTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
        Corsa::MediaConfigInfoResponse response;
        if (m_media_session->configMedia(config, response) < 0) {
            FLUMEN_LOG(logError, "[%p], config media failed!, media_session[%p]\n", self,
                       static_cast<void*>(m_media_session));
            return -1;
        }
    }
    // Frames can arrive from here on, even before play() has stored a procedure; frameProc logs
    // and drops those. The binding holds a plain this, so frames may be delivered only while this
    // object lives.
    if (m_media_session->attach(0, Corsa::MediaFrameProc(&CRtmpPullClientImpl::frameProc, this)) < 0) {
        FLUMEN_LOG(logError, "[%p], attach failed!\n", self);
        return -1;
    }
    return 0;
}

// Stores the host's procedure, then sends "play" and the buffer length for the stream. The
// procedure goes in first so that the earliest frame already finds it. If a send fails, it stays
// stored until stopFrames() or another play().
int CRtmpPullClientImpl::play(const IRtmpPullClient::FrameProc& proc)
{
    void* self = static_cast<void*>(this);
    {
        // The scope ends before the sends, so frame delivery is not held up by the network. Taking
        // the lock waits for a procedure that is running on another thread.
        Fundus::CGuard guard(m_frameProcMutex);
        m_frameProc = proc;
    }
    // Read once, so that the play command and the buffer length name the same stream.
    const uint32_t streamId = m_streamId.load();
    int r = sendCommand("play", [&](Corsa::CMediaFrame& frame, double id) {
        Variant args;
        // An empty Variant is the null command object that stands before the play path.
        args[0] = Variant();
        args[1] = m_playpath;
        args[2] = -1000.0;
        const int built = m_rtmp_parse->get_invoke_play(m_outChannels, rtmpChannelCount, frame, rtmpPlayChannel,
                                                        streamId, 0, false, id, args);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_invoke_play failed, ret:%d \n", self, built);
        return built;
    });
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], send play error \n", self);
        return -1;
    }
    r = sendMessage([&](Corsa::CMediaFrame& frame) {
        const int built =
            m_rtmp_parse->get_usercontrol_set_buf_len(m_outChannels, rtmpChannelCount, frame, streamId, playBufferMs);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_usercontrol_set_buf_len error \n", self);
        return built;
    });
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", self);
        return -1;
    }
    return 0;
}

// Sorts the status codes into failures, the start, the ends of a stream and the rest. Only the
// three failure codes and an unreadable message return -1; an unknown code is logged and accepted.
int CRtmpPullClientImpl::process_invoke_onstatus(Variant& message)
{
    void* self = static_cast<void*>(this);
    std::string code;
    if (!statusCode(message, "onstatus message", code))
        return -1;
    // For the log only; the comparisons below need the code as received.
    const std::string shown = redactForLog(code);
    if (code == "NetStream.Failed" || code == "NetStream.Play.Failed" || code == "NetStream.Play.StreamNotFound") {
        FLUMEN_LOG(logError, "[%p], onstatus message failed, code: %s\n", self, shown.c_str());
        return -1;
    }
    if (code == "NetStream.Play.Start") {
        // Media carries the connection from here; commands may stay away.
        stopKeepAlive();
        FLUMEN_LOG(logDebug, "[%p], onstatus code: %s\n", self, shown.c_str());
        return 0;
    }
    if (code == "NetStream.Play.Complete" || code == "NetStream.Play.Stop" ||
        code == "NetStream.Play.UnpublishNotify") {
        FLUMEN_LOG(logInfo, "[%p], onstatus message, code: %s\n", self, shown.c_str());
        // The end of a stream is no error: the owner is told, the result is 0 and nothing is
        // closed here.
        notify_owner(RtmpClientMessage::streamEnded);
        return 0;
    }
    FLUMEN_LOG(logDebug, "[%p], onstatus code: %s\n", self, shown.c_str());
    return 0;
}

// Keeps the server's value for recvLenProc, which acknowledges each time more than half of it has
// arrived. Until this message comes, the starting value of 10000000 applies.
int CRtmpPullClientImpl::process_peerbandwidth(Variant& message)
{
    m_bandWidth.store(static_cast<unsigned int>(message["peerBw"]["value"]));
    FLUMEN_LOG(logInfo, "[%p], recv peerbandwidth: %u\n", static_cast<void*>(this), m_bandWidth.load());
    return 0;
}

// Counts received bytes and acknowledges them once more than half the peer bandwidth has come in
// since the last acknowledgement. With the starting 10000000 the half is 5000000: a count of
// 5000000 sends nothing, 5000001 sends an acknowledgement, and the next one needs more than
// 10000001.
void CRtmpPullClientImpl::recvLenProc(unsigned int n)
{
    // Held to the end, so the counting, the send and the counter updates form one step. Bytes that
    // arrive with the gate shut are not counted.
    Fundus::CGuard gate(m_gateMutex);
    if (!m_gateOpen)
        return;
    void* self = static_cast<void*>(this);
    m_recvBytes += n;
    // m_sendBytes is the count last acknowledged, not a number of bytes sent.
    if (m_recvBytes <= m_bandWidth.load() / 2 + m_sendBytes)
        return;
    const uint32_t count = m_recvBytes;
    const int r = sendMessage([&](Corsa::CMediaFrame& frame) {
        const int built = m_rtmp_parse ? m_rtmp_parse->get_receivedack(m_outChannels, rtmpChannelCount, frame, count)
                                       : -1;
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_receivedack error \n", self);
        return built;
    });
    // m_sendBytes keeps its old value on failure, so the threshold stays exceeded and the next
    // bytes received try again.
    if (r < 0) {
        if (r == sendFailed)
            FLUMEN_LOG(logError, "[%p], send_rtmpmessage error \n", self);
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], send ack:%u, m_sendBytes:%u, m_bandWidth:%u\n", self, count, m_sendBytes,
                   m_bandWidth.load());
    m_sendBytes = count;
    // Both counters must go back together. If only m_recvBytes did, it would have to climb past
    // the old m_sendBytes before another acknowledgement went out. A count of 4026000000 is still
    // kept; 4026000001 is sent and then reset.
    if (m_sendBytes > ackCountLimit) {
        m_recvBytes = 0;
        m_sendBytes = 0;
    }
}

// Takes the mutex that frameProc holds during the host's call, which is what makes the wait
// happen. Later frames find the procedure empty and are dropped.
void CRtmpPullClientImpl::stopFrames()
{
    Fundus::CGuard guard(m_frameProcMutex);
    m_frameProc.reset();
}

// Passes one frame from the media session to the host. The mutex stays locked during the call, so
// another thread cannot replace or clear the procedure while it runs.
void CRtmpPullClientImpl::frameProc(int mediaIndex, Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_frameProcMutex);
    // This is the state before play() and after stopFrames().
    if (m_frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid data proc\n", self);
        return;
    }
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid packet \n", self);
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex[%d] Packet type:%d, pts:%llu seq:%d len:%d \n", self, mediaIndex,
                   frame.getType(), static_cast<unsigned long long>(frame.getPts()), frame.getSequence(),
                   static_cast<int>(frame.size()));
    // Runs under the lock, so a slow procedure holds back play() and stopFrames() on other
    // threads.
    m_frameProc(mediaIndex, frame);
}

} // namespace Ostrel::Flumen
