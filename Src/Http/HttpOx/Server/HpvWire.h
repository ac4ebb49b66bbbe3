#pragma once
// The private HTTP streaming protocol on the wire: an HTTP/1.1-shaped text
// protocol whose bodies are counted by "Private-Length", with notices the
// server sends on its own, a '#' encrypted envelope and '$'-framed media.
// The separators (Http/Protocol/HpvSeparator.h) cut what arrives; these are
// the names and small helpers the writers share.

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace Ostrel::Flumen::HttpOxWire {

// Framing.
inline constexpr size_t maxMessageBytes = 32768; // whole text message or envelope
inline constexpr char mediaMarker = '$';
inline constexpr char envelopeMarker = '#';
inline constexpr uint8_t extendedChannel = 0xFF;
inline constexpr size_t privateHeadBytes = 6;    // '$', channel, 32-bit length
inline constexpr size_t extensionHeadBytes = 6;  // real channel, type, 32-bit length
inline constexpr size_t rtpHeadBytes = 4;        // '$', channel, 16-bit length
inline constexpr uint32_t maxPrivateLength = 0x7FFFFFFF;
inline constexpr uint8_t extensionDataType = 0;
inline constexpr uint8_t extensionOperation = 1;
inline constexpr uint32_t dataTypeUnset = 6;

// Packet types of the URL: 21 is cross-file playback, packed as 1.
namespace PacketType {
inline constexpr int privateFrames = 1;
inline constexpr int rtp = 5;
inline constexpr int crossFile = 21;
} // namespace PacketType

// Commands: the URL key "method".
namespace Method {
inline constexpr int play = 0;
inline constexpr int pause = 1;
inline constexpr int keepAlive = 2;
inline constexpr int stop = 3;
inline constexpr int announce = 4;
} // namespace Method
// "PLAY", "PAUSE", "KEEPALIVE", "STOP", else "UNKNOWN".
FLUMEN_INTERNAL const char* methodName(int method);

// Header names and values.
inline constexpr const char* hCacheControl = "Cache-Control";
inline constexpr const char* hConnection = "Connection";
inline constexpr const char* hContentType = "Content-Type";
inline constexpr const char* hCseq = "Cseq";
inline constexpr const char* hKeepLiveTime = "KeepLive-Time";
inline constexpr const char* hPrivateLength = "Private-Length";
inline constexpr const char* hPrivateType = "Private-Type";
inline constexpr const char* hRange = "Range";
inline constexpr const char* hSessionId = "Session-Id";
inline constexpr const char* hUserAgent = "User-Agent";
inline constexpr const char* hXDesc = "x-desc";
inline constexpr const char* hRequestId = "x-pcs-request-id";
inline constexpr const char* hStreamId = "x-pcs-stream-id";
inline constexpr const char* hTraceLevel = "TraceLevel";
inline constexpr const char* hTraceUploadLevel = "TraceUploadLevel";
inline constexpr const char* hConnectType = "Connect-Type";
inline constexpr const char* hAcceptSdp = "Accpet-Sdp"; // this spelling is the protocol's
inline constexpr const char* hSpeed = "Speed";
inline constexpr const char* hScale = "Scale";
inline constexpr const char* hAuthorization = "Authorization";
inline constexpr const char* hWwwAuthenticate = "WWW-Authenticate";
inline constexpr const char* hTransferEncoding = "Transfer-Encoding";

inline constexpr const char* serverAgent = "Http Stream Server/1.0";
inline constexpr const char* clientAgent = "Http Stream Client/1.0";
inline constexpr const char* noCache = "no-cache";
inline constexpr const char* connectionClose = "close";
inline constexpr const char* typeSdp = "application/sdp";
inline constexpr const char* typeJson = "application/json";
inline constexpr const char* typeParameters = "text/parameters";
inline constexpr const char* typeTraceInfo = "TraceInfo";
inline constexpr const char* chunked = "chunked";
inline constexpr const char* traceDebug = "TraceDebug";
inline constexpr const char* traceNormal = "TraceNormal";
inline constexpr const char* p2pPrefix = "P2P";
inline constexpr const char* privateSdpPrefix = "Private";

// Bodies of refusals and notices.
inline constexpr const char* offTalkBusyLine = "OffLine: TalkBusyLine";
inline constexpr const char* offTalkCheckFailed = "OffLine: TalkCheckFailed";
inline constexpr const char* offLiveBusyLine = "OffLine: LiveBusyLine";
inline constexpr const char* offUserDefined = "OffLine: UserDefined;code=";
inline constexpr const char* offOverFlowMaxConnect = "OffLine: OverFlowMaxConnect";
inline constexpr const char* offOverFlowP2PMaxConnect = "OffLine: OverFlowP2PMaxConnect";
inline constexpr const char* offAccountBlock = "OffLine: AccountBlock";
inline constexpr const char* offPasswdUnitFailed = "OffLine: PasswdUnitFailed";
inline constexpr const char* offCheckChannelAuthFailed = "OffLine: CheckChannelAuthFailed";
inline constexpr const char* offFileOver = "OffLine: File Over";
inline constexpr const char* offLiveOver = "OffLine: Live Over";
inline constexpr const char* offLiveCountDown = "OffLine: Live CountDown;timeout=";
inline constexpr const char* offVodCountDown = "OffLine: VOD CountDown;timeout=";
inline constexpr const char* offStreamModifyFailed = "OffLine: StreamModifyFailed";
inline constexpr const char* offStreamOccupied = "OffLine: StreamOccupied";
inline constexpr const char* offStreamSourceStartFailed = "OffLine: StreamSourceStartFailed";
inline constexpr const char* offTraceInfo = "OffLine: TraceInfo";
inline constexpr const char* offPrefix = "OffLine";
inline constexpr const char* notifyStopTalk = "Notify: stopTalk";
inline constexpr const char* notifyStopLive = "Notify: stopLive";
inline constexpr const char* errSinkStoreFailed = "ServerErr: StreamSinkStoreFailed";
inline constexpr const char* errSinkDropFrame = "ServerErr: StreamSinkDropFrame";
inline constexpr int sinkNoticeMinGapMs = 1000;

// Exit causes of a session (high 16 bits of its exit code).
namespace ExitCause {
inline constexpr unsigned int stop = 0x1;
inline constexpr unsigned int keepAliveTimeout = 0x5;
inline constexpr unsigned int separatorFailed = 0x32;
inline constexpr unsigned int badRequest = 0x33;      // 400
inline constexpr unsigned int unauthorized = 0x34;    // 401
inline constexpr unsigned int notFound = 0x64;        // 404
inline constexpr unsigned int sdpFailed = 0x65;
inline constexpr unsigned int playFailed = 0x66;
inline constexpr unsigned int badTransport = 0x6a;    // 461
inline constexpr unsigned int forbidden = 0x97;       // 403
inline constexpr unsigned int serverStop = 0x96;
inline constexpr unsigned int preempted = 0x9a;
} // namespace ExitCause
constexpr unsigned int exitCode(unsigned int cause, unsigned int detail = 0)
{
    return (cause << 16) | (detail & 0xFFFFu);
}
// The exit cause of an error status that ends a session; 0 for others.
FLUMEN_INTERNAL unsigned int exitCauseOfStatus(int status);

// "video/x" + "-xav" / "-rtpxav", or "-lav" / "-rtplav" in QM mode.
FLUMEN_INTERNAL std::string contentType(int packetType, bool qmMode);
// True when a Content-Type value names private-frame packing.
FLUMEN_INTERNAL bool contentTypeIsPrivate(std::string_view value);

// A request beginning "PLAY" becomes "GET", "ANNOUNCE" becomes "POST"; true
// when the peer used that dialect (its notices then start with "ANNOUNCE").
FLUMEN_INTERNAL bool normaliseMethod(std::string& request);
// "POST" or "ANNOUNCE".
inline const char* noticeMethod(bool announceDialect) { return announceDialect ? "ANNOUNCE" : "POST"; }

// "npt=%.6f-%.6f", or "npt=%.6f-" when end is negative.
FLUMEN_INTERNAL std::string rangeValue(double start, double end);
// Trace texts in chunks: hex length, CRLF, text, CRLF per text (empty ones
// left out), then "0\r\n\r\n". Empty when every text is empty.
FLUMEN_INTERNAL std::string chunkedTrace(const std::list<std::string>& texts);

// Media packet heads.
FLUMEN_INTERNAL void writePrivateHead(uint8_t* out, uint8_t channel, uint32_t length);
FLUMEN_INTERNAL void writeRtpHead(uint8_t* out, uint8_t channel, uint16_t length);

} // namespace Ostrel::Flumen::HttpOxWire
