#pragma once

#include <cstdint>
#include <string>

namespace Corsa {

// How the body of an HTTP/1.x message (or an RTSP one, framed the same way)
// is delimited, as read from its head.
namespace HttpBodyFraming {
inline constexpr int refused = -1;    // ambiguous or malformed framing: 400 and close
inline constexpr int none = 0;        // no body
inline constexpr int length = 1;      // exactly HttpBodyLength::length bytes
inline constexpr int chunked = 2;     // the chunked transfer coding
inline constexpr int untilClose = 3;  // a reply read until the connection closes
} // namespace HttpBodyFraming

// Which side sent the message: the two read the same headers under
// different rules.
namespace HttpMessageSide {
inline constexpr int request = 0;
inline constexpr int response = 1;
} // namespace HttpMessageSide

// Why a framing was refused; for a log line, never compared with text.
namespace HttpFramingFault {
inline constexpr int none = 0;
inline constexpr int lengthAndCoding = 1;   // Content-Length beside Transfer-Encoding
inline constexpr int lengthsDiffer = 2;     // two length declarations disagree
inline constexpr int badLength = 3;         // a length that is not a plain decimal
inline constexpr int badCoding = 4;         // a Transfer-Encoding list that cannot be read
inline constexpr int chunkedNotLast = 5;    // a request whose last coding is not chunked
inline constexpr int codingInOldVersion = 6; // Transfer-Encoding in an HTTP/1.0 request
inline constexpr int spaceBeforeColon = 7;  // a request's field name followed by a blank
inline constexpr int foldedFraming = 8;     // a folded continuation of a framing field
inline constexpr int noHeadEnd = 9;         // the head is not closed by an empty line
} // namespace HttpFramingFault

struct HttpBodyLength {
    int framing = HttpBodyFraming::none;
    uint64_t length = 0;  // with HttpBodyFraming::length
    int fault = HttpFramingFault::none;
    bool otherCodings = false;  // codings other than chunked come before it
};

// The rules a reader applies beyond the standard ones.
struct HttpLengthRules {
    int side = HttpMessageSide::request;
    // A further field that declares the body length as Content-Length does
    // (the private protocol's "Private-Length"); null when none. Every
    // declaration must then give the same number.
    const char* privateLengthName = nullptr;
    // Whether Transfer-Encoding frames the body. The private protocol's
    // replies frame by their private length and name the body's own chunked
    // layout in Transfer-Encoding; its requests carry no coding at all.
    bool codingFrames = true;
    // Whether a reply that declares no length is read until the close (as
    // HTTP says); false where a reply without one has no body (the private
    // protocol).
    bool replyToClose = true;
};

// Reads how the body of the message whose head is [head, head + len) is
// delimited: the first line, the fields and the empty line that ends them
// (the bytes after it are not looked at). Lines end in CR LF or a lone LF;
// an empty line before the end is refused (the head would end twice).
// Field names are matched whole and without case; Transfer-Encoding is read
// as a list of codings (any case, in one field or several); Content-Length
// as a decimal or a list of equal ones. Following the standard message
// rules: a message with both, or with differing lengths, is refused; a
// request's codings must end in chunked; a reply whose codings do not, or
// that declares nothing, is read until the close; replies with status 1xx,
// 204 or 304 have no body. A refusal also gives a fault (HttpFramingFault).
HttpBodyLength readHttpBodyLength(const uint8_t* head, uint32_t len, const HttpLengthRules& rules);

// The head text [head, head + len) without its Transfer-Encoding lines
// (names matched as readHttpBodyLength matches them), for a chunked
// message handed on de-chunked under a Content-Length of its own.
std::string httpHeadWithoutCodings(const uint8_t* head, uint32_t len);

// The name of a fault, for a log line.
const char* httpFramingFaultName(int fault);

} // namespace Corsa
