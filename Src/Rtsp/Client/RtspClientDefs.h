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

// The session errors (m_error_code, what getErrorCode returns and the
// session-state reporter receives): a status-like main number and a detail.
namespace RtspClientError {
inline constexpr uint32_t none = rtspClientCause(200, 40); // the initial value
inline constexpr uint32_t redirectFailed = rtspClientCause(302);
inline constexpr uint32_t badRequest = rtspClientCause(400);          // also the server's exit cause 51
inline constexpr uint32_t setupBadRequest = rtspClientCause(400, 26); // or a separate TCP media link unmatched
inline constexpr uint32_t unauthorized = rtspClientCause(401);
inline constexpr uint32_t accountBlocked = rtspClientCause(401, 16); // the server's fourth extended error text
inline constexpr uint32_t forbidden = rtspClientCause(403);          // also the server's exit cause 153
inline constexpr uint32_t notFound = rtspClientCause(404);
inline constexpr uint32_t extErrorSecond = rtspClientCause(404, 13);
inline constexpr uint32_t extErrorFirst = rtspClientCause(404, 14);
inline constexpr uint32_t keepAliveFailed = rtspClientCause(408, 1);
inline constexpr uint32_t noSignOfLife = rtspClientCause(408, 2);  // nothing heard within the answer watchdog's limit
inline constexpr uint32_t transportRefused = rtspClientCause(461); // 461 to SETUP: the owner may try another transport
inline constexpr uint32_t errorStatus = rtspClientCause(500);      // any other error answer
inline constexpr uint32_t separationFailed = rtspClientCause(500, 6);
inline constexpr uint32_t badMessage = rtspClientCause(500, 11);          // a server message unparsable or unmatched
inline constexpr uint32_t serverInternalError = rtspClientCause(500, 17); // also the server's exit cause 103
inline constexpr uint32_t serverUserCode = rtspClientCause(500, 18);
inline constexpr uint32_t unsupportedPacking = rtspClientCause(500, 26); // or no cascade mode; exit cause 151
inline constexpr uint32_t serviceUnavailable = rtspClientCause(503);
inline constexpr uint32_t connectFailed = rtspClientCause(504, 7); // or a control-socket exception
inline constexpr uint32_t connectTimeout = rtspClientCause(504, 8);
inline constexpr uint32_t adapterKeyRefused = rtspClientCause(600);
inline constexpr uint32_t keyCheckFailed = rtspClientCause(600, 9);
inline constexpr uint32_t extErrorThird = rtspClientCause(600, 15);
inline constexpr uint32_t remoteClosed = rtspClientCause(601, 3);
inline constexpr uint32_t sendError = rtspClientCause(601, 4);
inline constexpr uint32_t sendTimeout = rtspClientCause(601, 5);
inline constexpr uint32_t streamModifyFailed = rtspClientCause(602, 19);
inline constexpr uint32_t noStream = rtspClientCause(602, 41); // the host's stream checker saw nothing
inline constexpr uint32_t general = rtspClientCause(1000);     // invalid input, a missing object, a refusal
inline constexpr uint32_t mediaSocketFailed = rtspClientCause(1000, 7);
inline constexpr uint32_t noTrackSelected = rtspClientCause(1000, 42);

// What the server's exit causes (its trace information) become.
inline constexpr uint32_t serverTeardown = rtspClientCause(500, 27);
inline constexpr uint32_t serverRemoteClose = rtspClientCause(500, 28);
inline constexpr uint32_t serverSendError = rtspClientCause(500, 29);
inline constexpr uint32_t serverSendTimeout = rtspClientCause(500, 30);
inline constexpr uint32_t serverRtcpBye = rtspClientCause(500, 31);
inline constexpr uint32_t serverRequestTimeout = rtspClientCause(500, 32);
inline constexpr uint32_t serverSeparationFailed = rtspClientCause(500, 33);
inline constexpr uint32_t serverMediaCreateFailed = rtspClientCause(404, 20);
inline constexpr uint32_t serverSdpInitFailed = rtspClientCause(404, 21);
inline constexpr uint32_t serverPlayFailed = rtspClientCause(500, 22);
inline constexpr uint32_t serverSinkFailed = rtspClientCause(404, 23);
inline constexpr uint32_t serverSdpChanged = rtspClientCause(500, 34);
inline constexpr uint32_t serverServiceStop = rtspClientCause(500, 35);
inline constexpr uint32_t serverRechallengeFailed = rtspClientCause(500, 36);
inline constexpr uint32_t serverSessionStopped = rtspClientCause(500, 37);
inline constexpr uint32_t serverSettingsChanged = rtspClientCause(500, 38);
inline constexpr uint32_t serverMulticastDisabled = rtspClientCause(404, 24);
inline constexpr uint32_t serverSrtpFailed = rtspClientCause(404, 25);
inline constexpr uint32_t serverEncryptChanged = rtspClientCause(404, 39);
} // namespace RtspClientError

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
// The server's third and fourth extended error texts.
constexpr uint32_t rtspCodeExtError2 = rtspStatusCode(0x228);
constexpr uint32_t rtspCodeExtError3 = rtspStatusCode(0x229);

// Transport numbers of the engine (trans_type).
enum RtspClientTransport : int {
    rtspTransUdp = 0,
    rtspTransTcp = 1,
    rtspTransMulticast = 2,
    rtspTransUdpAlias = 3, // taken as UDP unicast when an engine is made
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
