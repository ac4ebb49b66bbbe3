/*
 * Builds the bytes a server sends on a WebSocket connection: frame headers, short control frames
 * and the HTTP answer to the upgrade. The answer is made in a chain: the client's key is read from
 * the request, hashed into the accept value and printed into the response text. Nothing is kept
 * between calls.
 */
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"

#include "FlumenLog.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Fixed by RFC 6455. Clients compute the accept value with the same text, so any change makes them
// reject the answer.
constexpr const char* acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t upgradeAnswerRoom = 512;

} // namespace

// Uses the shortest length form, high byte first: 125 gives 7D, 126 gives 7E 00 7E, and 65536
// gives 7F followed by eight bytes.
size_t writeServerFrameHeader(uint8_t* out, uint64_t length, uint8_t first)
{
    out[0] = first;
    if (length < 126) {
        // Below 126 the top bit, which is the mask flag, stays clear.
        out[1] = static_cast<uint8_t>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) {
        out[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
    }
    return 10;
}

Corsa::CMediaFrame makeServerControlFrame(uint8_t first, const uint8_t* payload, size_t length)
{
    if (payload == nullptr || length > 125) {
        // A null payload counts as empty, whatever length came with it.
        length = payload == nullptr ? 0 : 125;
    }
    Corsa::CMediaFrame frame(2 + length);
    if (!frame.valid()) {
        return frame;
    }
    uint8_t header[webSocketMaxServerHeader];
    frame.append(header, writeServerFrameHeader(header, length, first));
    if (length > 0) {
        frame.append(payload, length);
    }
    return frame;
}

// SHA-1 over key and GUID, then base64 of the 20 raw digest bytes, which gives 28 characters. A
// failing step gives an empty string.
std::string webSocketAcceptKey(const std::string& clientKey)
{
    const std::string text = clientKey + acceptGuid;
    Utils::CSha1 sha;
    uint8_t digest[Utils::CSha1::digestSize] = {};
    if (!sha.init() || !sha.update(text.data(), text.size()) || !sha.final(digest)) {
        return std::string();
    }
    char encoded[128] = {};
    if (Utils::base64Encode(encoded, sizeof(encoded), digest, static_cast<int>(sizeof(digest))) < 0) {
        return std::string();
    }
    return encoded;
}

std::string webSocketClientKey(const char* request)
{
    if (request == nullptr) {
        return std::string();
    }
    // The HTTP layer's message parser reads the upgrade request like every
    // other HTTP head of the library.
    CHttpMsgParser parser;
    parser.parse(request);
    std::string key;
    parser.getField("Sec-WebSocket-Key", key);
    return key;
}

int buildUpgradeResponse(const char* request, Corsa::CMediaFrame& out)
{
    const std::string accept = webSocketAcceptKey(webSocketClientKey(request));
    Corsa::CMediaFrame frame(upgradeAnswerRoom);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "media frame alloc failed, alloc size:%u \n", static_cast<unsigned>(upgradeAnswerRoom));
        return -1;
    }
    char text[upgradeAnswerRoom];
    const int n = std::snprintf(text, sizeof(text),
                                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                                "Access-Control-Allow-Origin: *\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                                accept.c_str());
    if (n < 0) {
        return -1;
    }
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is capped.
    // The NUL is not sent.
    frame.append(text, std::min(static_cast<size_t>(n), sizeof(text) - 1));
    out = frame;
    return 0;
}

} // namespace Ostrel::Flumen
