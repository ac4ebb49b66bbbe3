// The RTSP session of a WebSocket connection: the upgrade answer, framed
// replies, control frames and the media adapter.
#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FlumenLog.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"
#include "Rtsp/Server/WebSocket/WebSocketSeparator.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>
#include <string>

namespace Ostrel::Flumen {

CRtspWebsocketSession::CRtspWebsocketSession(IRtspSessionManager* manager) : CRtspSvrSession(manager)
{
    // The kind is a base member, which this class's initialiser list cannot set, so it is assigned
    // once the base has been built.
    m_protocolKind = SessionReport::protocolRtspOverWebSocket;
    FLUMEN_LOG(logInfo, "[%p], create CRtspWebsocketSession \n", static_cast<void*>(this));
}

CRtspWebsocketSession::~CRtspWebsocketSession()
{
    // init leaves callbacks in the channel that are bound to this object. They are detached first,
    // while the whole session still exists; the base destructor runs only after this body.
    detachChannelCallbacks();
    FLUMEN_LOG(logInfo, "[%p], destroy CRtspWebsocketSession \n", static_cast<void*>(this));
}

// Sets the session up in a fixed order: channel, callbacks, separator, upgrade answer, then the
// socket, since requests can arrive as soon as the channel reads. Returns 0 or -1. A failure of
// beginInit just returns; each later -1 first records an error text and calls on_session_exit.
int CRtspWebsocketSession::init(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
                                const Corsa::AddSessionOption* option)
{
    if (beginInit(sock, preRead, preReadLen, option) < 0) {
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], remotePort:%u, preReadLen:%d \n", static_cast<void*>(this),
               static_cast<unsigned>(peerPort()), preReadLen);
    FLUMEN_LOG(logDebug, "[%p], remoteIp:%s\n", static_cast<void*>(this), m_clientAddrText.c_str());

    m_sock = sock;
    // A channel that is already there is kept; one is created only when the member is still null.
    if (m_interleaveChannel == nullptr) {
        m_interleaveChannel = Corsa::CTransportChannelInterleave::create();
    }
    if (m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], new channel failed\n", static_cast<void*>(this));
        appendErrorText("[new channel failed]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    // Answered requests hand the next over on the connection's thread.
    if (m_stateMachine != nullptr)
        m_stateMachine->setHandoverHandler(m_interleaveChannel->GetID());
    m_interleaveChannel->setCommandCallback(Corsa::ChannelCommandProc(&CRtspWebsocketSession::on_request, this));
    m_interleaveChannel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspWebsocketSession::on_exception, this));
    if (!m_report.state.empty()) {
        m_report.state->setIpInfo(m_clientAddrText.c_str(), peerPort(), SessionReport::protocolRtspOverWebSocket);
        // The results of getOption are not looked at, so a size it does not write is reported as
        // 0. The 4 passed with each call is the size of these ints.
        int sendBuffer = 0;
        int recvBuffer = 0;
        m_interleaveChannel->getOption("TransportOptSndBuffer", &sendBuffer, 4);
        m_interleaveChannel->getOption("TransportOptRcvBuffer", &recvBuffer, 4);
        m_report.state->setSockBufInfo(static_cast<uint32_t>(sendBuffer), static_cast<uint32_t>(recvBuffer));
    }

    // The peer's first byte must meet the WebSocket separator, so it is in
    // place before the channel starts reading.
    auto* separator = new (std::nothrow) CRtspOxWebSocketSeparator(false);
    if (separator == nullptr) {
        FLUMEN_LOG(logError, "[%p], new CRtspPvWebSocketSeparator fail \n", static_cast<void*>(this));
        appendErrorText("[new CRtspPvWebSocketSeparator fail]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    // The control callback is set while the separator still belongs to this function, so no ping
    // or close can be decoded before onControl is reachable.
    separator->setControlProc(
        CWebSocketSeparator::ControlProc(&CRtspWebsocketSession::onControl, this));
    m_separatorState = separatorWebSocket;
    // On success the channel owns the separator. On failure it stays with this function, which
    // deletes it and leaves the member null and the state at separatorNone;
    // install_private_separator tests both before it uses the pointer.
    if (m_interleaveChannel->setStreamSeparator(separator, true) != 0) {
        FLUMEN_LOG(logWarn, "[%p], setStreamSeparator fail\n", static_cast<void*>(this));
        delete separator;
        separator = nullptr;
        m_separatorState = separatorNone;
    }
    m_webSocketSeparator = separator;

    Corsa::CMediaFrame answer;
    // The answer is built before the socket is attached, so a failure here ends the session
    // without the channel ever having read from the connection.
    if (buildUpgradeResponse(preRead, answer) < 0) {
        FLUMEN_LOG(logError, "[%p], getUpgradeResponse fail \n", static_cast<void*>(this));
        appendErrorText("[getUpgradeResponse fail]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    bool attached = false;
    {
        // The attachment and m_channelReading change under one lock, so a thread that holds
        // m_attachMutex never sees one without the other.
        Fundus::CGuard guard(m_attachMutex);
        attached = m_interleaveChannel->setInterleaveChannelSock(sock, true) >= 0;
        m_channelReading = attached;
    }
    // The answer goes to the channel as plain HTTP text. send_cmd would put a frame header before
    // it, and the client expects frames only after the 101.
    if (!attached || m_interleaveChannel->sendCommand(answer) < 0) {
        FLUMEN_LOG(logError, "[%p], attach connection failed\n", static_cast<void*>(this));
        appendErrorText("[attach connection failed]");
        on_session_exit(SessionExit::remoteClose);
        return -1;
    }
    // The frame holds no terminating NUL, so the print is bounded by its size.
    FLUMEN_LOG(logInfo, "[%p], send response:[%.*s] ", static_cast<void*>(this), static_cast<int>(answer.size()),
               reinterpret_cast<const char*>(answer.getBuffer()));
    return 0;
}

// Packs the text as one binary frame and sends it by one of two ways: through the host's stream
// sender while playing, otherwise as a channel command. Null or overlong text and a failed
// allocation give -1.
int CRtspWebsocketSession::send_cmd(const char* text)
{
    if (text == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid paramtert\n", static_cast<void*>(this));
        return -1;
    }
    const size_t length = std::strlen(text);
    // With this limit the header takes 2 or 4 bytes, never 10. A reply of 300 bytes gets 82 7E 01
    // 2C in front and leaves as 304 bytes.
    if (length > maxReplyLength) {
        FLUMEN_LOG_LIMITED(logError, "[%p], dataLen:%u too long \n", static_cast<void*>(this),
                           static_cast<unsigned>(length));
        appendErrorText("[reply too long]");
        return -1;
    }
    uint8_t header[webSocketMaxServerHeader];
    const size_t headerLength = writeServerFrameHeader(header, length);
    Corsa::CMediaFrame frame(headerLength + length);
    if (!frame.valid() || frame.getBuffer() == nullptr) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed, alloc size=%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(length));
        return -1;
    }
    frame.append(header, headerLength);
    frame.append(text, length);
    // The pointer is loaded once, so the null test and the use below see the same sender.
    Tessel::CMediaStreamSender* sender = m_streamSender.load();
    if (sender != nullptr && m_playing) {
        sendThroughHostSender(*sender, reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
        return 0;
    }
    // Without a channel the reply is dropped and still counts as sent, whereas sendControl returns
    // -1 in that case.
    if (m_interleaveChannel == nullptr) {
        return 0;
    }
    return m_interleaveChannel->sendCommand(frame) < 0 ? -1 : 0;
}

int CRtspWebsocketSession::sendControl(uint8_t first, const uint8_t* payload, size_t length)
{
    Corsa::CMediaFrame frame = makeServerControlFrame(first, payload, length);
    if (!frame.valid() || m_interleaveChannel == nullptr) {
        return -1;
    }
    // Nothing may follow a close frame on the wire, media of another thread included.
    const int r = first == webSocketCloseFinal ? m_interleaveChannel->sendFinalCommand(frame)
                                               : m_interleaveChannel->sendCommand(frame);
    return r < 0 ? -1 : 0;
}

// Runs inside the separator's separate() call. The payload points to a local array of the caller,
// so it must be used before this returns.
void CRtspWebsocketSession::onControl(int event, const uint8_t* payload, int length)
{
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    switch (event) {
    case CWebSocketSeparator::controlPing:
        // A pong has to carry the same payload as the ping it answers.
        sendControl(webSocketPongFinal, payload, n);
        break;
    case CWebSocketSeparator::controlClose:
        // Echo the peer's status code (not its reason) and end.
        sendControl(webSocketCloseFinal, payload, n >= 2 ? 2 : 0);
        // The echo is handed to the channel before the exit starts. A close payload of 03 E8
        // followed by a reason is echoed as 03 E8 alone; a payload of one byte holds no full code
        // and gives an empty close.
        appendErrorText("[remote close connect]");
        on_session_exit(SessionExit::remoteClose);
        break;
    case CWebSocketSeparator::controlFailure:
        // The separation failure that follows ends the session.
        sendControl(webSocketCloseFinal, payload, n);
        break;
    default:
        break;
    }
}

// May be called again: an adapter that exists is kept and 0 returned.
int CRtspWebsocketSession::create_media_adapter()
{
    if (m_mediaAdapter) {
        return 0;
    }
    const std::string url = "websocket://" + m_urlInfo.content;
    Corsa::IMediaAdapter* adapter =
        CMediaAdapterFactory::instance().createMediaAdapter(url, CMediaAdapterFactory::typeProtocol);
    if (adapter == nullptr) {
        FLUMEN_LOG(logError, "[%p], create_media_adapter failed \n", static_cast<void*>(this));
        appendErrorText("[create_media_adapter failed]");
        return -1;
    }
    // From here the adapter is held through the shared pointer, so the raw pointer must not be
    // deleted by hand.
    m_mediaAdapter = CMediaAdapterFactory::share(adapter);
    return 0;
}

// Refuses a UDP track before the base class acts on the transport. An index outside the track
// table skips that test, which would read past the array, and goes on to the base class.
int CRtspWebsocketSession::update_transport(int mediaIndex)
{
    if (mediaIndex >= 0 && mediaIndex < svrMaxMediaTracks && m_mediaTracks[mediaIndex].transType == rtspTransportUdp) {
        FLUMEN_LOG(logError, "[%p], media over UDP is not carried for a websocket session\n",
                   static_cast<void*>(this));
        appendErrorText("[websocket udp transport]");
        return -1;
    }
    if (CRtspSvrSession::update_transport(mediaIndex) < 0) {
        return -1;
    }
    // The engine sends through the adapter only when it knows it; the
    // channel's own copy covers what the channel frames itself.
    if (m_mediaAdapter && m_mediaSession != nullptr) {
        m_mediaSession->setMediaAdapter(m_mediaAdapter);
    }
    return 0;
}

// Switches the separator in place instead of installing another, because the present one may hold
// undelivered bytes and a half-read frame. A second call does nothing and returns 0.
int CRtspWebsocketSession::install_private_separator()
{
    if (m_separatorState == separatorWebSocketPrivate) {
        return 0;
    }
    if (m_separatorState != separatorWebSocket || m_webSocketSeparator == nullptr) {
        FLUMEN_LOG(logError, "[%p], new CRtspPvWebSocketSeparator fail\n", static_cast<void*>(this));
        appendErrorText("[new CRtspPvWebSocketSeparator fail]");
        return -1;
    }
    // This changes how later '$' headers are read. A packet already begun keeps the length taken
    // from its own header.
    m_webSocketSeparator->setFourByteMode(true);
    m_separatorState = separatorWebSocketPrivate;
    return 0;
}

} // namespace Ostrel::Flumen
