/*
 * Walks a cursor through a text that it neither copies nor changes, so the text must outlive the
 * parser. m_pos stays between 0 and m_len: Locate methods place it, Consume methods move it
 * forward past or up to something, and a failed search or parse leaves it where it was. The number
 * methods return 0 on failure, so m_status is what tells a parsed 0 from an error.
 */
#include "Tessel/StrParser.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

namespace Tessel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Returns the bytes copied, or n itself when there is no buffer. With n 6 and size 4 it copies 3
// bytes, adds the NUL and returns 3.
int copyOut(const char* from, int n, char* buf, int size)
{
    if (!buf || size <= 0)
        return n;
    int c = n < size - 1 ? n : size - 1;
    if (c > 0)
        std::memcpy(buf, from, static_cast<size_t>(c));
    buf[c < 0 ? 0 : c] = '\0';
    return c;
}

} // namespace

CStrParser::CStrParser() : m_text(nullptr), m_len(0), m_pos(0), m_status(0) {}

CStrParser::CStrParser(const char* text, int len) : CStrParser()
{
    Attach(text, len);
}

void CStrParser::Attach(const char* text, int len)
{
    m_text = text;
    // A negative len means the text ends at its NUL. A null text becomes an empty one.
    m_len = !text ? 0 : len < 0 ? static_cast<int>(std::strlen(text)) : len;
    m_pos = 0;
    m_status = 0;
}

void CStrParser::ResetAll()
{
    m_pos = 0;
    m_status = 0;
}

// Puts the cursor on the start of the match, not behind it, so repeating the call finds the same
// place again.
int CStrParser::locate(const char* s, bool ignoreCase, bool inLine)
{
    if (!s || !m_text)
        return -1;
    int n = static_cast<int>(std::strlen(s));
    if (n == 0)
        return -1;
    for (int i = m_pos; i + n <= m_len; ++i) {
        if (inLine && (m_text[i] == '\r' || m_text[i] == '\n'))
            return -1;
        int k = 0;
        while (k < n && (ignoreCase ? lower(m_text[i + k]) == lower(s[k]) : m_text[i + k] == s[k]))
            ++k;
        if (k == n) {
            if (inLine) {
                // The match starts on this line but may contain a break itself: in "ab\ncd",
                // looking for "b\nc" matches at 1 and is refused here.
                for (int j = i; j < i + n; ++j)
                    if (m_text[j] == '\r' || m_text[j] == '\n')
                        return -1;
            }
            m_pos = i;
            return i;
        }
    }
    return -1;
}

int CStrParser::LocateString(const char* s) { return locate(s, false, false); }
int CStrParser::LocateStringCase(const char* s) { return locate(s, true, false); }
int CStrParser::LocateStringInLineCase(const char* s) { return locate(s, true, true); }

int CStrParser::LocateOffset(int offset)
{
    // An offset equal to m_len is allowed and puts the cursor at the end.
    if (offset < 0 || offset > m_len)
        return -1;
    m_pos = offset;
    return 0;
}

int CStrParser::ConsumeLength(int n, char* buf, int size)
{
    if (n < 0)
        return -1;
    // Written as a subtraction so that a huge n cannot overflow. The result counts the bytes
    // stepped over, even if buf took fewer.
    int step = n < m_len - m_pos ? n : m_len - m_pos;
    if (buf)
        copyOut(m_text + m_pos, step, buf, size);
    m_pos += step;
    return step;
}

int CStrParser::ConsumeSentence(const char* delims, char* buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    buf[0] = '\0';
    if (m_pos >= m_len)
        return -1;
    int end = m_pos;
    // strchr also finds the closing NUL of delims, so a NUL in the text needs its own test. A full
    // buffer stops the scan too, and the rest is left for the next call.
    while (end < m_len && end - m_pos < size - 1 && !(delims && std::strchr(delims, m_text[end]) && m_text[end] != '\0'))
        ++end;
    int n = copyOut(m_text + m_pos, end - m_pos, buf, size);
    // The cursor stops on the delimiter: "ab,cd" with "," gives "ab" and position 2. Until the
    // caller steps over the comma, the next call returns 0.
    m_pos = end;
    return n;
}

int CStrParser::ConsumeUntil(char c)
{
    for (int i = m_pos; i < m_len; ++i) {
        if (m_text[i] == c) {
            m_pos = i;
            return 1;
        }
    }
    return 0;
}

int CStrParser::ConsumeUntilDigit()
{
    for (int i = m_pos; i < m_len; ++i) {
        if (isDigit(m_text[i])) {
            m_pos = i;
            return 1;
        }
    }
    return 0;
}

int CStrParser::ConsumeUntilInLine(char c)
{
    for (int i = m_pos; i < m_len && m_text[i] != '\r' && m_text[i] != '\n'; ++i) {
        if (m_text[i] == c) {
            m_pos = i;
            return 1;
        }
    }
    return 0;
}

int CStrParser::ConsumeUntilNextLine()
{
    for (int i = m_pos; i < m_len; ++i) {
        if (m_text[i] == '\n') {
            // Just '\n' ends a line here. A last line without one returns 0 and the cursor does
            // not move.
            m_pos = i + 1;
            return 1;
        }
    }
    return 0;
}

int CStrParser::ConsumeWhitespace()
{
    int start = m_pos;
    while (m_pos < m_len && isSpace(m_text[m_pos]))
        ++m_pos;
    return m_pos - start;
}

int CStrParser::ConsumeWhitespaceInLine()
{
    int start = m_pos;
    while (m_pos < m_len && isBlank(m_text[m_pos]))
        ++m_pos;
    return m_pos - start;
}

int CStrParser::ConsumeWord(char* buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    buf[0] = '\0';
    int end = m_pos;
    while (end < m_len && !isSpace(m_text[end]) && m_text[end] != '\0')
        ++end;
    // Leading blanks are not skipped, so on a space this fails; call ConsumeWhitespace first.
    if (end == m_pos)
        return -1;
    int n = copyOut(m_text + m_pos, end - m_pos, buf, size);
    // The whole word is passed even if buf was too small: "abcdef" with size 4 gives "abc",
    // returns 3 and moves on by 6.
    m_pos = end;
    return n;
}

int CStrParser::Expect(char c)
{
    if (m_pos < m_len && m_text[m_pos] == c) {
        ++m_pos;
        return 0;
    }
    return -1;
}

// Reports the value and its digit count but does not move the cursor; the callers do that on
// success.
bool CStrParser::readUnsigned(uint64_t limit, uint64_t* value, int* used) const
{
    int i = m_pos;
    uint64_t v = 0;
    while (i < m_len && isDigit(m_text[i])) {
        v = v * 10 + static_cast<uint64_t>(m_text[i] - '0');
        // Tested after each digit, so v stays far from overflowing 64 bits. With limit 65535,
        // "70000" passes 7000 and fails at 70000; the number is refused whole, not split.
        if (v > limit)
            return false;
        ++i;
    }
    if (i == m_pos)
        return false;
    *value = v;
    *used = i - m_pos;
    return true;
}

int32_t CStrParser::ConsumeInt32()
{
    m_status = -1;
    int start = m_pos;
    bool negative = false;
    if (m_pos < m_len && (m_text[m_pos] == '-' || m_text[m_pos] == '+')) {
        negative = m_text[m_pos] == '-';
        ++m_pos;
    }
    uint64_t v = 0;
    int used = 0;
    // The negative range reaches one further, to -2147483648. That magnitude does not fit an
    // int32_t, so the sign is applied in 64 bits below.
    if (!readUnsigned(negative ? 2147483648ULL : 2147483647ULL, &v, &used)) {
        // Gives the sign back as well, so a lone "-" leaves the cursor on it.
        m_pos = start;
        return 0;
    }
    m_pos += used;
    m_status = 0;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

uint32_t CStrParser::ConsumeUint32()
{
    m_status = -1;
    uint64_t v = 0;
    int used = 0;
    if (!readUnsigned(0xffffffffULL, &v, &used))
        return 0;
    m_pos += used;
    m_status = 0;
    return static_cast<uint32_t>(v);
}

uint16_t CStrParser::ConsumeUint16()
{
    m_status = -1;
    uint64_t v = 0;
    int used = 0;
    if (!readUnsigned(0xffffULL, &v, &used))
        return 0;
    m_pos += used;
    m_status = 0;
    return static_cast<uint16_t>(v);
}

double CStrParser::ConsumeDouble()
{
    m_status = -1;
    int start = m_pos;
    // from_chars accepts a minus but no plus, so the plus is stepped over here.
    if (start < m_len && m_text[start] == '+')
        ++start;
    double v = 0;
    // The fixed format takes no exponent: "1.5e3" gives 1.5 and leaves the cursor on the 'e'.
    auto res = std::from_chars(m_text + start, m_text + m_len, v, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr == m_text + start)
        return 0;
    m_pos = static_cast<int>(res.ptr - m_text);
    m_status = 0;
    return v;
}

int CStrParser::ConsumeIpAddr(char* buf, int size, int* family)
{
    if (!buf || size <= 0)
        return -1;
    buf[0] = '\0';
    auto span = [&](int from, auto pred) {
        int i = from;
        while (i < m_len && pred(m_text[i]))
            ++i;
        return i;
    };
    auto emit = [&](int from, int to, int fam, int next) {
        if (to - from > size - 1)
            return -1;
        copyOut(m_text + from, to - from, buf, size);
        if (family)
            *family = fam;
        m_pos = next;
        return to - from;
    };
    unsigned char bin[16];
    // Brackets part an IPv6 address from a port. "[::1]:80" gives "::1" and leaves the cursor at
    // 5, on the colon; without them "::1:80" is read as one address.
    if (m_pos < m_len && m_text[m_pos] == '[') {
        int end = span(m_pos + 1, [](char c) { return c != ']'; });
        if (end >= m_len)
            return -1;
        std::string inner(m_text + m_pos + 1, static_cast<size_t>(end - m_pos - 1));
        if (inet_pton(AF_INET6, inner.c_str(), bin) != 1)
            return -1;
        return emit(m_pos + 1, end, familyIpv6, end + 1);
    }
    auto isHostChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; };
    int v4end = span(m_pos, [](char c) { return isDigit(c) || c == '.'; });
    // A host character right behind the digits means a name, as in "1.2.3.4.example", so the IPv4
    // reading is skipped.
    if (v4end > m_pos && (v4end >= m_len || !isHostChar(m_text[v4end]))) {
        std::string text(m_text + m_pos, static_cast<size_t>(v4end - m_pos));
        if (inet_pton(AF_INET, text.c_str(), bin) == 1)
            return emit(m_pos, v4end, familyIpv4, v4end);
    }
    int v6end = span(m_pos, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    if (v6end > m_pos) {
        std::string text(m_text + m_pos, static_cast<size_t>(v6end - m_pos));
        // The colon test keeps hex-looking names such as "face" out. "abc:80" has a colon but is
        // no address, so it goes on to be the host "abc".
        if (text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), bin) == 1)
            return emit(m_pos, v6end, familyIpv6, v6end);
    }
    int hostEnd = span(m_pos, isHostChar);
    if (hostEnd == m_pos)
        return -1;
    bool hasLetter = false;
    for (int i = m_pos; i < hostEnd; ++i)
        hasLetter |= std::isalpha(static_cast<unsigned char>(m_text[i])) != 0;
    // Digits and dots that failed as IPv4, such as "1.2.3", are refused here and do not pass as a
    // name.
    if (!hasLetter)
        return -1;
    // A host name is reported with familyIpv4, so the family does not tell a name from an IPv4
    // address.
    return emit(m_pos, hostEnd, familyIpv4, hostEnd);
}

} // namespace Tessel
