#pragma once

#include "Flumen/Export.h"
#include "Http/Protocol/HttpStatus.h"
#include "Util/LogRedact.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace Ostrel::Flumen {

// The wire of HTTP talkback, shared by both ends: an HTTP-looking request
// and answer on one connection, then audio packets of '$', a channel byte
// and a 32-bit big-endian length in front of one encoder frame each.
namespace TalkWire {

constexpr size_t packetHeadSize = 6;
constexpr uint8_t packetMark = '$';

// What every request carries after its method name.
inline constexpr char requestTail[] =
    " /videotalk HTTP/1.1\r\nHOST: Talk Server/1.0\r\nUser-Agent:Talk Client\r\nConnection: keep-alive\r\n"
    "Cache-Control: no-cache\r\nContent-Type: Auido/PrivateFrame\r\n\r\n";
inline constexpr char requestMark[] = "/videotalk HTTP/1.1";
inline constexpr char headEnd[] = "\r\n\r\n";

// The 6 bytes in front of a payload of `length` bytes.
inline void writePacketHead(uint8_t out[packetHeadSize], uint8_t channel, uint32_t length)
{
    out[0] = packetMark;
    out[1] = channel;
    out[2] = static_cast<uint8_t>(length >> 24);
    out[3] = static_cast<uint8_t>(length >> 16);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
}

inline uint32_t readPacketLength(const uint8_t head[packetHeadSize])
{
    return (uint32_t(head[2]) << 24) | (uint32_t(head[3]) << 16) | (uint32_t(head[4]) << 8) | uint32_t(head[5]);
}

// How talk-back messages go into a log line: its credentials may stand
// anywhere in a line, so "authorization:" is blanked wherever it stands.
FLUMEN_INTERNAL LogRedactOptions logOptions();

} // namespace TalkWire

// Reads and writes the answers of the talkback server. Holds nothing; every
// operation only reads its arguments.
class FLUMEN_INTERNAL CHttpTalkBackParser {
public:
    // Recognises a talkback answer (200, 401 with its challenges, 403). The
    // "WWW-Authenticate" values of a 401 are appended to challenges.
    bool parseResponse(const std::string& text, uint32_t* status, std::list<std::string>& challenges) const;

    // The answer for status 200, 403, or 401 with its challenge lines
    // ("name: value\r\n" each); anything else leaves out unchanged.
    void getResponse(int status, std::string& out, const char* challengeLines) const;

    // Whether text is one whole message of the protocol: a request
    // (isRequest 1) or an answer parseResponse accepts (isRequest 0).
    bool checkMessage(const std::string& text, int& isRequest) const;
};

} // namespace Ostrel::Flumen
