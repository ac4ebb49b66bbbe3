/*
 * Works out from a raw HTTP head how the body is delimited: by a length, by chunks, by the close
 * of the connection or not at all. readHttpBodyLength walks the lines once, gathering the declared
 * length and the codings, and refuses at once where a single field is enough to judge. Conflicts
 * between fields are settled after the walk, in an order that matters. httpHeadWithoutCodings is
 * separate and copies a head without its Transfer-Encoding lines. The helpers work on views into
 * the caller's head, which must stay in place during the call.
 */
#include "Corsa/Separator/HttpBodyLength.h"

#include <cstring>
#include <string_view>

namespace Corsa {

namespace {

// A length above this many digits cannot be a body anyone buffers; the
// readers cap it far lower, this only keeps the sum in 64 bits.
constexpr uint64_t maxDeclaredLength = 1ull << 53;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, so matching field names does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

bool sameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The token characters of a field name or a coding.
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr also finds the terminator of its string, so '\0' has to be ruled out first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Content-Length's value: a decimal, or a list of decimals that must all be
// the same (a sender that merged repeated fields). -1 when malformed.
int64_t readLengthValue(std::string_view value)
{
    // -1 also means that no item has been read yet. "42, 42" gives 42, while "42, 43" and "42,"
    // give -1, the latter through its empty last item.
    int64_t result = -1;
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        const std::string_view item = trim(value.substr(at, comma == std::string_view::npos ? value.npos : comma - at));
        if (item.empty())
            return -1;
        uint64_t v = 0;
        for (char c : item) {
            if (c < '0' || c > '9')
                return -1;
            v = v * 10 + uint64_t(c - '0');
            // Testing after each digit keeps v at or below 2^53 before the next multiplication, so
            // the 64-bit sum cannot wrap however many digits arrive.
            if (v > maxDeclaredLength)
                return -1;
        }
        if (result >= 0 && uint64_t(result) != v)
            return -1;
        result = int64_t(v);
        if (comma == std::string_view::npos)
            return result;
        at = comma + 1;
    }
}

// What a head's Transfer-Encoding fields said, all of them in order.
struct Codings {
    bool present = false;
    bool malformed = false;
    // Runs on across repeated fields, so positions refer to the joined list.
    int count = 0;
    int chunkedAt = -1;  // index of chunked among the codings
    bool chunkedTwice = false;
};

// Called once per field and adds to c: a field "gzip" followed by a field "chunked" ends with
// count 2 and chunkedAt 1, the same as one field "gzip, chunked".
void readCodings(std::string_view value, Codings& c)
{
    c.present = true;
    bool any = false;
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        std::string_view item = value.substr(at, comma == std::string_view::npos ? value.npos : comma - at);
        // A coding's parameters (";name=value") do not change the framing.
        const size_t semi = item.find(';');
        if (semi != std::string_view::npos)
            item = item.substr(0, semi);
        item = trim(item);
        // Empty list items are skipped here, unlike in readLengthValue, so "gzip,,chunked" counts
        // two codings.
        if (!item.empty()) {
            any = true;
            for (char ch : item)
                if (!isTokenChar(ch))
                    c.malformed = true;
            if (sameNoCase(item, "chunked")) {
                if (c.chunkedAt >= 0)
                    c.chunkedTwice = true;
                c.chunkedAt = c.count;
            }
            ++c.count;
        } else if (semi != std::string_view::npos) {
            c.malformed = true;  // parameters without a coding
        }
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    // A field that names no coding is malformed. The decision in readHttpBodyLength relies on this
    // to have count at least 1.
    if (!any)
        c.malformed = true;
}

HttpBodyLength refuse(int fault)
{
    HttpBodyLength r;
    r.framing = HttpBodyFraming::refused;
    r.fault = fault;
    return r;
}

// The three digits after "HTTP/x.y " of a status line, or -1.
int statusOf(std::string_view line)
{
    const size_t space = line.find(' ');
    // Three digits must follow the space: "HTTP/1.1 200" has its space at 8 and just reaches the
    // needed 12 characters.
    if (space == std::string_view::npos || line.size() < space + 4)
        return -1;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

} // namespace

std::string httpHeadWithoutCodings(const uint8_t* head, uint32_t len)
{
    // A null head is read as empty whatever len says.
    const std::string_view text(reinterpret_cast<const char*>(head), head ? len : 0);
    std::string out;
    out.reserve(text.size() + 32);
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        // The line keeps its line feed, so the lines that stay are copied byte for byte.
        const std::string_view line = text.substr(at, next - at);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !sameNoCase(trim(line.substr(0, colon)), "Transfer-Encoding"))
            out.append(line);
        at = next;
    }
    return out;
}

// Returns string literals, which the caller must not free; a number outside the list gives
// "unknown".
const char* httpFramingFaultName(int fault)
{
    switch (fault) {
    case HttpFramingFault::none: return "none";
    case HttpFramingFault::lengthAndCoding: return "Content-Length with Transfer-Encoding";
    case HttpFramingFault::lengthsDiffer: return "differing lengths";
    case HttpFramingFault::badLength: return "malformed length";
    case HttpFramingFault::badCoding: return "malformed Transfer-Encoding";
    case HttpFramingFault::chunkedNotLast: return "chunked not the last coding";
    case HttpFramingFault::codingInOldVersion: return "Transfer-Encoding in HTTP/1.0";
    case HttpFramingFault::spaceBeforeColon: return "blank before a framing field's colon";
    case HttpFramingFault::foldedFraming: return "folded framing field";
    case HttpFramingFault::noHeadEnd: return "head ended early";
    default: return "unknown";
    }
}

HttpBodyLength readHttpBodyLength(const uint8_t* head, uint32_t len, const HttpLengthRules& rules)
{
    const std::string_view text(reinterpret_cast<const char*>(head), head ? len : 0);
    const bool request = rules.side == HttpMessageSide::request;
    // -1 means no length field so far, which keeps a declared length of 0 distinct.
    int64_t declared = -1;
    Codings codings;
    bool lastWasFraming = false;
    std::string_view firstLine;
    size_t at = 0;
    for (bool first = true; at < text.size(); first = false) {
        const size_t lf = text.find('\n', at);
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(at, (lf == std::string_view::npos ? text.size() : lf) - at);
        at = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The request or status line is kept for the version and status checks and is not read as
        // a field.
        if (first) {
            firstLine = line;
            continue;
        }
        if (line.empty()) {
            // The empty line must be the head's last: bytes behind it inside
            // the head are a second head end another reader would not see.
            if (at < text.size())
                return refuse(HttpFramingFault::noHeadEnd);
            break;
        }
        if (isBlank(line.front())) {
            // A folded continuation belongs to the field before it.
            if (lastWasFraming)
                return refuse(HttpFramingFault::foldedFraming);
            continue;
        }
        const size_t colon = line.find(':');
        // Cleared before the colon test, so that a fold after a line without a colon is not blamed
        // on an earlier framing field.
        lastWasFraming = false;
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        const std::string_view bare = trim(name);
        // Lines that start with a blank were handled above, so a size difference comes from the
        // colon's side, as in "Content-Length : 5". It matters only for framing fields.
        const bool spaced = bare.size() != name.size();
        // A private length name, when the rules give one, counts as equal to Content-Length, so
        // the two must agree if both appear.
        const bool isLength = sameNoCase(bare, "Content-Length") ||
                              (rules.privateLengthName && sameNoCase(bare, rules.privateLengthName));
        const bool isCoding = sameNoCase(bare, "Transfer-Encoding");
        if (!isLength && !isCoding)
            continue;
        if (spaced)
            return refuse(HttpFramingFault::spaceBeforeColon);
        lastWasFraming = true;
        if (isLength) {
            const int64_t v = readLengthValue(value);
            if (v < 0)
                return refuse(HttpFramingFault::badLength);
            // Repeating the same length is accepted; only differing values are refused.
            if (declared >= 0 && declared != v)
                return refuse(HttpFramingFault::lengthsDiffer);
            declared = v;
        } else if (rules.codingFrames) {
            // When the rules say codings do not frame, the field is left unread, codings.present
            // stays false and the length alone decides.
            readCodings(value, codings);
        }
    }

    HttpBodyLength r;
    if (codings.present) {
        if (codings.malformed || codings.chunkedTwice)
            return refuse(HttpFramingFault::badCoding);
        // An HTTP/1.0 peer knows no codings: whatever framed this message
        // for it was not what the field says.
        const bool oldVersion = request ? (firstLine.size() >= 9 && firstLine.substr(firstLine.size() - 9) == " HTTP/1.0")
                                        : firstLine.substr(0, 9) == "HTTP/1.0 ";
        if (oldVersion)
            return refuse(HttpFramingFault::codingInOldVersion);
        if (declared >= 0)
            return refuse(HttpFramingFault::lengthAndCoding);
    }
    // 1xx, 204 and 304 replies have no body whatever their fields say, so a 304 with
    // Content-Length 500 returns r as constructed. This comes after the coding checks, so a
    // conflicting head is refused even with these statuses.
    if (!request) {
        const int status = statusOf(firstLine);
        if ((status >= 100 && status < 200) || status == 204 || status == 304)
            return r;
    }
    if (codings.present) {
        r.otherCodings = codings.count > 1;
        // Chunked must be the last coding: "gzip, chunked" has chunkedAt 1 and count 2. count is
        // at least 1 here, so a chunkedAt of -1 cannot match.
        if (codings.chunkedAt == codings.count - 1) {
            r.framing = HttpBodyFraming::chunked;
            return r;
        }
        // Without final chunking only the close of the connection marks the end. A reply may end
        // that way; a request may not, since its sender still needs the connection for the answer.
        if (request)
            return refuse(HttpFramingFault::chunkedNotLast);
        r.framing = HttpBodyFraming::untilClose;
        return r;
    }
    if (declared >= 0) {
        r.framing = HttpBodyFraming::length;
        r.length = uint64_t(declared);
        return r;
    }
    // With no framing field a request has no body, while a reply runs until close if the rules ask
    // for it.
    if (!request && rules.replyToClose)
        r.framing = HttpBodyFraming::untilClose;
    return r;
}

} // namespace Corsa
