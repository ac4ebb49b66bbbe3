#pragma once

#include "Rtsp/RtspStatus.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Messages an RTSP client session posts to its owner's handler (NotifySerial:
// the message, a code, 0). Media never travels this way.
enum RtspClientMessage : unsigned int {
    MSG_RTSP_FAIL = 0x1000,          // code: an owner code below; the owner hears nothing afterwards
    MSG_RTSP_READY = 0x1001,         // the description (or ANNOUNCE) was answered
    MSG_RTSP_PAUSE = 0x1002,
    MSG_RTSP_PLAY = 0x1003,          // PLAY (or RECORD) answered; media flows
    MSG_RTSP_FINISH = 0x1004,        // RTCP BYE or the server's end notice
    MSG_RTSP_AUTH = 0x1005,          // 401 again after credentials, or the account is blocked
    MSG_RTSP_USRMSG = 0x1006,        // code: the server's user code
    MSG_RTSP_REDIRECT = 0x1008,      // redirect left to the owner
    MSG_RTSP_PAUSE_SUPPORT = 0x1009, // code 1 supported, 0 not
    MSG_RTSP_LIVE_OVER = 0x100A,
    MSG_RTSP_ENCKEY = 0x100B,
    MSG_RTSP_TRACEINFO = 0x100C,
    MSG_RTSP_STREAM_TIMEOUT = 0x100D,
};

// The session's end cause: main cause in the high 16 bits, detail below.
constexpr uint32_t rtspClientCause(uint32_t main, uint32_t sub = 0) { return (main << 16) | (sub & 0xFFFF); }
constexpr uint32_t rtspClientNoError = rtspClientCause(200, 40);

// Codes posted with MSG_RTSP_FAIL (and given to the host's diagnosis).
enum RtspClientOwnerCode : uint32_t {
    rtspCodeBadMessage = 0x110A0001,    // a server message unusable, or a media-session exception
    rtspCodeConnectFailed = 0x110A0002, // the connection failed or the control socket broke
    rtspCodeSendFailed = 0x110A0003,    // a request could not be sent, or the stream key was unusable
    rtspCodeTimeout = 0x110A0004,       // keep-alive, answer watchdog, stream checker
    rtspCodeAuthExhausted = 0x110A0005, // retries used up (diagnosis), adapter key refused, key check failed
    rtspCodeExtError0 = 0x110A0006,
    rtspCodeExtError1 = 0x110A0007,
    rtspCodeConnectDiag = 0x110A0008, // connection failure (diagnosis only)
};

// 0x1009 followed by a status-like number.
constexpr uint32_t rtspStatusCode(uint32_t status) { return 0x10090000u | (status & 0xFFFF); }
constexpr uint32_t rtspCodeUnknownStatus = rtspStatusCode(1000);

// Transport numbers of the engine (trans_type).
enum RtspClientTransport : int {
    rtspTransUdp = 0,
    rtspTransTcp = 1,
    rtspTransMulticast = 2,
    rtspTransHttpTunnel = 4,
    rtspTransUnset = 5,
};

// Keep-alive period not given: the server's session time-out decides.
inline constexpr int rtspAliveIntervalFromServer = -1;

// Connection states (m_conn_state).
enum RtspClientConnState : int {
    rtspConnConnecting = 0,
    rtspConnFirstRequestSent = 1,
    rtspConnClosed = 2,
    rtspConnCreated = 3,
};

// Resources still to be released when the session closes (session_resource).
enum RtspClientResource : uint32_t {
    rtspResHandler = 1,
    rtspResMessageTimer = 2,
    rtspResAliveTimer = 4,
    rtspResStreamChecker = 8,
};

} // namespace Ostrel::Flumen
