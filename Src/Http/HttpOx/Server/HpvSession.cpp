// The private-HTTP session's birth and end: binding the connection, cutting
// the first request, sending commands, and ending exactly once.
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/Protocol/HttpStatus.h"

#include "AuthCenter/AuthModule.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Random.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Component/Component.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
// Checked before a text is added, not after, so the trail can pass this by the length of its last
// entry: at 2047 bytes one more text still goes in whole.
constexpr size_t errTrailLimit = 2048;
// The interval given to the alive timer; the session's own timeout, m_timeout_secs, comes from the
// configuration in initBase.
constexpr int aliveIntervalSecs = 60;

// A request for the log: credentials blanked, URL tokens masked.
std::string requestForLog(const std::string& text)
{
    LogRedactOptions options;
    options.extraSecretHeaders = {"WSSE", "X-WSSE"};
    return redactForLog(text, options);
}
} // namespace

IHttpOxManagedSession* createHttpOxSession(IHttpOxSessionManager& manager)
{
    // Null when memory runs out, so the caller has to check before calling init.
    return new (std::nothrow) CHttpOxSession(&manager);
}

CHttpOxSession::CHttpOxSession(IHttpOxSessionManager* manager) : m_manager(manager)
{
    // No range has been asked for yet. The type must be set, because a zero would read as
    // HpvRangeType::npt and make the start and end below look like a requested range.
    m_range_info.rangeType = HpvRangeType::none;
    m_range_info.rangeNpt.start = 0.0;
    m_range_info.rangeNpt.end = -1.0;
    m_range_info.speed = 1.0f;
    // The host need not offer these components. An empty m_sessionState is tested for wherever
    // this code uses it, and of the stream-info component only its existence is kept, as a flag.
    m_sessionState =
        Component::getComponentInstance<ISessionState>(Component::ClassID("Flumen::CSvrSessState"), Component::ServerInfo::none);
    m_sessionObserver = Component::getComponentInstance<IHttpOxSessionObserver>(Component::ClassID::local,
                                                                                Component::ServerInfo::none);
    m_hasStreamInfo =
        !Component::getComponentInstance<Stream::IStreamInfo>(Component::ClassID::local, Component::ServerInfo::none)
             .empty();
    m_streamInfo.mediaProtocol = 5;
    FLUMEN_LOG(logInfo, "[%p], create httpprivate session \n", static_cast<void*>(this));
}

// Frees only the two parsers the session still owns. The transport, timer, sink, login module and
// tracer are let go in destroy, which has to run first.
CHttpOxSession::~CHttpOxSession()
{
    FLUMEN_LOG(logInfo, "[%p], ~CHPVSession \n", static_cast<void*>(this));
    delete m_separator;
    delete m_sdpParser;
}

// Keeps a text only when the settings ask for disconnect or start-failure events. reportExit reads
// the trail under the same lock and sends it with the exit code.
void CHttpOxSession::appendErrInfo(const char* text)
{
    Fundus::CGuard guard(m_infoMutex);
    if ((m_config.streamDebug.eventmask & (HttpOxEventMask::disconnect | HttpOxEventMask::startFail)) != 0 &&
        m_errInfo.size() < errTrailLimit) {
        m_errInfo += text;
    }
}

int CHttpOxSession::getState()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

// Binds the connection through initBase, gives the channel its separator and socket, then handles
// the bytes the caller has already read as the first request. Each failing path has called
// on_session_exit before it returns -1, so the caller must not end the session again.
int CHttpOxSession::init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config, const char* data,
                         int len, const AddOxSessionOption* option)
{
    if (initBase(sock, config, option) != 0) {
        FLUMEN_LOG(logError, "[%p], initBase faild\n", static_cast<void*>(this));
        appendErrInfo("[initBase faild]");
        on_session_exit(0);
        return -1;
    }
    // The channel cuts requests from its first byte on: its separator and
    // callbacks are in place before it reads the socket.
    auto* separator = new (std::nothrow) CHttpRtpSeparator();
    // A separator the channel did not accept still belongs to this method and is deleted here;
    // once accepted it is the channel's.
    if (separator == nullptr || m_transport->setStreamSeparator(separator, true) != 0) {
        delete separator;
        FLUMEN_LOG(logError, "[%p], setStreamSeparator faild\n", static_cast<void*>(this));
        appendErrInfo("[setStreamSeparator faild]");
        on_session_exit(0);
        return -1;
    }
    m_transport->setInterleaveChannelSock(sock, true);
    // Starting without bytes is normal: the channel reads the first request itself and delivers it
    // to on_request, and m_requestSeen stays false here.
    if (data == nullptr || len < 1) {
        return 0;
    }
    m_requestSeen = true;

    FLUMEN_LOG(logInfo, "[%p], sock type:%u, Recv request: [%s] \n", static_cast<void*>(this),
               static_cast<unsigned>(m_sockType), requestForLog(std::string(data, static_cast<size_t>(len))).c_str());
    // Kept in the member, not in a local, so that switch_stream_separator can hand it to the
    // channel if it is called while the request is being handled. The deletes further down then
    // find null and do nothing.
    m_separator = new (std::nothrow) CHttpRtpSeparator();
    if (m_separator == nullptr) {
        FLUMEN_LOG(logError, "[%p], New separate failed\n", static_cast<void*>(this));
        appendErrInfo("[New separate failed]");
        on_session_exit(HpvExitCause::separatorFailed << 16);
        return -1;
    }
    // The common end for a first request that cannot be cut. The 400 is sent before
    // on_session_exit, which stops the session. The reply is sent with cause badRequest, while the
    // session ends with the code the caller passes, for example separatorFailed.
    auto refuse = [this](const char* text, uint32_t exitCode) {
        appendErrInfo(text);
        delete m_separator;
        m_separator = nullptr;
        CHttpHelper reply;
        send_response(httpStatusBadRequest, reply, HpvExitCause::badRequest << 16);
        on_session_exit(exitCode);
        return -1;
    };
    // The bytes must fit the separator's free space in one piece: if room comes back as 4096, a
    // first read of 4097 bytes is refused, not split.
    int room = 0;
    uint8_t* buffer = m_separator->getBuffer(room);
    if (buffer == nullptr || room < len) {
        FLUMEN_LOG_LIMITED(logError, "[%p], init request too long, left buf len:%d, data len:%d.\n",
                           static_cast<void*>(this), room, len);
        return refuse("[init request too long]", HpvExitCause::badRequest << 16);
    }
    std::memcpy(buffer, data, static_cast<size_t>(len));
    if (m_separator->separate(static_cast<unsigned>(len)) < 0) {
        FLUMEN_LOG(logError, "[%p], separate request failed\n", static_cast<void*>(this));
        return refuse("[separate request failed]", HpvExitCause::separatorFailed << 16);
    }
    int count = 0;
    Corsa::IStreamSeparator::SeparatorFrame* frames = m_separator->getFrames(count);
    // Exactly one valid message with tag -1 is accepted. A count of 0 is refused just like a count
    // of 2, so the caller has to pass one whole request.
    if (count != 1 || frames == nullptr || !frames[0].frame.valid() || frames[0].tag != -1) {
        FLUMEN_LOG(logError, "[%p], separate more than one cmd, frame_cnt: %d \n", static_cast<void*>(this), count);
        return refuse("[separate more than one cmd]", HpvExitCause::badRequest << 16);
    }
    // The separator keeps a zero byte behind a text message.
    const char* text = reinterpret_cast<const char*>(frames[0].frame.getBuffer());
    // An encrypted envelope can contain zero bytes, so its length is taken from the frame, while
    // plain text stops at its first zero byte. For a frame of 200 bytes with a zero at offset 180,
    // text gives a request of 180 bytes and an envelope one of 200.
    std::string request(text, text[0] == HttpOxWire::envelopeMarker ? frames[0].frame.size()
                                                                     : strnlen(text, frames[0].frame.size()));
    m_lastActiveMs = Fundus::CTime::getCurrentMilliSecond();

    CHttpHelper reply;
    // dealRequest can clear this to refuse one request and keep the connection. Init then answers
    // the error through answerRequest and still returns 0, with the session running.
    bool closeOnError = true;
    const int status = dealRequest(request, reply, closeOnError);
    if (status != 0 && closeOnError) {
        delete m_separator;
        m_separator = nullptr;
        // An exit code carries its cause in the high 16 bits, hence the shifts below;
        // on_session_exit and destroy_session shift it back to compare it.
        const uint32_t cause = HttpOxWire::exitCauseOfStatus(status);
        FLUMEN_LOG(logWarn, "[%p], dealRequest failed \n", static_cast<void*>(this));
        appendErrInfo("[dealRequest failed]");
        send_response(status, reply, cause << 16);
        on_session_exit(cause << 16);
        return -1;
    }
    if (status != 0) {
        answerRequest(status, reply, false);
    }
    // The bytes after the first request reach the channel's own separator.
    Fundus::CGuard guard(m_separatorMutex);
    // The member is already null if switch_stream_separator gave the object to the channel. The
    // shared lock keeps that hand-over and this delete from both taking the same pointer.
    delete m_separator;
    m_separator = nullptr;
    return 0;
}

// Takes the separator over whatever the result: on true the channel has it, on false it has been
// deleted. Callers must not use the pointer afterwards.
bool CHttpOxSession::giveSeparator(Corsa::IStreamSeparator* separator)
{
    if (m_transport == nullptr || m_transport->setStreamSeparator(separator, true) != 0) {
        delete separator;
        return false;
    }
    return true;
}

// Prepares everything that does not depend on a request. The id, parser, transport, tracer and
// timer are made only when missing, so a repeated call would keep them and renew the settings and
// the socket. On -1 the pieces already made stay in their members until destroy releases them.
int CHttpOxSession::initBase(const Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config,
                             const AddOxSessionOption* option)
{
    if (m_initStartMs == 0 && m_sessionState) {
        m_initStartMs = Fundus::CTime::getCurrentMilliSecond();
        m_initStartTime = getCurrentTimeString();
    }
    if (m_sessionId.empty()) {
        // Random, of the usual 32 bits: nothing a peer can guess from the
        // ids it saw, nothing about where the session lies in memory.
        uint32_t value = 0;
        if (!Corsa::random_bytes(&value, sizeof value)) {
            FLUMEN_LOG(logError, "[%p], no random session id\n", static_cast<void*>(this));
            appendErrInfo("[no random session id]");
            return -1;
        }
        m_sessionId = std::to_string(value);
    }
    if (m_sdpParser == nullptr) {
        m_sdpParser = new (std::nothrow) Corsa::CSdpParser();
    }
    if (!m_messageNotifier) {
        m_messageNotifier = createMessageNotifier(m_sessionId, Component::ClassID::local, Component::ServerInfo::none);
    }
    // Has to stand before the socket's first use below.
    if (!sock || m_sdpParser == nullptr) {
        FLUMEN_LOG(logError, "[%p], init sock invalid", static_cast<void*>(this));
        appendErrInfo("[init sock invalid]");
        return -1;
    }
    m_config = config;
    m_sockType = static_cast<int>(sock->GetType());
    // The session holds its own reference, as destroy_session may still have to shut the socket
    // down or pass it to the manager.
    m_sock = sock;
    if (m_transport == nullptr) {
        m_transport = Corsa::CTransportChannelInterleave::create();
        if (m_transport == nullptr) {
            return -1;
        }
    }
    if (option != nullptr) {
        m_addOption = *option;
        m_pushStartMs = m_addOption.pushStartPts;
        m_pushReqMs = m_addOption.pushReqPts;
        // The hand-over states that the login has already taken place. Only this session's copy of
        // the settings is changed, so the step must follow the assignment of m_config, which would
        // otherwise undo it.
        if (m_addOption.preAuthenticated == AddOxSessionOption::flagSet) {
            m_config.m_auth_type = HttpOxAuthType::none;
        }
    }
    if (m_addOption.msgEncryptType == HttpOxMsgEncrypt::envelope && m_addOption.msgEncryptInfo != nullptr) {
        uint32_t type = 0;
        // Only the leading type word is looked at here, copied with memcpy because the pointer
        // need not be aligned for it. The modifier is later told the size of a full
        // MsgEncryptConfig, so msgEncryptInfo must point to at least that many bytes.
        std::memcpy(&type, m_addOption.msgEncryptInfo, sizeof type);
        if (type != HpvEnvelopeType::rtsv) {
            FLUMEN_LOG(logWarn, "[%p], unsupport enctype:%u\n", static_cast<void*>(this), type);
            return -1;
        }
        if (!m_msgModifier) {
            m_msgModifier = Component::createComponentObject<IMessageModifier>(nullptr, "Local.RtsvMsgEncrypt");
        }
        if (!m_msgModifier) {
            FLUMEN_LOG(logError, "[%p], get message modifier failed\n", static_cast<void*>(this));
            appendErrInfo("[get message modifier failed]");
            return -1;
        }
        Component::CComponentHelper::setAsCurrentUser(m_msgModifier.getClient());
        m_msgModifier->setEncryptConfig(m_addOption.msgEncryptInfo, static_cast<int>(sizeof(MsgEncryptConfig)));
        FLUMEN_LOG(logInfo, "[%p], set message encrypt:%u\n", static_cast<void*>(this), type);
    }

    Tessel::CSockAddrStorage remote;
    if (sock->GetRemoteAddr(remote) == 0 && remote.IsValid()) {
        char ip[128] = {};
        remote.GetIpStr(ip, sizeof ip);
        m_peerIp = ip;
        m_peerPort = remote.GetPort();
        const bool v6 = remote.GetRealType() == Tessel::CSockAddr::ADDR_TYPE_IPV6;
        m_ipType = v6 ? "IPV6" : "IPV4";
        // A socket open to both families reports an IPv4 peer in IPv6-mapped form. Cutting the
        // seven characters of the prefix leaves the dotted address, and the type set just above is
        // corrected to match.
        if (m_peerIp.rfind("::ffff:", 0) == 0) {
            m_peerIp = m_peerIp.substr(7);
            m_ipType = "IPV4";
        }
    }

    if (m_hasStreamInfo) {
        std::snprintf(m_streamInfo.clientIP, sizeof m_streamInfo.clientIP, "%s", m_peerIp.c_str());
        m_streamInfo.clientPort = m_peerPort;
    }
    // Made after the peer's address has been worked out, because the tracer is given both address
    // and port.
    if (m_config.traceEnable != 0 && m_tracer == nullptr) {
        m_tracer = CSessionTracer::createForSession(this, static_cast<uint32_t>(m_sockType), m_peerIp,
                                                    static_cast<uint16_t>(m_peerPort));
    }
    if (m_sessionState) {
        m_sessionState->setSockType(static_cast<uint32_t>(m_sockType), false);
        m_sessionState->setIpInfo(m_peerIp.c_str(), static_cast<uint32_t>(m_peerPort), 5);
    }
    m_transport->setCommandCallback(Corsa::ChannelCommandProc(&CHttpOxSession::on_request, this));
    m_transport->setExceptionCallback(Corsa::ChannelExceptionProc(&CHttpOxSession::on_exception, this));
    // Zero leaves the channel's send buffer as it is.
    if (m_config.tcp_send_buf_len > 0) {
        const int size = static_cast<int>(m_config.tcp_send_buf_len);
        m_transport->setOption("TransportOptSndBuffer", &size, 4);
    }

    if (m_aliveTimer == nullptr) {
        // Getting no timer is not an error: the session runs on without its ticks, and the release
        // steps in destroy_session and destroy test for null.
        m_aliveTimer = CSessionAliveTimer::create(0);
        if (m_aliveTimer != nullptr) {
            m_aliveTimer->Start(aliveIntervalSecs, CSessionAliveTimer::Callback(&CHttpOxSession::keepAliveTimeout, this));
        }
        m_timeout_secs = static_cast<int>(m_config.effectiveKeepAliveSeconds());
        m_lastActiveMs = Fundus::CTime::getCurrentMilliSecond();
    }
    readCapabilities();
    return 0;
}

// Reads optional settings. Without a capacity component, or when its document has no commonSet
// object, the method returns early and the members keep their defaults: URL mode 0, the flags
// false and an empty summary.
void CHttpOxSession::readCapabilities()
{
    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    if (caps.empty()) {
        return;
    }
    Json::Value doc;
    Component::CComponentHelper::setAsCurrentUser(caps.getClient());
    // The document must be known to be an object before it is indexed by name, since jsoncpp does
    // not allow that on an array or a plain value. The isString tests below keep asString from
    // being called on a type it cannot convert.
    if (!caps->getConfigCaps(doc) || !doc.isObject() || !doc["commonSet"].isObject()) {
        return;
    }
    const Json::Value& common = doc["commonSet"];
    const std::string style = common["protocolStyle"].isString() ? common["protocolStyle"].asString() : "";
    m_urlMode = HpvUrlStyle::of(style);
    m_styleQmr = style == "QM-R";
    m_isMts = common["lumatikType"].isString() && common["lumatikType"].asString() == "mts";
    // The presence of the key decides, not its value.
    m_privateStream = common.isMember("privateStream");
    if (common["summary"].isString()) {
        m_summary = common["summary"].asString();
    }
}

// Fits the channel's separator to the packet type of the URL. The separator init may still hold
// goes to the channel first, then RTP or private frames get a new one of their own kind. Other
// packet types keep what is there. A result of 0 also covers a failed allocation or a missing
// transport; -1 means the channel refused the new separator.
int CHttpOxSession::switch_stream_separator()
{
    Fundus::CGuard guard(m_separatorMutex);
    if (m_separator != nullptr) {
        giveSeparator(m_separator);
        // giveSeparator has used up the pointer even if it failed, so the member must be cleared
        // or init would delete it a second time.
        m_separator = nullptr;
    }
    Corsa::IStreamSeparator* separator = nullptr;
    const bool rtp = m_urlInfo.packetType == HttpPacketType::rtp;
    if (rtp) {
        separator = new (std::nothrow) CHttpRtpSeparator();
    } else if (m_urlInfo.packetType == HttpPacketType::privateFrame || m_urlInfo.packetType == HttpOxWire::PacketType::crossFile) {
        separator = new (std::nothrow) CHttpOxSeparator();
    } else {
        return 0;
    }
    if (separator == nullptr || m_transport == nullptr) {
        delete separator;
        return 0;
    }
    if (!giveSeparator(separator)) {
        FLUMEN_LOG(logError, rtp ? "[%p], setStreamSeparator RtpPrivate failed.\n"
                                 : "[%p], setStreamSeparator Private failed.\n",
                   static_cast<void*>(this));
        appendErrInfo(rtp ? "[setStreamSeparator RtpPrivate failed]" : "[setStreamSeparator Private failed]");
        return -1;
    }
    return 0;
}

// With a message modifier set, the text leaves only in its encrypted envelope: when encoding fails
// nothing is sent, and there is no fall-back to the plain frame.
int CHttpOxSession::send_cmd(const Corsa::CMediaFrame& frame)
{
    if (m_transport == nullptr) {
        FLUMEN_LOG(logError, "[%p], transport invalid \n", static_cast<void*>(this));
        appendErrInfo("[transport invalid]");
        return -1;
    }
    if (m_msgModifier) {
        Corsa::CMediaFrame envelope;
        Component::CComponentHelper::setAsCurrentUser(m_msgModifier.getClient());
        if (m_msgModifier->encode(frame, envelope) < 0 || !envelope.valid()) {
            FLUMEN_LOG(logError, "[%p], encode cmd failed\n", static_cast<void*>(this));
            return -1;
        }
        return m_transport->sendCommand(envelope);
    }
    return m_transport->sendCommand(frame);
}

// Translates a channel exception into an exit code and ends the session. The channel's reason is
// in the high 16 bits and is replaced by an HpvExitCause, while the low 16 bits are carried over:
// a remote close with 104 (0x68) in the low word becomes 0x20068, which destroy_session reads as
// cause 2.
void CHttpOxSession::on_exception(int code)
{
    const uint32_t value = static_cast<uint32_t>(code);
    FLUMEN_LOG(logInfo, "[%p], on_exception, exceptionCode = %d\n", static_cast<void*>(this), code);
    uint32_t exitCode = 0;
    switch (value >> 16) {
    case Corsa::channelRemoteClosed:
        appendErrInfo("[remote close connect]");
        exitCode = (HpvExitCause::remoteClose << 16) | (value & 0xFFFF);
        break;
    case Corsa::channelSendError:
        appendErrInfo("[send error]");
        exitCode = (HpvExitCause::sendError << 16) | (value & 0xFFFF);
        break;
    case Corsa::channelSendTimeout:
        appendErrInfo("[send timeout]");
        exitCode = (HpvExitCause::sendTimeout << 16) | (value & 0xFFFF);
        break;
    case Corsa::channelSeparateFailed:
        appendErrInfo("[separate stream failed]");
        exitCode = (HpvExitCause::separatorFailed << 16) | (value & 0xFFFF);
        break;
    // Other reasons end the session as well, but with exit code 0, so their low word is kept only
    // in the log line above.
    default:
        appendErrInfo("[exception unknow error]");
        break;
    }
    on_session_exit(exitCode);
}

// The one way to end a session. The first caller sets the state to ended under the lock and does
// all the work; later callers return at once, so the end notice, the exit report and collect
// happen a single time. The lock is dropped before the rest, because a host or manager that calls
// getState from there would otherwise wait on it.
void CHttpOxSession::on_session_exit(unsigned int exitCode)
{
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == HpvSessionState::ended) {
            FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSession has been destroy \n", static_cast<void*>(this));
            return;
        }
        m_state = HpvSessionState::ended;
    }
    m_exitCode = exitCode;
    if (m_tracer != nullptr) {
        m_tracer->info().errorCode = exitCode;
    }
    if (m_streamInfoAdded) {
        notifyStreamInfo(false);
    }
    std::string request;
    int method = 0;
    {
        // Copied out so that the notice below does not run with m_urlMutex held.
        Fundus::CGuard guard(m_urlMutex);
        request = m_urlInfo.requestText;
        method = m_urlInfo.method;
    }
    // Kind 1 is the end notice, and an exit counts as normal only when its cause is stop.
    notify_httpox_msg(request, method, 1, (exitCode >> 16) != HpvExitCause::stop);
    destroy_session(exitCode);
}

// Winds the session down, called from on_session_exit alone. Last messages to the client go first,
// while the connection can still carry them, then the final flow and trace figures are taken, then
// the media is stopped, and at the end the manager gets the session. The object itself stays alive
// until destroy.
void CHttpOxSession::destroy_session(uint32_t exitCode)
{
    const uint32_t cause = exitCode >> 16;
    FLUMEN_LOG(logInfo, "[%p], exit status, exitCauseMain:%u \n", static_cast<void*>(this), cause);
    bool sentLast = false;
    if (cause == HpvExitCause::preempted) {
        FLUMEN_LOG(logError, "[%p], Stream Occupied \n", static_cast<void*>(this));
        sendNotice(HttpOxWire::offStreamOccupied);
        sentLast = true;
    }
    // reportExit stands first so that the exit report goes out at whatever trace level. Its true
    // result also proves that m_sessionState is set, which the block relies on.
    if (reportExit(exitCode) && m_traceLevel != HpvTraceLevel::off) {
        // The trace of the session goes to the client before the end.
        std::string trace;
        m_sessionState->getEventInfo(HttpOxEventMask::disconnect, trace, -1);
        std::string chunks;
        makeChunkedBody(chunks, {trace});
        CHttpHelper notice;
        notice.appendHead(HttpOxWire::hPrivateType, HttpOxWire::typeTraceInfo);
        notice.appendHead(HttpOxWire::hContentType, HttpOxWire::typeParameters);
        notice.appendHead(HttpOxWire::hTransferEncoding, HttpOxWire::chunked);
        notice.appendBody(std::string(HttpOxWire::offTraceInfo) + "\r\n");
        notice.appendBody(chunks);
        send_request(notice);
        sentLast = true;
    }
    if (m_aliveTimer != nullptr) {
        m_aliveTimer->release();
        // Cleared so that destroy, which has the same step, does not release the timer twice.
        m_aliveTimer = nullptr;
    }
    // The final report has to come before stop() ends the media it counts.
    if (m_flowSubscribed) {
        reportFlowInfo(true);
    }
    if (m_tracer != nullptr) {
        uint64_t received = 0;
        {
            // destroy moves the media session out under this lock, so the pointer cannot vanish
            // during the call. The value is the media session's sent-bytes count and stays 0 when
            // there was no media session.
            Fundus::CGuard guard(m_mediaMutex);
            if (m_mediaSession) {
                m_mediaSession->getOption(Corsa::mediaStatBytesSent, &received, sizeof received);
            }
        }
        m_tracer->tracerStopMedia(true);
        m_tracer->tracerClose(exitCode, received);
    }
    stop();
    if (m_stream_sink != nullptr) {
        m_stream_sink->stop();
    }
    // After a last message sent above, the channel is not finished here; the manager is given the
    // socket with collect instead.
    if (!sentLast && m_transport != nullptr) {
        // The peer learns of the end now, not when the manager deletes the
        // session ticks later, and only after the notice queued for it (an
        // "OffLine: ..." reason, a 503), which gets its bounded time, even
        // behind media still in a sender's batch: the channel shuts the
        // socket down once it has left.
        if (m_transport->finish() < 0 && m_sock) {
            // The channel could not take on the orderly close, so the socket is shut at once.
            m_sock->Shutdown();
        }
    }
    if (m_manager != nullptr) {
        // Gives back only a count this session really took.
        if (m_p2pCounted) {
            m_manager->downSessionCount(HttpOxCountType::p2p);
        }
        // Must come before collect: once destroy has taken the media session away, mediaStatistic
        // returns false and has no figures to give.
        if (m_statEnabled) {
            m_manager->recordExitedFlow(this);
        }
        // The last step that may rely on members, since the manager is free to destroy the session
        // from here on. The log line below uses just the pointer's value.
        m_manager->collect(this, sentLast ? m_sock : Memory::TSharedPtr<Tessel::CSock>());
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSession::destroy_session \n", static_cast<void*>(this));
}

// Hands the exit time, code and error trail to the session state. False means nothing was sent: it
// was already reported, there is no state component, or the settings ask for neither disconnect
// nor start-failure events.
bool CHttpOxSession::reportExit(uint32_t exitCode)
{
    if (m_exitStatReported || !m_sessionState ||
        (m_config.streamDebug.eventmask & (HttpOxEventMask::disconnect | HttpOxEventMask::startFail)) == 0) {
        return false;
    }
    // Adds the source's own account to the trail. This has to happen before m_infoMutex is taken
    // below, because appendErrInfo locks it itself.
    if (m_mediaSession) {
        std::string source;
        if (m_mediaSession->GetStreamSourceInfo(source) >= 0 && !source.empty()) {
            appendErrInfo(source.c_str());
        }
    }
    std::string trail;
    {
        Fundus::CGuard guard(m_infoMutex);
        trail = m_errInfo + m_cmdStat;
    }
    m_sessionState->setExitStat(getCurrentTimeString(), exitCode, trail.c_str());
    m_exitStatReported = true;
    return true;
}

// The pass counts this event as running, which is what destroy waits for in waitIdle. Once the
// gate is closed the event gets -1 without reaching the session's data.
int CHttpOxSession::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    Corsa::Detail::CGatePass pass(m_eventGate);
    return pass ? sdpEvent(type, param) : -1;
}

int CHttpOxSession::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    Corsa::Detail::CGatePass pass(m_eventGate);
    return pass ? otherEvent(type, param) : -1;
}

// Releases what the session holds, in the order in which the parts can call into it: media events
// first, then the media session, then the channel, then the helpers. The owner calls it after
// collect and must not use the session afterwards.
void CHttpOxSession::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHPVSession \n", static_cast<void*>(this));
    // The source may still be answering the first PLAY on its own thread,
    // inside the media session: that event uses the media session and the
    // session, and must be over before either goes, and none may start
    // after. Waited for with no lock held, as the event takes the session's
    // locks; an event that destroys the session is not waited for.
    m_eventGate.close();
    m_eventGate.waitIdle();
    Component::TComPtr<CMediaSessionCompt> media;
    {
        // Taken out under the lock, so mediaStatistic finds either a usable media session or none.
        Fundus::CGuard guard(m_mediaMutex);
        media = std::move(m_mediaSession);
    }
    // Out of the lock: the media session's end waits for the frames under
    // way into this session.
    media.reset();
    if (m_transport != nullptr) {
        // handle_close deletes the session: a request or exception the
        // channel is delivering on its own thread must be over first, and
        // none may start after.
        m_transport->detachCallbacks();
        m_transport->destroy();
        m_transport = nullptr;
    }
    m_udpTransport = Memory::TSharedPtr<Corsa::CTransportChannelIndepent>();
    // destroy_session only stopped the sink. It is destroyed here, after the media session and the
    // channel, so that neither can still deliver to it.
    if (m_stream_sink != nullptr) {
        m_stream_sink->destroy();
        m_stream_sink = nullptr;
    }
    if (m_aliveTimer != nullptr) {
        m_aliveTimer->release();
        m_aliveTimer = nullptr;
    }
    if (m_authModule != nullptr) {
        m_authModule->destroy();
        m_authModule = nullptr;
    }
    {
        Fundus::CGuard guard(m_separatorMutex);
        // Normally null by now, as init and switch_stream_separator clear the member when they are
        // done with it.
        if (m_separator != nullptr) {
            FLUMEN_LOG(logError, "[%p], m_separator no delete\n", static_cast<void*>(this));
            delete m_separator;
            m_separator = nullptr;
        }
    }
    delete m_tracer;
    m_tracer = nullptr;
    // Must stay last: closing leads to handle_close, which deletes this object, so no member may
    // be touched after it.
    Close();
}

// Returns a copy made under the lock, as the URL data can change with a later request.
std::string CHttpOxSession::sourceId()
{
    Fundus::CGuard guard(m_urlMutex);
    return m_urlInfo.sourceId;
}

// Gives the manager the bytes sent so far and the kind they count under. When it returns false
// both outputs are left untouched.
bool CHttpOxSession::mediaStatistic(int& streamType, uint64_t& totalBytes)
{
    Fundus::CGuard guard(m_mediaMutex);
    if (!m_mediaSession) {
        return false;
    }
    uint64_t bytes = 0;
    m_mediaSession->getOption(Corsa::mediaStatBytesSent, &bytes, sizeof bytes);
    totalBytes = bytes;
    // Downloads are counted together with playback; other URL types fall under liveOrTalk.
    streamType = m_urlInfo.urlType == HttpUrlType::playback || m_urlInfo.urlType == HttpUrlType::download
                     ? HttpOxStatType::playback
                     : HttpOxStatType::liveOrTalk;
    return true;
}

void CHttpOxSession::dumpInfo(bool toStdout)
{
    if (!toStdout) {
        return;
    }
    auto yes = [](bool v) { return v ? "True" : "False"; };
    std::printf("sessionId  :%s   \n", m_sessionId.c_str());
    // Printed in redacted form, because a request URL can carry tokens.
    std::printf("http url   :%s   \n", redactUrlForLog(m_urlInfo.url).c_str());
    std::printf("remote ip  :%s    \n", m_peerIp.c_str());
    std::printf("is use private method      :%s    \n", yes(m_usePrivateMethod));
    std::printf("is accept sdp standard     :%s    \n", yes(m_acceptSdpStandard));
    std::printf("is p2p connection          :%s    \n", yes(m_isP2P));
    std::printf("add option auth type       :%d (0-default  1-None)   \n", static_cast<int>(m_addOption.preAuthenticated));
    std::printf("m_range_info.rangeType        :%d (0-Npt  1-Unknown) \n", m_range_info.rangeType);
    std::printf("m_range_info.rangeNpt.start   :%f \n", m_range_info.rangeNpt.start);
    std::printf("m_range_info.rangeNpt.end     :%f \n", m_range_info.rangeNpt.end);
    std::printf("m_range_info.speed            :%f \n", static_cast<double>(m_range_info.speed));
    std::printf("m_range_info.only_i_frame     :%s \n", yes(m_range_info.only_i_frame != 0));
    std::printf("\n");
}

int CHttpOxSession::handle_close(Tessel::CNetHandler*)
{
    // Requires an object made with new, as createHttpOxSession does. Nothing after this line may
    // read a member; the return value is a constant.
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
