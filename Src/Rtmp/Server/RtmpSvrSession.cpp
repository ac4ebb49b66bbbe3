// The connection side of an RTMP server session: construction, the byte
// path, the message and command dispatch, "connect", "createStream" and
// the control messages.
#include "Rtmp/Server/RtmpSvrSession.h"

#include "Component/Component.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/Server/RtmpSvr.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Tessel/Sock.h"
#include "Util/PendingIntake.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

const char* IRtmpSvrSessionObserver::IFactory::iid() { return "Flumen::RtmpSvrSessionObserver"; }

namespace {

// Sent to the peer as the bandwidth in the reply to "connect"; the server does not enforce it
// here.
inline constexpr uint32_t connectWindow = 2500000;
inline constexpr uint8_t peerBandwidthDynamic = 2;
inline constexpr double bandwidthDone = 8192.0;

} // namespace

// The manager is kept as a plain pointer and not owned. The parser may be null after a failed
// allocation, which is not reported here: on_request ends the session at its first frame instead.
// The observer may be null too, and notify_flow_info checks for that.
CRtmpSvrSession::CRtmpSvrSession(IRtmpSessionManager* manager) : m_manager(manager)
{
    m_rtmp_parse = new (std::nothrow) CRtmpRspParser();
    char id[128];
    // The id is the low 32 bits of the object's address in decimal: an address of 0x7f0010002000
    // keeps 0x10002000 and gives "268443648".
    std::snprintf(id, sizeof id, "%ld", static_cast<long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))));
    m_session_id = id;
    m_observer = Component::createComponentObject<IRtmpSvrSessionObserver>(nullptr, Component::ClassID::local);
    FLUMEN_LOG(logInfo, "[%p], create CRtmpSvrSession \n", static_cast<void*>(this));
}

// Runs after destroy_session in the normal course, from the manager's timer. The media session is
// cut off from its transport before it is destroyed, and the channel goes after it, so media never
// works with a channel that is gone.
CRtmpSvrSession::~CRtmpSvrSession()
{
    delete m_rtmp_parse;
    if (m_stream.media_session) {
        m_stream.media_session->setTransport(nullptr);
        Corsa::CMediaSession::destroy(m_stream.media_session);
        m_stream.media_session = nullptr;
    }
    // Usually null by now, as destroy_session has already released the sink; this covers a session
    // deleted without passing through it.
    if (m_stream.m_stream_sink) {
        m_stream.m_stream_sink->destroy();
        m_stream.m_stream_sink = nullptr;
    }
    if (m_trans_channel) m_trans_channel->destroy();
    m_transportStragegy = nullptr;
    // Not deleted here: init passed the separator to the channel, and frees it itself when the
    // channel refuses it.
    m_sep = nullptr;
    FLUMEN_LOG(logInfo, "[%p], destroy CRtmpSvrSession \n", static_cast<void*>(this));
}

// Takes the lowest free slot and returns its index plus firstStreamChannel, or -1 when all are in
// use. On a new session the two calls in init therefore yield firstStreamChannel for audio and the
// next id for video.
int CRtmpSvrSession::takeChunkId()
{
    for (uint32_t i = 0; i < sizeof m_chunk_ids; ++i)
        if (m_chunk_ids[i] == 0) {
            m_chunk_ids[i] = 1;
            return static_cast<int>(i + firstStreamChannel);
        }
    return -1;
}

// The reverse of takeChunkId: id firstStreamChannel + 1 frees slot 1. Ids outside
// firstStreamChannel to channelCount - 1 are refused, since they would index past the flags.
// Releasing a free id again is harmless and returns 0.
int CRtmpSvrSession::release_available_av_channel(int id)
{
    if (id < static_cast<int>(firstStreamChannel) || id >= static_cast<int>(channelCount)) {
        FLUMEN_LOG(logError, "[%p], release_available_av_channel failed, channel:%d \n", static_cast<void*>(this), id);
        return -1;
    }
    uint8_t& flag = m_chunk_ids[id - static_cast<int>(firstStreamChannel)];
    if (flag != 1) {
        FLUMEN_LOG(logDebug, "[%p], channel:%d has been released. \n", static_cast<void*>(this), id);
        return 0;
    }
    flag = 0;
    return 0;
}

// On -1 the session has already gone through destroy_session and been handed to the manager's
// collect list, so the caller must neither delete it nor use it further.
int CRtmpSvrSession::init(Memory::TSharedPtr<Tessel::CSock>& sock, const RtmpSessionConfig* config)
{
    if (!sock || !config) {
        FLUMEN_LOG(logError, "[%p], init failed, invalid parameter \n", static_cast<void*>(this));
        on_session_exit();
        return -1;
    }
    if (!m_trans_channel) m_trans_channel = Corsa::CTransportChannelInterleave::create();
    if (!m_trans_channel) {
        on_session_exit();
        return -1;
    }
    m_sockType = static_cast<int>(sock->GetType());
    m_sockHandle = sock->GetHandle();
    m_sock = sock;
    // The session works on its own copy, so the caller's record may go away after this call.
    m_config = *config;
    m_sep = new (std::nothrow) CRtmpSeparator();
    if (!m_sep) {
        FLUMEN_LOG(logError, "[%p], new rtmp separator failed. \n", static_cast<void*>(this));
        on_session_exit();
        return -1;
    }
    RtmpMessageLimits limits;
    limits.mediaBytes = static_cast<uint32_t>(m_config.maxMediaMessageBytes);
    // The limits and the shared count of held bytes are set before the channel gets the separator,
    // so they apply from the first byte. Without a manager there is no shared count and null is
    // passed.
    m_sep->setLimits(limits, m_manager ? m_manager->heldBytes() : nullptr);
    const int audio = takeChunkId();
    const int video = takeChunkId();
    if (audio < 0 || video < 0 || audio >= static_cast<int>(channelCount) || video >= static_cast<int>(channelCount)) {
        FLUMEN_LOG(logError, "[%p], audiochn :%d or videochn: %d invalid \n", static_cast<void*>(this), audio, video);
        // The channel has not been given the separator yet, so it is still this method's to free.
        delete m_sep;
        m_sep = nullptr;
        on_session_exit();
        return -1;
    }
    m_stream.audioChannel = static_cast<uint32_t>(audio);
    m_stream.videoChannel = static_cast<uint32_t>(video);
    // The separator and the callbacks are in place before the socket: the
    // channel reads the bytes already waiting as soon as it has it.
    if (m_trans_channel->setStreamSeparator(m_sep, true) != 0) {
        // The channel did not take the separator, so it is freed here. With m_sep null, on_request
        // ends the session at the first frame that arrives.
        delete m_sep;
        m_sep = nullptr;
    }
    m_trans_channel->setCommandCallback(Corsa::ChannelCommandProc(&CRtmpSvrSession::on_request, this));
    m_trans_channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtmpSvrSession::on_exception, this));
    // The outcome is kept because destroy_session ends the connection differently depending on
    // whether the channel has the socket.
    m_channelOwnsSock = m_trans_channel->setInterleaveChannelSock(sock, true) == 0;
    if (m_config.sndBuffer > 0)
        m_trans_channel->setOption("TransportOptSndBuffer", &m_config.sndBuffer, sizeof(m_config.sndBuffer));
    return 0;
}

// A snapshot: another thread may end the session right after the lock is released, so an active
// result is no promise for later.
int CRtmpSvrSession::state()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

// Returns a copy made under the lock, so the caller's string stays intact if the session changes
// its url afterwards.
std::string CRtmpSvrSession::requestUrl()
{
    Fundus::CGuard guard(m_urlMutex);
    return m_stream.requestUrl;
}

// Returns the bytes sent since the previous call and moves the mark: totals of 1000 and then 1500
// give 1000 and then 500. If the total drops, the result is 0 and counting resumes from the lower
// value. The mark is separate from the observer's, so the two reports do not take bytes from each
// other. Before "createStream" there is nothing to count.
uint64_t CRtmpSvrSession::takeStatisticBytes()
{
    if (!m_stream.media_session) return 0;
    uint64_t sent = 0, unused = 0;
    int statKind = Corsa::statisticCounters;
    m_stream.media_session->GetStatisticInfo(statKind, sent, unused);
    const uint64_t diff = sent >= m_lastStatBytes ? sent - m_lastStatBytes : 0;
    m_lastStatBytes = sent;
    return diff;
}

// Callers treat any negative result as a failed send, whether it comes from here or from the
// channel.
int CRtmpSvrSession::send_rtmpmessage(const Corsa::CMediaFrame& frame)
{
    if (frame.valid() && m_trans_channel) return m_trans_channel->sendCommand(frame);
    FLUMEN_LOG(logError, "[%p], args is invalid\n", static_cast<void*>(this));
    return -1;
}

// Every way of ending a session leads here, and only the first caller gets past the state check;
// later ones return at once. The state changes under the lock and the teardown runs outside it, so
// state() does not block meanwhile. The media session is only stopped here and freed in the
// destructor, because this may be running inside one of the session's own callbacks.
void CRtmpSvrSession::destroy_session()
{
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == RtmpSessionState::destroyed) {
            FLUMEN_LOG(logInfo, "[%p], CRtmpSvrSession has been destroyed \n", static_cast<void*>(this));
            return;
        }
        m_state = RtmpSessionState::destroyed;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpSvrSession::destroy_session,media_session is %p\n", static_cast<void*>(this),
               static_cast<void*>(m_stream.media_session));
    // The channel neither reads nor sends any more: the peer learns now,
    // right after the last reply (an onStatus error), which the channel lets
    // out first, even behind media still in a sender's batch.
    // A socket the channel has is only shut down (by the channel, once that
    // reply has left) and closed at the channel's end: a write of a send
    // batch under way may still name its descriptor, which, closed now,
    // could already be the next accepted connection's when that write goes
    // to the kernel.
    if (m_channelOwnsSock && m_trans_channel) {
        // If the channel cannot finish, the socket is shut down directly so the peer still learns
        // of the end; the descriptor stays open as explained above.
        if (m_trans_channel->finish() < 0 && m_sock) m_sock->Shutdown();
    } else {
        // The channel never took this socket, so no batched write can name its descriptor and it
        // can be closed right away.
        if (m_trans_channel) m_trans_channel->stop();
        if (m_sock) m_sock->Close();
    }
    // The last flow report is made while the media session is still running, so its counters cover
    // everything up to this point. It is skipped when no subscription was made.
    if (m_flowSubscribed) notify_flow_info(true);
    if (m_stream.media_session) {
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_stream.media_session->stopMedia(stop);
    }
    if (m_stream.m_stream_sink) {
        m_stream.m_stream_sink->destroy();
        m_stream.m_stream_sink = nullptr;
    }
    // Must stay last: from here on the manager may delete the session on its timer, and every
    // member has to be finished with.
    if (m_manager) m_manager->collect(this);
}

// Called by the channel. The scope marks the thread, so a forced stop attempted from within is
// refused instead of waiting for this very callback. The code is only logged; any exception ends
// the session.
void CRtmpSvrSession::on_exception(int code)
{
    CRtmpCallbackScope scope;
    FLUMEN_LOG(logInfo, "[%p], exception occurs, exception code(%d)\n", static_cast<void*>(this), code);
    destroy_session();
}

// Does not unwind its caller: whoever calls it has to return straight afterwards, since the
// session is already ended.
void CRtmpSvrSession::on_session_exit()
{
    FLUMEN_LOG(logInfo, "[%p], on_session_exit,exceptionCause=%d\n", static_cast<void*>(this), 1);
    destroy_session();
}

void CRtmpSvrSession::notify_flow_info(bool end)
{
    if (!m_observer || !m_stream.media_session) return;
    Fundus::CGuard guard(m_flowMutex);
    // Once the closing report is out, later ones are dropped, so the observer sees a single report
    // with end set to 1 and nothing after it.
    if (m_flowEnded) return;
    m_flowEnded = end;
    int kind = Corsa::statisticCounters;
    uint64_t sent = 0, unused = 0;
    m_stream.media_session->GetStatisticInfo(kind, sent, unused);
    IRtmpSvrSessionObserver::FlowInfo info;
    // Only the bytes since the previous report: a total of 3000 after a mark of 1000 reports 2000.
    // A total below the mark reports 0.
    info.flow = sent >= m_lastObserverBytes ? sent - m_lastObserverBytes : 0;
    m_lastObserverBytes = sent;
    // Points into the session's own string, so an observer that wants to keep the name has to copy
    // it.
    info.name = m_stream.streamName.c_str();
    info.sock = static_cast<uint32_t>(m_sockHandle);
    info.end = end ? 1 : 0;
    m_observer->notifyFlowInfo(info);
}

// The channel's callback for each frame the separator cuts from the peer's bytes. Until the
// handshake is done a frame is a piece of it; afterwards it is an RtmpFrameHead followed by the
// message body. The body is parsed into a tree and passed to deal_request. Any malformed frame
// ends the session.
void CRtmpSvrSession::on_request(const Corsa::CMediaFrame& frame)
{
    CRtmpCallbackScope scope;
    if (!m_rtmp_parse || !m_sep || !frame.valid() || !frame.getBuffer()) {
        FLUMEN_LOG(logInfo, "[%p], rtmp_parse or m_sep is null. \n", static_cast<void*>(this));
        on_session_exit();
        return;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        // Frames can still arrive after a close was asked for or the session was ended. They are
        // dropped without a second teardown.
        if (m_state != RtmpSessionState::active) {
            // Peer bytes: only their size reaches the log.
            FLUMEN_LOG(logInfo, "[%p], recv req:%zu bytes\n", static_cast<void*>(this), frame.size());
            return;
        }
    }
    if (!m_handshake_done) {
        Corsa::CMediaFrame out;
        const int r = m_rtmp_parse->performhandshake(frame.getBuffer(), static_cast<uint32_t>(frame.size()), out);
        if (r < 0) {
            FLUMEN_LOG_LIMITED(logError, "[%p], performhandshake failed. \n", static_cast<void*>(this));
            on_session_exit();
            return;
        }
        const uint32_t status = m_rtmp_parse->handshakeState();
        // The first half: the parser has built the server's answer in out, and an empty answer
        // counts as a failed handshake. The next handshake frame then moves the state to done,
        // which needs no reply.
        if (status == RtmpHandshakeState::answerSent) {
            if (!out.valid() || out.size() == 0) {
                FLUMEN_LOG_LIMITED(logError, "[%p], performhandshake failed. \n", static_cast<void*>(this));
                on_session_exit();
                return;
            }
            FLUMEN_LOG(logInfo, "[%p], handshark request \n", static_cast<void*>(this));
            if (send_rtmpmessage(out) < 0) on_session_exit();
        } else if (status == RtmpHandshakeState::done) {
            m_handshake_done = true;
            FLUMEN_LOG(logInfo, "[%p], handshakeCompleted \n", static_cast<void*>(this));
        } else {
            FLUMEN_LOG(logError, "[%p], invalid state:%u \n", static_cast<void*>(this), status);
            on_session_exit();
        }
        // A handshake frame must never fall through to the message path, not even the one that
        // completes the handshake, as it carries no RtmpFrameHead.
        return;
    }
    // A frame of exactly the head's size passes, with an empty body. The check also keeps the size
    // subtractions below from wrapping around.
    if (frame.size() < sizeof(RtmpFrameHead)) {
        FLUMEN_LOG(logError, "[%p], invalid parseRequest error \n", static_cast<void*>(this));
        on_session_exit();
        return;
    }
    RtmpFrameHead head;
    // Copied out instead of cast in place, because the buffer need not be aligned for the struct.
    std::memcpy(&head, frame.getBuffer(), sizeof head);
    // Valid ids run from 0 to channelCount - 1, the same bound the reply builders get along with
    // m_rtmp_chns.
    if (head.chunkStreamId >= channelCount) {
        FLUMEN_LOG(logError, "[%p], invalid chunkstreamid: %u \n", static_cast<void*>(this), head.chunkStreamId);
        on_session_exit();
        return;
    }
    // A player acknowledges every few seconds and the server does nothing
    // with the count: a thousand players' acknowledgements are most of what
    // the reactor threads read, so unless their debug line is written they
    // skip the message tree.
    const bool debugLines = Corsa::CPrintLog::enabled(logDebug);
    if (head.messageType == RtmpMessageType::acknowledgement && !debugLines) {
        // The short cut still checks that the body is long enough, so a truncated acknowledgement
        // ends the session although its value is not read.
        if (frame.size() - sizeof head < ackSize) {
            FLUMEN_LOG(logError, "[%p], acknowledgement of %zu bytes \n", static_cast<void*>(this),
                       frame.size() - sizeof head);
            on_session_exit();
        }
        return;
    }
    // The tree starts with the head's fields under "header"; parseRequest adds the body, and the
    // handlers look up their parts there, such as "invoke", "chunkSize" or "winAckSize".
    Variant request;
    Variant& header = request["header"];
    header["headerType"] = head.format;
    header["channelId"] = head.chunkStreamId;
    header["timestamp"] = head.timestamp;
    header["messageLength"] = head.messageLength;
    header["messageType"] = head.messageType;
    header["streamId"] = head.messageStreamId;
    header["isAbsolute"] = head.isAbsolute;
    if (m_rtmp_parse->parseRequest(head.messageType, frame.getBuffer() + sizeof head,
                                   static_cast<uint32_t>(frame.size() - sizeof head), request) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid parseRequest error \n", static_cast<void*>(this));
        on_session_exit();
        return;
    }
    if (debugLines)
        FLUMEN_LOG(logDebug, "[%p], request:%s \n", static_cast<void*>(this), variantLogText(request).c_str());
    deal_request(head.messageType, request);
}

// A handler returns 0 when the session may go on, including for messages that are simply ignored,
// and a negative value when it must end. A type without a case of its own ends the session as
// well.
void CRtmpSvrSession::deal_request(uint8_t type, Variant& request)
{
    int r = 0;
    switch (type) {
    case RtmpMessageType::setChunkSize: r = process_chunksize(request); break;
    case RtmpMessageType::acknowledgement: break;
    case RtmpMessageType::userControl: r = process_usrctrl(request); break;
    case RtmpMessageType::windowAckSize: r = process_winacksize(request); break;
    case RtmpMessageType::flexStreamSend:
        FLUMEN_LOG(logError, "[%p], unsupport RM_HEADER_MESSAGETYPE_FLEXSTREAMSEND \n", static_cast<void*>(this));
        r = -1;
        break;
    // Both command types share one handler, so parseRequest has to leave the command under
    // "invoke" for either.
    case RtmpMessageType::flexMessage:
    case RtmpMessageType::invoke: r = process_invoke(request); break;
    case RtmpMessageType::notify: break;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport messagetype:%#x \n", static_cast<void*>(this), type);
        r = -1;
        break;
    }
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], deal_request failed, messagetype:%#x \n", static_cast<void*>(this), type);
        on_session_exit();
    }
}

// Looks the command up by exact, case-sensitive name. A name that is not a string becomes the
// empty string, matches no entry and so ends the session like any unknown command.
int CRtmpSvrSession::process_invoke(Variant& request)
{
    Variant& name = request["invoke"]["functionName"];
    const std::string function = name == VariantType::VT_STR ? static_cast<std::string>(name) : std::string();
    using Handler = int (CRtmpSvrSession::*)(Variant&);
    // A null handler marks a command that is accepted but gets no answer: the lookup returns 0 and
    // the session continues. A new command needs only a row here and a member of this signature.
    static const struct {
        const char* name;
        Handler handler;
    } table[] = {
        {"connect", &CRtmpSvrSession::process_invoke_connect},
        {"createStream", &CRtmpSvrSession::process_invoke_createstream},
        {"play", &CRtmpSvrSession::process_invoke_play},
        {"pause", &CRtmpSvrSession::process_invoke_pause},
        {"pauseRaw", &CRtmpSvrSession::process_invoke_pause},
        {"startTransmit", &CRtmpSvrSession::process_invoke_starttransmit},
        {"_checkbw", nullptr},
        {"checkBandwidth", nullptr},
        {"getStreamLength", &CRtmpSvrSession::process_invoke_getstreamlength},
        {"seek", &CRtmpSvrSession::process_invoke_seek},
        {"FCSubscribe", nullptr},
        {"deleteStream", nullptr},
        {"publish", &CRtmpSvrSession::process_invoke_publish},
        {"releaseStream", &CRtmpSvrSession::process_invoke_releaseStream},
        {"FCPublish", &CRtmpSvrSession::process_invoke_FCPublish},
        {"FCUnpublish", nullptr}, // a publisher's last word before it closes: nothing to answer
    };
    for (const auto& entry : table)
        if (function == entry.name) return entry.handler ? (this->*entry.handler)(request) : 0;
    FLUMEN_LOG(logError, "[%p], process_invoke error functionName: %s \n", static_cast<void*>(this),
               variantLogText(name).c_str());
    return -1;
}

// Answers with five messages in a fixed order: window size, peer bandwidth, stream begin for
// stream 0, the result of "connect", and the bandwidth notice. One frame is reused for all of
// them, so each has to be sent before the next is built. The first failure returns -1, which ends
// the session through deal_request.
int CRtmpSvrSession::process_invoke_connect(Variant& request)
{
    if (!m_rtmp_parse || !m_sep) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL or m_sep is NULL\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame))
        return -1;
    if (!sendBuilt(frame, m_rtmp_parse->get_winnacksize(m_rtmp_chns, channelCount, frame), "get_winnacksize"))
        return -1;
    if (!sendBuilt(frame,
                   m_rtmp_parse->get_peerbw(m_rtmp_chns, channelCount, frame, connectWindow, peerBandwidthDynamic),
                   "get_peerbw"))
        return -1;
    if (!sendBuilt(frame, m_rtmp_parse->get_usercontrolstreambegin(m_rtmp_chns, channelCount, frame, 0),
                   "get_usercontrolstreambegin"))
        return -1;
    const int built = m_rtmp_parse->get_invokeconnect_result(m_rtmp_chns, channelCount, frame, request);
    // The first parameter is the command object. Its "app" becomes the stream name that
    // notify_flow_info reports; when it is missing or not a string, the name stays as it was and
    // "connect" still succeeds.
    Variant& command = request["invoke"]["parameters"][std::string(variantIndexPrefix) + "0"];
    if (command == VariantType::VT_MAP && command.HasKey("app") && command["app"] == VariantType::VT_STR)
        m_stream.streamName = static_cast<std::string>(command["app"]);
    if (!sendBuilt(frame, built, "get_invokeconnect_result"))
        return -1;
    if (!sendBuilt(frame, m_rtmp_parse->get_invoke_onbwdone(m_rtmp_chns, channelCount, frame, bandwidthDone),
                   "get_invoke_onbwdone"))
        return -1;
    // With the default of 10 seconds the deadline is 10,000 ms from now. The cast comes before the
    // multiplication, so a large setting cannot overflow an int. The deadline is written before
    // m_connected, the flag that announces it.
    m_streamDueMs = pendingIntakeNowMs() + static_cast<uint64_t>(m_config.streamStartSeconds) * 1000;
    m_connected = true;
    return 0;
}

// Tells the separator as well as the session that the stream has started; the separator is missing
// when the channel refused it in init.
void CRtmpSvrSession::markStreamStarted()
{
    if (m_sep) m_sep->streamStarted();
    m_streamStarted = true;
}

int CRtmpSvrSession::process_invoke_createstream(Variant& request)
{
    if (!m_rtmp_parse || !m_sep) {
        FLUMEN_LOG(logError, "[%p], m_rtmp_parse is NULL or m_sep is NULL\n", static_cast<void*>(this));
        return -1;
    }
    // A session has a single stream. A repeated "createStream" is tolerated: it gets no second
    // reply, and the existing media session stays untouched.
    if (m_stream.media_session) {
        FLUMEN_LOG(logInfo, "[%p], stream(%u) has already created,new stream(%u) can not create \n",
                   static_cast<void*>(this), m_stream.streamId, m_stream.streamId);
        return 0;
    }
    // Created before the reply goes out, so it exists by the time the peer reacts to the result.
    // If the reply then fails, the session ends and the destructor frees it.
    m_stream.media_session = Corsa::CMediaSession::create(this);
    if (!m_stream.media_session) {
        FLUMEN_LOG(logError, "[%p], create MediaSession failed\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame frame(replyFrameSize);
    if (!prepareReplyFrame(frame))
        return -1;
    return sendBuilt(frame,
                     m_rtmp_parse->get_invoke_createstreamresult(m_rtmp_chns, channelCount, frame, request,
                                                                 m_stream.streamId),
                     "get_invoke_createstreamresult")
               ? 0
               : -1;
}

// Only validates the message; a negative result ends the session.
int CRtmpSvrSession::process_winacksize(Variant& request)
{
    Variant& value = request["winAckSize"];
    if (!value.IsNumeric()) {
        FLUMEN_LOG(logError, "[%p], process_winacksize invalid request: %s \n", static_cast<void*>(this),
                   variantLogText(request).c_str());
        return -1;
    }
    // The value is never used (the server sends no acknowledgements), so a
    // large window such as a relay's 5,000,000 is accepted; 0 is nonsense.
    if (static_cast<uint32_t>(value) == 0) {
        FLUMEN_LOG(logError, "[%p], process_winacksize failed message: %s \n", static_cast<void*>(this),
                   variantLogText(request).c_str());
        return -1;
    }
    return 0;
}

// Sets how the separator cuts the peer's later bytes into chunks; it does not touch what the
// server sends.
int CRtmpSvrSession::process_chunksize(Variant& request)
{
    Variant& value = request["chunkSize"];
    if (!value.IsNumeric() || !m_sep) {
        FLUMEN_LOG(logError, "[%p], process_chunksize invalid request: %s \n", static_cast<void*>(this),
                   variantLogText(request).c_str());
        return -1;
    }
    const uint32_t size = static_cast<uint32_t>(value);
    // The bounds are inclusive. A size of 0 would leave chunks with no room for a body, and the
    // upper limit caps what a peer can ask for.
    if (size < 1 || size > maxChunkSize) {
        FLUMEN_LOG(logError, "[%p], process_chunksize failed size: %u \n", static_cast<void*>(this), size);
        return -1;
    }
    m_sep->SetChunkSize(size);
    return 0;
}

// Accepts two kinds of event without acting on their contents; any other type returns -1 and so
// ends the session.
int CRtmpSvrSession::process_usrctrl(Variant& request)
{
    const uint16_t type = static_cast<uint16_t>(request["usrCtrl"]["type"]);
    if (type == RtmpUserControl::streamBegin || type == RtmpUserControl::setBufferLength) {
        FLUMEN_LOG(logDebug, "[%p], user control message type: %u \n", static_cast<void*>(this), type);
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], invalid control message type: %u \n", static_cast<void*>(this), type);
    return -1;
}

} // namespace Ostrel::Flumen
