/*
 * Turns the protocol's numbers into text and back, and lays out its chunked trace bodies and
 * binary media heads. The functions share no state and can be called in any order. Strings come
 * back by value, while the head writers fill a buffer the caller supplies.
 */
#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/Protocol/HttpStatus.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen::HttpOxWire {

// announce has no name here and yields "UNKNOWN".
const char* methodName(int method)
{
    switch (method) {
    case Method::play: return "PLAY";
    case Method::pause: return "PAUSE";
    case Method::keepAlive: return "KEEPALIVE";
    case Method::stop: return "STOP";
    default: return "UNKNOWN";
    }
}

// The result is meant for exitCode, which moves it to the high half: 404 gives 0x64 and so
// 0x640000.
unsigned int exitCauseOfStatus(int status)
{
    switch (status) {
    case httpStatusBadRequest: return ExitCause::badRequest;
    case httpStatusUnauthorized: return ExitCause::unauthorized;
    case httpStatusForbidden: return ExitCause::forbidden;
    case httpStatusNotFound: return ExitCause::notFound;
    case httpStatusUnsupportedTransport: return ExitCause::badTransport;
    default: return 0;
    }
}

// Only packet type 5 counts as RTP; cross-file playback (21) gets the private-frame type. Type 5
// in QM mode gives "video/x-rtplav".
std::string contentType(int packetType, bool qmMode)
{
    const bool rtp = packetType == PacketType::rtp;
    std::string type = "video/x";
    type += rtp ? (qmMode ? "-rtplav" : "-rtpxav") : (qmMode ? "-lav" : "-xav");
    return type;
}

namespace {
bool endsWith(std::string_view text, std::string_view tail)
{
    // The size test comes first, as the subtraction would wrap round for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
} // namespace

// Only the end of the value counts, in exact case, so a value with parameters after the type gives
// false.
bool contentTypeIsPrivate(std::string_view value)
{
    if (endsWith(value, "-rtpxav") || endsWith(value, "-rtplav")) {
        return false;
    }
    return endsWith(value, "-xav") || endsWith(value, "-lav");
}

// Changes the text in place and shortens it: by one byte for "PLAY", by four for "ANNOUNCE".
// Offsets measured before the call no longer hold.
bool normaliseMethod(std::string& request)
{
    if (request.compare(0, 4, "PLAY") == 0) {
        request.replace(0, 4, "GET");
        return true;
    }
    if (request.compare(0, 8, "ANNOUNCE") == 0) {
        request.replace(0, 8, "POST");
        return true;
    }
    return false;
}

std::string rangeValue(double start, double end)
{
    char text[96];
    // Zero is a real end; only a negative one leaves the range open, so (10, -1) gives
    // "npt=10.000000-".
    if (end < 0) {
        std::snprintf(text, sizeof(text), "npt=%.6f-", start);
    } else {
        std::snprintf(text, sizeof(text), "npt=%.6f-%.6f", start, end);
    }
    return text;
}

std::string chunkedTrace(const std::list<std::string>& texts)
{
    std::string body;
    for (const std::string& text : texts) {
        // An empty text would be written as a chunk of size 0, which ends the body early and hides
        // the texts after it.
        if (text.empty()) {
            continue;
        }
        char head[24];
        std::snprintf(head, sizeof(head), "%zx\r\n", text.size());
        body += head;
        body += text;
        body += "\r\n";
    }
    if (body.empty()) {
        return body;
    }
    body += "0\r\n\r\n";
    return body;
}

// Most significant byte first: length 0x00012345 is written as 00 01 23 45. The buffer must hold
// privateHeadBytes.
void writePrivateHead(uint8_t* out, uint8_t channel, uint32_t length)
{
    out[0] = static_cast<uint8_t>(mediaMarker);
    out[1] = channel;
    out[2] = static_cast<uint8_t>(length >> 24);
    out[3] = static_cast<uint8_t>(length >> 16);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
}

// The length has 16 bits, so one packet carries at most 65535 bytes; 1400 is written as 05 78.
void writeRtpHead(uint8_t* out, uint8_t channel, uint16_t length)
{
    out[0] = static_cast<uint8_t>(mediaMarker);
    out[1] = channel;
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

} // namespace Ostrel::Flumen::HttpOxWire
