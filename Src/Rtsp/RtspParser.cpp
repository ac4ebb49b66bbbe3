/*
 * Frames RTSP messages and reads single values out of their heads. preParse stores a copy of the
 * received text, and get_one_rtsp_cmd then finds the end of the head, adds the Content-Length and
 * classifies the message as request or reply. The get_ methods work on a scanner over one message
 * and share the number reading in get_value. getBuffer returns the stored text until releaseText
 * drops it.
 */
#include "Rtsp/RtspParser.h"

#include "FlumenLog.h"
#include "Rtsp/RtspParserText.h"
#include "Tessel/StrParser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>
#include <type_traits>

namespace Ostrel::Flumen {

using Tessel::CStrParser;
using namespace RtspText;

namespace {

const char* findBlankLine(const char* text, size_t n)
{
    // Writing the bound as i + 3 < n avoids the wrap that n - 3 would have for very short texts.
    // The result points at the first CR, so the caller adds 4 to get past the blank line.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return text + i;
    }
    return nullptr;
}

// Expects digits to point at the first digit, with the sign passed apart. On failure out is left
// untouched.
template <class T>
bool readNumber(const char* digits, bool negative, T& out)
{
    if constexpr (std::is_floating_point_v<T>) {
        // strtod sets errno only on trouble, so an old ERANGE has to be cleared first.
        errno = 0;
        char* end = nullptr;
        double v = std::strtod(digits, &end);
        if (end == digits || errno == ERANGE || !std::isfinite(v))
            return false;
        out = static_cast<T>(negative ? -v : v);
        return true;
    } else {
        using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
        unsigned long long v = 0;
        // A negative signed value may be one larger in magnitude: for int the limit is 2147483647,
        // or 2147483648 after a minus.
        const unsigned long long limit = std::is_signed_v<T>
            ? static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u)
            : static_cast<unsigned long long>(std::numeric_limits<T>::max());
        const char* p = digits;
        for (; *p >= '0' && *p <= '9'; ++p) {
            unsigned d = static_cast<unsigned>(*p - '0');
            // Tests before multiplying, so v cannot overflow. For uint16_t with v = 6553, digit 5
            // passes since (65535 - 5) / 10 is 6553, while digit 6 gives 6552 and is refused.
            if (v > (limit - d) / 10)
                return false;
            v = v * 10 + d;
        }
        if (p == digits)
            return false;
        if constexpr (std::is_signed_v<T>) {
            // Negating v - 1 and then subtracting 1 reaches the smallest value of the type without
            // a signed overflow on the way. For v = 0 the subtraction wraps, so zero is set
            // explicitly below.
            Wide s = negative ? -static_cast<Wide>(v - 1) - 1 : static_cast<Wide>(v);
            if (negative && v == 0)
                s = 0;
            out = static_cast<T>(s);
        } else {
            out = static_cast<T>(v);
        }
        return true;
    }
}

// Whether a Content-Length names more than a message buffer holds, also
// when the number is too long for any integer.
bool contentLengthTooLarge(CStrParser& head)
{
    head.ResetAll();
    char value[64];
    if (readHeaderValue(head, "Content-Length:", value, sizeof(value)) <= 0)
        return false;
    const char* p = value;
    while (*p && !(*p >= '0' && *p <= '9'))
        ++p;
    // A negative length is not too large; get_content_length turns it into 0.
    if (p > value && p[-1] == '-')
        return false;
    size_t digits = 0;
    unsigned long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        // Adding stops after 12 digits so that n cannot overflow, and 12 or more digits count as
        // too large by themselves, leading zeros included. Without this check a length too long
        // for int would read as 0 and its body would be taken for the next message.
        if (digits < 12)
            n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    return digits >= 12 || n >= rtspMessageBufferSize;
}

} // namespace

// len goes in as the number of bytes held and comes out as the length of the framed message. The
// copy replaces the earlier text, so the caller passes all pending bytes each time.
int CRtspParser::preParse(const char* text, uint32_t& len, RtspCmdInfo& info)
{
    if (!text) {
        FLUMEN_LOG(logError, "[%p], preParse fail, invalid parameter.\n", this);
        return rtspFrameInvalid;
    }
    {
        Fundus::CGuard guard(lock);
        buffer.assign(text, len);
        // Must be stored before framing, which zeroes the same variable through its reference.
        length = len;
    }
    return get_one_rtsp_cmd(len, info);
}

int CRtspParser::getBuffer(std::string& out)
{
    Fundus::CGuard guard(lock);
    if (length == 0) {
        FLUMEN_LOG(logError, "[%p], get buffer failed, buf len=0\n", this);
        return -1;
    }
    out = buffer.substr(0, length);
    return 0;
}

void CRtspParser::releaseText()
{
    Fundus::CGuard guard(lock);
    // Swapping with an empty string gives the heap memory back; clear() would normally keep the
    // capacity.
    std::string().swap(buffer);
    length = 0;
}

int CRtspParser::get_one_rtsp_cmd(uint32_t& msgLength, RtspCmdInfo& info)
{
    msgLength = 0;
    size_t held = std::min<size_t>(length, buffer.size());
    if (offset >= held)
        return rtspFrameIncomplete;
    const char* text = buffer.data() + offset;
    size_t avail = held - offset;
    // The text ends at its first zero byte; a zero inside a head is no RTSP.
    size_t textLen = strnlen(text, avail);
    const char* blank = findBlankLine(text, textLen);
    if (!blank) {
        // With no blank line yet, more bytes may still complete the head, unless a zero byte cuts
        // the text or a full message buffer is already held.
        if (textLen < avail || avail >= rtspMessageBufferSize) {
            FLUMEN_LOG(logWarn, "[%p], invalid rtsp head (zero byte or longer than %zu)\n", this,
                       rtspMessageBufferSize);
            return rtspFrameInvalid;
        }
        return rtspFrameIncomplete;
    }
    size_t headLen = static_cast<size_t>(blank - text) + 4;
    CStrParser head(text, static_cast<int>(headLen));
    size_t bodyLen = static_cast<size_t>(get_content_length(head));
    if (headLen + bodyLen > rtspMessageBufferSize || contentLengthTooLarge(head)) {
        FLUMEN_LOG(logWarn, "[%p], rtsp message too long: head %zu, Content-Length %zu\n", this, headLen, bodyLen);
        return rtspFrameInvalid;
    }
    // Set before the completeness test, so an incomplete result can still tell the size needed: a
    // 200-byte head with Content-Length 100 gives 300 when only 250 bytes are there.
    msgLength = static_cast<uint32_t>(headLen + bodyLen);
    if (headLen + bodyLen > avail)
        return rtspFrameIncomplete;

    head.ResetAll();
    unsigned int cseq = 0;
    // A message without CSeq is still framed, with 0 as its number.
    if (get_simple_attr<unsigned int>(head, "CSeq:", cseq) != 0) {
        FLUMEN_LOG(logWarn, "[%p], CSeq is null\n", this);
        cseq = 0;
    }
    info.cseq = cseq;

    int found = -1;
    // Compares prefixes without regard to case. No name is the start of another, so at most one
    // entry matches and the loop needs no break.
    for (int i = 0; i < rtspMessageNameCount; ++i) {
        size_t n = std::strlen(RtspMessageNames[i]);
        if (headLen >= n && strncasecmp(text, RtspMessageNames[i], n) == 0)
            found = i;
    }
    if (found < 0)
        return rtspFrameInvalid;
    info.method = static_cast<uint32_t>(found);
    if (found != rtspNoMethod)
        return rtspFrameRequest;

    // For "RTSP/1.0 200 OK" this skips to the first space and reads 200.
    head.ResetAll();
    if (head.ConsumeUntilInLine(' ') <= 0)
        return rtspFrameInvalid;
    head.ConsumeWhitespaceInLine();
    uint32_t status = head.ConsumeUint32();
    if (head.GetStatus() != 0)
        return rtspFrameInvalid;
    info.status = status;
    return rtspFrameReply;
}

int CRtspParser::get_content_length(CStrParser& scanner)
{
    scanner.ResetAll();
    int value = 0;
    // get_value stores -1 for a number it cannot read, so the negative test covers that case as
    // well as a real minus.
    if (get_simple_attr<int>(scanner, "Content-Length:", value) != 0 || value < 0)
        return 0;
    return value;
}

int CRtspParser::get_body_info(CStrParser& scanner, RtspBodyInfo& out)
{
    // Both outputs are cleared first, so a message without a body returns -1 and leaves nothing
    // from an earlier call.
    out.contentType.clear();
    out.body.clear();
    int bodyLen = get_content_length(scanner);
    if (bodyLen <= 0)
        return -1;
    scanner.ResetAll();
    if (scanner.LocateString("\r\n\r\n") < 0)
        return -1;
    scanner.ConsumeLength(4);
    // Only the bytes that are there, never more than the message buffer.
    int take = std::min({bodyLen, scanner.GetStringLen(), static_cast<int>(rtspMessageBufferSize) - 1});
    const char* start = scanner.GetString();
    // The body also ends at its first zero byte. With Content-Length 500 and 120 bytes present, at
    // most 120 are copied.
    out.body.assign(start, strnlen(start, static_cast<size_t>(take)));
    scanner.ResetAll();
    std::string type(rtspMessageBufferSize, '\0');
    if (readHeaderValue(scanner, "Content-Type:", type.data(), static_cast<int>(type.size())) >= 0)
        out.contentType = type.c_str();
    return 0;
}

int CRtspParser::get_session(CStrParser& scanner, char (&out)[1024])
{
    if (readHeaderValue(scanner, "Session:", out, sizeof(out)) < 0)
        return -1;
    // Cuts off parameters: "1234;timeout=60" becomes "1234". The two id readers below do not cut
    // at a semicolon.
    cutAt(out, " ;:,\r\n");
    return 0;
}

int CRtspParser::get_request_id(CStrParser& scanner, char (&out)[256])
{
    if (readHeaderValue(scanner, "x-pcs-request-id:", out, sizeof(out)) < 0)
        return -1;
    cutAt(out, " :,\r\n");
    return 0;
}

int CRtspParser::get_stream_id(CStrParser& scanner, char (&out)[256])
{
    if (readHeaderValue(scanner, "x-pcs-stream-id:", out, sizeof(out)) < 0)
        return -1;
    cutAt(out, " :,\r\n");
    return 0;
}

int CRtspParser::get_head_value(CStrParser& scanner, const char* name, char* buf, int size)
{
    if (!name || !buf || size <= 0)
        return -1;
    return readHeaderValue(scanner, name, buf, size);
}

int CRtspParser::get_url(CStrParser& scanner, char (&out)[1024])
{
    // Emptied up front so that a line without a URL leaves an empty string.
    out[0] = '\0';
    if (scanner.LocateStringInLineCase("rtsp://") < 0 && scanner.LocateStringInLineCase("rtsps://") < 0)
        return -1;
    if (scanner.ConsumeSentence("\r\n, ", out, sizeof(out)) <= 0)
        return -1;
    return 0;
}

// Returns the token length plus one for the delimiter, so text plus the result is where the next
// value starts; 0 means nothing was read. Characters before the first digit are skipped, and a
// minus counts only directly in front of it. An empty token leaves out unchanged, an unreadable
// one stores -1, which is the maximum for unsigned types.
template <class T>
int CRtspParser::get_value(const char* text, const char* delims, T& out)
{
    if (!text)
        return 0;
    CStrParser scanner(text);
    char token[32];
    int n = scanner.ConsumeSentence(delims, token, sizeof(token));
    if (n < 0)
        return 0;
    if (n > 0) {
        int i = 0;
        while (token[i] && !(token[i] >= '0' && token[i] <= '9'))
            ++i;
        bool negative = i > 0 && token[i - 1] == '-';
        T value{};
        if (token[i] && readNumber<T>(token + i, negative && std::is_signed_v<T>, value))
            out = value;
        else
            out = static_cast<T>(-1);
    }
    return n + 1;
}

template <class T>
int CRtspParser::get_value_pair(const char* text, T& first, T& second)
{
    first = 0;
    second = 0;
    if (!text)
        return -1;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    int used = get_value<T>(text, "-", first);
    // For "10-20" get_value returns 3 and text[2] is the dash, so the second number is read from
    // "20". In "10-" the second stays 0 and the call still succeeds.
    if (used <= 0 || text[used - 1] != '-')
        return -1;
    get_value<T>(text + used, ";,:\r\n", second);
    return 0;
}

template <class T>
int CRtspParser::get_simple_attr(CStrParser& scanner, const char* key, T& out)
{
    char value[1024];
    if (readHeaderValue(scanner, key, value, sizeof(value)) < 0)
        return -1;
    // The result of get_value is not passed on: -1 means the header is absent, while an unreadable
    // number returns 0 with -1 stored in out.
    get_value<T>(value, "\r\n", out);
    return 0;
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here; a new number type needs its own line below.
#define FLUMEN_RTSP_NUMBER_FORMS(T)                                                                                    \
    template int CRtspParser::get_value<T>(const char*, const char*, T&);                                              \
    template int CRtspParser::get_value_pair<T>(const char*, T&, T&);                                                  \
    template int CRtspParser::get_simple_attr<T>(CStrParser&, const char*, T&);
FLUMEN_RTSP_NUMBER_FORMS(unsigned int)
FLUMEN_RTSP_NUMBER_FORMS(int)
FLUMEN_RTSP_NUMBER_FORMS(double)
FLUMEN_RTSP_NUMBER_FORMS(int64_t)
FLUMEN_RTSP_NUMBER_FORMS(uint16_t)
FLUMEN_RTSP_NUMBER_FORMS(uint64_t)
#undef FLUMEN_RTSP_NUMBER_FORMS

} // namespace Ostrel::Flumen
