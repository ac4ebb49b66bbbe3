#pragma once

#include "Flumen/Export.h"

#include "Memory/SharedPtr.h"

#include <cstdint>
#include <list>
#include <string>

namespace Tessel {
class CSock;
class CSockDgram;
} // namespace Tessel

namespace Ostrel::Flumen {

// Name tables shared by the RTSP layer, the session reports, the listener
// and the servers. Built once at load, read-only afterwards.
struct IdNamePair {
    int32_t id;
    std::string name;
};

struct NameBitPair {
    std::string name;
    int32_t bit;
};

constexpr int rtspMethodCount = 11;    // index = method id; 10 "UNKNOWN"
constexpr int httpOxCommandCount = 6;  // index = command id
constexpr int tlsProtocolCount = 6;
constexpr int streamTypeNameCount = 10;
constexpr int connectStatusCount = 5;
constexpr int sessionTypeCount = 5;

extern FLUMEN_INTERNAL const IdNamePair RtspMethodNames[rtspMethodCount];
extern FLUMEN_INTERNAL const IdNamePair HttpOxCommandNames[httpOxCommandCount];
extern FLUMEN_INTERNAL const NameBitPair TlsProtocolBits[tlsProtocolCount];
extern FLUMEN_INTERNAL const IdNamePair StreamTypeNames[streamTypeNameCount];
extern FLUMEN_INTERNAL const IdNamePair ConnectStatusNames[connectStatusCount];
extern FLUMEN_INTERNAL const IdNamePair SessionTypeNames[sessionTypeCount];

// Stream subtypes as RTSP URLs, sessions and reports number them.
namespace StreamSubtype {
inline constexpr int main = 0;
inline constexpr int extra1 = 1;
inline constexpr int extra2 = 2;
inline constexpr int extra3 = 3;
inline constexpr int snapshot = 4;
inline constexpr int talkback = 5;
inline constexpr int tapein = 6;
inline constexpr int extra4 = 7;
inline constexpr int extra5 = 8;
inline constexpr int extra6 = 9;
inline constexpr int extra7 = 10;
inline constexpr int lidar = 12;
} // namespace StreamSubtype

// The host's device stream type of URL subtype extra4 (1..4 are the same
// numbers on both sides).
inline constexpr int deviceStreamExtra4 = 5;

// Stream subtypes of RTSP URLs (1..4, 7) to device stream types (1..4, 5):
// 0 on success, -1 for any other value (0 "main" is the caller's).
FLUMEN_INTERNAL int getVideoStreamType(int subtype, int& deviceType);
// Device stream types back to URL subtypes.
FLUMEN_INTERNAL int getStreamType(int deviceType, int& subtype);
// Transport class of the sending strategy: TLS 1, UDT/QUIC 0, UDP 2; TCP
// (socket type 1) is mapped by the callers, anything else gives 0.
FLUMEN_INTERNAL int getTransType(int socketType);
// Socket type to the transport id of the session reports: 0 tcp, 1 udp
// (3 multicast), 2 udt, 7 tls, 8 quic; -1 for other types.
FLUMEN_INTERNAL int socktypetoProtocolType(int socketType, bool multicast);

// Report names; "unknow" for an id outside the table.
FLUMEN_INTERNAL std::string getStreamTypeName(int subtype);
FLUMEN_INTERNAL std::string getTransportName(int transportId);
FLUMEN_INTERNAL std::string getProtocolTypeName(int protocolId);
FLUMEN_INTERNAL std::string getSessionKindName(int kind);

// printf into at most 511 characters.
FLUMEN_INTERNAL std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Local time now as "yyyy-MM-ddTHH:mm:ss" plus the zone suffix.
FLUMEN_INTERNAL std::string getCurrentTimeString();
// "Z", or "+hh:mm" / "-hh:mm" east of UTC.
FLUMEN_INTERNAL std::string getTimeZoneString();
// The same for an offset in seconds west of UTC (what CTime::getTimeZone gives).
FLUMEN_INTERNAL std::string timeZoneStringOf(long secondsWest);

// Reads up to length bytes from a TLS socket (types 3 and 8): the count, -1 on error.
FLUMEN_INTERNAL int doSslRecv(Tessel::CSock* sock, char* buffer, int length);
// Appends the chunks of pieces and the last chunk.
FLUMEN_INTERNAL void makeChunkedBody(std::string& out, const std::list<std::string>& pieces);
// Hands an error code to the host's diagnosis component.
FLUMEN_INTERNAL void reportDgsError(uint32_t code);
// %xx and '+' decoded over length characters.
FLUMEN_INTERNAL std::string dealEscapeUrl(const char* url, unsigned length);
// Opens sock on the first free port of 20000..49999: 0 with port, -1.
FLUMEN_INTERNAL int guess_local_port(const Memory::TSharedPtr<Tessel::CSockDgram>& sock, uint32_t& port, bool ipv6);
// Whether the address can be used; sets isMulticast (never clears it).
FLUMEN_INTERNAL bool check_addr(const char* address, bool& isMulticast);
// Peer of a connected socket as text and port: 0 / -1.
FLUMEN_INTERNAL int get_remote_addr(const Memory::TSharedPtr<Tessel::CSock>& sock, char* ipText, unsigned length, uint16_t& port);
// Host and port of url after protoFlag ("rtsp://"), and the path from its
// first '/': 0 / -1. Without a port the caller's port is kept.
FLUMEN_INTERNAL int parseHostInfo(const std::string& url, const std::string& protoFlag, std::string& ip,
                                  uint16_t& port, std::string& rest);
// Sum of the bytes modulo 256.
FLUMEN_INTERNAL uint8_t calcByteSum(const uint8_t* data, int length);
// Whether the text names this system's maker.
FLUMEN_INTERNAL bool hasMakerName(const char* text);
// Reads and checks the live-video QoS value of the host's "Qos" table: 0 / -1.
FLUMEN_INTERNAL int socket_set_Qos_LiveVideo(int socketHandle);

} // namespace Ostrel::Flumen
