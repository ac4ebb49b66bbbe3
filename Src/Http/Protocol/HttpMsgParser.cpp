#include "Http/Protocol/HttpMsgParser.h"

#include <array>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr size_t headCapacity = 8192;
constexpr size_t lineBudget = headCapacity - 1;
// Parameter tokens are read into a 256-byte scratch buffer.
constexpr size_t tokenCapacity = 256;
constexpr size_t tokenMax = 254;

int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool textEnds(char c) { return c == '\0' || c == '"'; }

// Leading blanks, optional sign, decimal digits; more than 32 bits gives
// 4294967295, a '-' negates modulo 2^32. end receives the position after
// the digits (or the start when there are none).
uint32_t readNumber(const char* text, const char** end)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    uint64_t value = 0;
    bool overflow = false;
    while (*p >= '0' && *p <= '9') {
        if (!overflow) {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            if (value > 0xFFFFFFFFull)
                overflow = true;
        }
        ++p;
    }
    if (p == digits) {
        if (end)
            *end = text;
        return 0;
    }
    if (end)
        *end = p;
    if (overflow)
        return 0xFFFFFFFFu;
    const uint32_t v = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

class CHttpMsgParserImpl {
public:
    // The two buffers are not cleared: the head is read only up to its
    // length, and every line is ended before it is read.
    CHttpMsgParserImpl() { m_line[0] = '\0'; }

    int parse(const std::string& message);
    int getField(const std::string& name, std::string& value);
    int getAuthenticateList(const std::string& name, std::list<std::string>& values);
    int getAllFields(std::map<std::string, std::string>& fields) const;

    int reset();
    int nextChar();
    int peekChar() const;
    int readLine(char* line);
    int setField(const char* name, const char* value);
    static const char* readToken(const char* text, const char* delimiters, char* out);
    static char* findParam(const char* text, const char* name, char* out);

    void readFirstLine(const char* line);
    int readHeaderLine(char* line);
    void readMultipart(const char* value);

    std::array<char, headCapacity> m_headText;
    size_t m_headLen = 0;
    uint64_t m_readPos = 0;
    uint32_t m_statusCode = 0;
    std::array<char, headCapacity> m_line;
    int m_lastError = 0;
    std::string m_body;
    HttpHeadInfo m_head;
    HttpPartInfo m_part;
    bool m_parsedBefore = false;
};

int CHttpMsgParser::matchName(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return 1;
    const char* t = text;
    const char* p = pattern;
    for (;;) {
        if (textEnds(*t))
            return (*p == '\0' || (p[0] == '*' && p[1] == '\0')) ? 0 : 1;
        if (*p == '-') {
            ++t;
            ++p;
            continue;
        }
        if (*p != '\0' && *p != '*' && fold(static_cast<unsigned char>(*t)) == fold(static_cast<unsigned char>(*p))) {
            ++t;
            ++p;
            continue;
        }
        if (*p != '*')
            return 1;
        if (p[1] == '\0')
            return 0;
        const int c = fold(static_cast<unsigned char>(p[1]));
        for (const char* s = t; !textEnds(*s); ++s) {
            if (fold(static_cast<unsigned char>(*s)) == c && matchName(s + 1, p + 2) == 0)
                return 0;
        }
        return 1;
    }
}

// The field lists below match the structures' members: a member added or
// dropped changes the size and stops the build here (sizes of a 64-bit
// build's standard library, whose strings take 32 bytes).
static_assert(sizeof(std::string) != 32 || sizeof(HttpHeadInfo) == 1376, "HttpHeadInfo::clear empties every field");
static_assert(sizeof(std::string) != 32 || sizeof(HttpPartInfo) == 256, "HttpPartInfo::clear empties every field");

void HttpHeadInfo::clear()
{
    method.clear();
    uri.clear();
    httpVersion.clear();
    host.clear();
    userAgent.clear();
    expect.clear();
    transferEncoding.clear();
    contentLength = 0;
    privateLength = 0;
    connection.clear();
    location.clear();
    authenticateAll.clear();
    authenticateBasic.clear();
    authenticateDigest.clear();
    authenticateWsse.clear();
    authorization.clear();
    wsse.clear();
    xWsse.clear();
    privateType.clear();
    accpetSdp.clear();
    range.clear();
    keepLiveTime.clear();
    cseq.clear();
    xSeq.clear();
    connectType.clear();
    contentMd5.clear();
    xDesc.clear();
    ifNoneMatch.clear();
    contentType.clear();
    multipartRelated = false;
    boundary.clear();
    start.clear();
    action.clear();
    startInfo.clear();
    type.clear();
    charset.clear();
    status = 0;
    statusText.clear();
    acceptEncoding.clear();
    secWebSocketKey.clear();
    origin.clear();
    pcsRequestId.clear();
    speed.clear();
    scale.clear();
    traceLevel.clear();
    traceUploadLevel.clear();
    pcsStreamId.clear();
}

void HttpPartInfo::clear()
{
    boundary.clear();
    start.clear();
    contentId.clear();
    contentType.clear();
    options.clear();
    contentTransferEncoding.clear();
    location.clear();
    description.clear();
}

int CHttpMsgParserImpl::reset()
{
    // A parser's first message finds the fields as they were made. Emptied
    // in place: a whole fresh head is some fifty strings built, moved in and
    // torn down on every message.
    if (m_parsedBefore) {
        m_head.clear();
        m_part.clear();
    }
    m_parsedBefore = true;
    m_statusCode = 0;
    m_readPos = 0;
    return 0;
}

int CHttpMsgParserImpl::nextChar()
{
    if (m_readPos >= m_headLen)
        return -1;
    return static_cast<signed char>(m_headText[m_readPos++]);
}

int CHttpMsgParserImpl::peekChar() const
{
    if (m_readPos >= m_headLen)
        return -1;
    return static_cast<signed char>(m_headText[m_readPos]);
}

// One unfolded line: a following line that starts with SP or HTAB is joined
// (keeping the blank). Each continuation costs one unit of the line budget.
int CHttpMsgParserImpl::readLine(char* line)
{
    size_t used = 0;
    size_t stored = 0;
    for (;;) {
        const int c = nextChar();
        if (c == -1) {
            line[stored] = '\0';
            return HttpParseError::lineUnfinished;
        }
        if (c == '\r') {
            const int after = peekChar();
            if (after == -1) {
                line[stored] = '\0';
                return HttpParseError::lineUnfinished;
            }
            // A lone CR is dropped; the byte after it is read as usual.
            continue;
        }
        if (c == '\n') {
            line[stored] = '\0';
            if (stored == 0)
                return HttpParseError::ok;
            const int after = peekChar();
            if (after == ' ' || after == '\t') {
                if (++used > lineBudget)
                    return HttpParseError::lineTooLong;
                continue;
            }
            return HttpParseError::ok;
        }
        if (++used > lineBudget) {
            line[stored] = '\0';
            return HttpParseError::lineTooLong;
        }
        line[stored++] = static_cast<char>(c);
    }
}

void CHttpMsgParserImpl::readFirstLine(const char* line)
{
    if (!std::strstr(line, "HTTP/"))
        return;
    const char* space = std::strchr(line, ' ');
    if (!space)
        return;
    const char* numberEnd = nullptr;
    const uint32_t number = readNumber(space, &numberEnd);
    m_statusCode = number % 65536u;
    if (m_statusCode == 0 && *numberEnd == ' ') {
        static const char* const methods[] = {"POST ", "PUT ", "GET ", "DELETE ", "OPTIONS ", "HEAD "};
        for (const char* m : methods) {
            const size_t n = std::strlen(m);
            if (std::strncmp(line, m, n) == 0) {
                m_head.method.assign(m, n - 1);
                break;
            }
        }
        const char* uriStart = numberEnd + 1;
        const char* uriEnd = std::strchr(uriStart, ' ');
        if (*numberEnd != '\0' && uriEnd) {
            m_head.uri.assign(uriStart, static_cast<size_t>(uriEnd - uriStart));
            m_head.httpVersion.assign(uriEnd + 1);
        }
        return;
    }
    const unsigned char at = static_cast<unsigned char>(*numberEnd);
    if (at <= 0x20) {
        m_head.status = static_cast<int32_t>(m_statusCode);
        const char* textSpace = std::strchr(numberEnd, ' ');
        if (textSpace && textSpace[1] != '\0')
            m_head.statusText.assign(textSpace + 1);
        m_head.httpVersion.assign(line, static_cast<size_t>(space - line));
        return;
    }
    m_statusCode = 0;
}

int CHttpMsgParserImpl::readHeaderLine(char* line)
{
    char* colon = std::strchr(line, ':');
    if (!colon)
        return HttpParseError::ok;
    if (colon == line)
        return HttpParseError::badHeaderName;
    *colon = '\0';
    if (std::strchr(line, ' '))
        return HttpParseError::badHeaderName;
    char* value = colon + 1;
    while (*value != '\0' && (static_cast<unsigned char>(*value) <= 0x20 || static_cast<unsigned char>(*value) >= 0x80))
        ++value;
    if (*value == '"')
        ++value;
    // Trailing blanks are cut so that values compare as sent.
    size_t len = std::strlen(value);
    while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t'))
        value[--len] = '\0';
    return setField(line, value);
}

void CHttpMsgParserImpl::readMultipart(const char* value)
{
    std::array<char, tokenCapacity> scratch{};
    if (!findParam(value, "multipart/related", scratch.data()))
        return;
    m_head.multipartRelated = true;
    struct Param {
        const char* name;
        std::string HttpHeadInfo::*field;
    };
    static const Param params[] = {
        {"boundary", &HttpHeadInfo::boundary}, {"start", &HttpHeadInfo::start},
        {"action", &HttpHeadInfo::action},     {"start-info", &HttpHeadInfo::startInfo},
        {"type", &HttpHeadInfo::type},         {"charset", &HttpHeadInfo::charset},
    };
    for (const Param& p : params) {
        if (findParam(value, p.name, scratch.data()))
            m_head.*(p.field) = scratch.data();
    }
}

int CHttpMsgParserImpl::setField(const char* name, const char* value)
{
    if (!name || !value) {
        m_lastError = HttpParseError::noRecords;
        return m_lastError;
    }
    m_lastError = HttpParseError::ok;
    auto is = [name](const char* pattern) { return CHttpMsgParser::matchName(name, pattern) == 0; };
    struct Plain {
        const char* name;
        std::string HttpHeadInfo::*field;
    };
    if (is("Host")) {
        // Into the room the last request's host left.
        m_head.host.assign("http://");
        m_head.host += value;
        return 0;
    }
    // Table order decides the first match; see the header-name table.
    static const Plain first[] = {
        {"Accpet-Sdp", &HttpHeadInfo::accpetSdp},     {"KeepLive-Time", &HttpHeadInfo::keepLiveTime},
        {"Range", &HttpHeadInfo::range},              {"Connect-Type", &HttpHeadInfo::connectType},
        {"Cseq", &HttpHeadInfo::cseq},                {"X-Seq", &HttpHeadInfo::xSeq},
        {"User-Agent", &HttpHeadInfo::userAgent},     {"Private-Type", &HttpHeadInfo::privateType},
    };
    for (const Plain& p : first) {
        if (is(p.name)) {
            m_head.*(p.field) = value;
            return 0;
        }
    }
    if (is("Content-Type")) {
        m_head.contentType = value;
        readMultipart(value);
        return 0;
    }
    if (is("Content-Length")) {
        m_head.contentLength = readNumber(value, nullptr);
        return 0;
    }
    if (is("Private-Length")) {
        m_head.privateLength = readNumber(value, nullptr);
        return 0;
    }
    if (is("Connection")) {
        if (CHttpMsgParser::matchName(value, "keep-alive") == 0 || CHttpMsgParser::matchName(value, "close") == 0)
            m_head.connection = value;
        return 0;
    }
    static const Plain second[] = {
        {"Transfer-Encoding", &HttpHeadInfo::transferEncoding},
        {"WSSE", &HttpHeadInfo::wsse},
        {"X-WSSE", &HttpHeadInfo::xWsse},
        {"Authorization", &HttpHeadInfo::authorization},
    };
    for (const Plain& p : second) {
        if (is(p.name)) {
            m_head.*(p.field) = value;
            return 0;
        }
    }
    if (is("WWW-Authenticate")) {
        m_head.authenticateAll.emplace_back(value);
        if (std::strstr(value, "Basic"))
            m_head.authenticateBasic.emplace_back(value);
        else if (std::strstr(value, "Digest"))
            m_head.authenticateDigest.emplace_back(value);
        else if (std::strstr(value, "WSSE profile"))
            m_head.authenticateWsse.emplace_back(value);
        return 0;
    }
    if (is("Location")) {
        m_head.location = value;
        return 0;
    }
    if (is("Expect")) {
        if (CHttpMsgParser::matchName(value, "100-continue") == 0)
            m_head.expect = "100-continue";
        return 0;
    }
    if (is("Accept-Encoding")) {
        m_head.acceptEncoding = value;
        return 0;
    }
    if (is("Content-Transfer-Encoding")) {
        m_part.contentTransferEncoding = value;
        return 0;
    }
    if (is("Content-ID")) {
        m_part.contentId = value;
        return 0;
    }
    static const Plain third[] = {
        {"Sec-WebSocket-Key", &HttpHeadInfo::secWebSocketKey},
        {"x-pcs-request-id", &HttpHeadInfo::pcsRequestId},
        {"x-pcs-stream-id", &HttpHeadInfo::pcsStreamId},
        {"Speed", &HttpHeadInfo::speed},
        {"Scale", &HttpHeadInfo::scale},
        {"TraceLevel", &HttpHeadInfo::traceLevel},
        {"TraceUploadLevel", &HttpHeadInfo::traceUploadLevel},
        {"Content-MD5", &HttpHeadInfo::contentMd5},
        {"x-desc", &HttpHeadInfo::xDesc},
        {"If-None-Match", &HttpHeadInfo::ifNoneMatch},
        {"Origin", &HttpHeadInfo::origin},
    };
    for (const Plain& p : third) {
        if (is(p.name)) {
            m_head.*(p.field) = value;
            return 0;
        }
    }
    return 0;
}

const char* CHttpMsgParserImpl::readToken(const char* text, const char* delimiters, char* out)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || (*p != '\0' && std::strchr(delimiters, *p)))
        ++p;
    size_t n = 0;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
            if (n < tokenMax)
                out[n++] = *p;
            ++p;
        }
    } else {
        while (*p != '\0' && static_cast<unsigned char>(*p) > 0x20 && !std::strchr(delimiters, *p)) {
            char c = *p;
            const int hi = c == '%' ? hexValue(p[1]) : -1;
            const int lo = hi >= 0 ? hexValue(p[2]) : -1;
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                p += 2;
            }
            // A '%' without two hexadecimal digits stays as it is.
            if (n < tokenMax)
                out[n++] = c;
            ++p;
        }
    }
    out[n] = '\0';
    while (*p != '\0' && !std::strchr(delimiters, *p))
        ++p;
    return p;
}

char* CHttpMsgParserImpl::findParam(const char* text, const char* name, char* out)
{
    if (!text || !name || !out || *text == '\0')
        return nullptr;
    std::array<char, tokenCapacity> token{};
    const char* p = text;
    for (;;) {
        p = readToken(p, "=,;", token.data());
        if (*p == '=')
            p = readToken(p + 1, ",;", out);
        else
            out[0] = '\0';
        if (CHttpMsgParser::matchName(token.data(), name) == 0)
            return out;
        if (*p == '\0')
            return nullptr;
    }
}

int CHttpMsgParserImpl::parse(const std::string& message)
{
    // First: a message refused below must not leave a parser that is used
    // again with the fields of the one before.
    if (reset() != 0)
        return m_lastError = HttpParseError::noRecords;
    const size_t blank = message.find("\r\n\r\n");
    size_t headLen = message.size();
    m_body.clear();
    if (blank != std::string::npos) {
        headLen = blank + 4;
        m_body = message.substr(headLen);
    }
    if (headLen == 0)
        return m_lastError = HttpParseError::badHeadEnd;
    if (headLen >= headCapacity)
        return m_lastError = HttpParseError::headTooLong;
    const size_t nul = message.find('\0');
    m_headLen = std::min(headLen, nul == std::string::npos ? headLen : nul);
    std::memcpy(m_headText.data(), message.data(), m_headLen);

    // The head must end in two CR LF pairs, counting control bytes only.
    static const char expected[4] = {'\n', '\r', '\n', '\r'};
    int seen = 0;
    for (size_t i = headLen; i > 0 && seen < 4; --i) {
        const unsigned char c = static_cast<unsigned char>(message[i - 1]);
        if (c < 0x01 || c > 0x1F || c == '\t')
            continue;
        if (c != static_cast<unsigned char>(expected[seen]))
            return m_lastError = HttpParseError::badHeadEnd;
        ++seen;
    }
    if (seen < 4)
        return m_lastError = HttpParseError::badHeadEnd;

    int r = readLine(m_line.data());
    if (r != 0)
        return m_lastError = r;
    readFirstLine(m_line.data());
    for (;;) {
        r = readLine(m_line.data());
        if (r == HttpParseError::lineUnfinished)
            return m_lastError = HttpParseError::ok;
        if (r == HttpParseError::lineTooLong)
            return m_lastError = HttpParseError::headTooLong;
        if (m_line[0] == '\0')
            return m_lastError = HttpParseError::ok;
        r = readHeaderLine(m_line.data());
        if (r != 0)
            return m_lastError = r;
    }
}

int CHttpMsgParserImpl::getField(const std::string& name, std::string& value)
{
    const char* n = name.c_str();
    auto is = [n](const char* pattern) { return CHttpMsgParser::matchName(n, pattern) == 0; };
    struct Text {
        const char* name;
        const std::string HttpHeadInfo::*field;
    };
    static const Text texts[] = {
        {"Method", &HttpHeadInfo::method},
        {"Uri", &HttpHeadInfo::uri},
        {"Http-Version", &HttpHeadInfo::httpVersion},
        {"Host", &HttpHeadInfo::host},
        {"User-Agent", &HttpHeadInfo::userAgent},
        {"Expect", &HttpHeadInfo::expect},
        {"Transfer-Encoding", &HttpHeadInfo::transferEncoding},
        {"Connection", &HttpHeadInfo::connection},
        {"Location", &HttpHeadInfo::location},
        {"Authorization", &HttpHeadInfo::authorization},
        {"WSSE", &HttpHeadInfo::wsse},
        {"X-WSSE", &HttpHeadInfo::xWsse},
        {"Private-Type", &HttpHeadInfo::privateType},
        {"Range", &HttpHeadInfo::range},
        {"KeepLive-Time", &HttpHeadInfo::keepLiveTime},
        {"Cseq", &HttpHeadInfo::cseq},
        {"X-Seq", &HttpHeadInfo::xSeq},
        {"Connect-Type", &HttpHeadInfo::connectType},
        {"Content-MD5", &HttpHeadInfo::contentMd5},
        {"x-desc", &HttpHeadInfo::xDesc},
        {"If-None-Match", &HttpHeadInfo::ifNoneMatch},
        {"Content-Type", &HttpHeadInfo::contentType},
        {"boundary", &HttpHeadInfo::boundary},
        {"start", &HttpHeadInfo::start},
        {"action", &HttpHeadInfo::action},
        {"start-info", &HttpHeadInfo::startInfo},
        {"type", &HttpHeadInfo::type},
        {"charset", &HttpHeadInfo::charset},
        {"Status-Text", &HttpHeadInfo::statusText},
        {"Accept-Encoding", &HttpHeadInfo::acceptEncoding},
        {"Sec-WebSocket-Key", &HttpHeadInfo::secWebSocketKey},
        {"x-pcs-request-id", &HttpHeadInfo::pcsRequestId},
        {"x-pcs-stream-id", &HttpHeadInfo::pcsStreamId},
        {"Speed", &HttpHeadInfo::speed},
        {"Scale", &HttpHeadInfo::scale},
        {"TraceLevel", &HttpHeadInfo::traceLevel},
        {"TraceUploadLevel", &HttpHeadInfo::traceUploadLevel},
        {"Accpet-Sdp", &HttpHeadInfo::accpetSdp},
        {"Accept-Sdp", &HttpHeadInfo::accpetSdp},
        {"Origin", &HttpHeadInfo::origin},
    };
    m_lastError = HttpParseError::ok;
    for (const Text& t : texts) {
        if (is(t.name)) {
            value = m_head.*(t.field);
            return 0;
        }
    }
    if (is("Status")) {
        value = std::to_string(m_head.status);
        return 0;
    }
    if (is("Content-Length")) {
        value = std::to_string(m_head.contentLength);
        return 0;
    }
    if (is("Private-Length")) {
        value = std::to_string(m_head.privateLength);
        return 0;
    }
    if (is("multipart/related")) {
        if (m_head.multipartRelated)
            value = "true";
        return 0;
    }
    const std::list<std::string>* list = nullptr;
    if (is("WWW-Authenticate"))
        list = &m_head.authenticateAll;
    else if (is("WWW-Authenticate-Basic"))
        list = &m_head.authenticateBasic;
    else if (is("WWW-Authenticate-Digest"))
        list = &m_head.authenticateDigest;
    else if (is("WWW-Authenticate-Wsse"))
        list = &m_head.authenticateWsse;
    if (list) {
        // An absent challenge reads empty.
        value = list->empty() ? std::string() : list->front();
        return 0;
    }
    if (is("Content-ID")) {
        value = m_part.contentId;
        return 0;
    }
    if (is("Content-Transfer-Encoding")) {
        value = m_part.contentTransferEncoding;
        return 0;
    }
    if (is("Description")) {
        value = m_part.description;
        return 0;
    }
    if (is("Options"))
        return 0;
    return m_lastError = HttpParseError::unknownField;
}

int CHttpMsgParserImpl::getAuthenticateList(const std::string& name, std::list<std::string>& values)
{
    const char* n = name.c_str();
    auto is = [n](const char* pattern) { return CHttpMsgParser::matchName(n, pattern) == 0; };
    m_lastError = HttpParseError::ok;
    if (is("WWW-Authenticate"))
        values = m_head.authenticateAll;
    else if (is("WWW-Authenticate-Basic"))
        values = m_head.authenticateBasic;
    else if (is("WWW-Authenticate-Digest"))
        values = m_head.authenticateDigest;
    else if (is("WWW-Authenticate-Wsse"))
        values = m_head.authenticateWsse;
    else
        m_lastError = HttpParseError::unknownField;
    return m_lastError;
}

int CHttpMsgParserImpl::getAllFields(std::map<std::string, std::string>& fields) const
{
    if (m_lastError != 0)
        return m_lastError;
    const HttpHeadInfo& h = m_head;
    const std::pair<const char*, const std::string*> texts[] = {
        {"Method", &h.method},
        {"Uri", &h.uri},
        {"Http-Version", &h.httpVersion},
        {"Host", &h.host},
        {"User-Agent", &h.userAgent},
        {"Expect", &h.expect},
        {"Transfer-Encoding", &h.transferEncoding},
        {"Connection", &h.connection},
        {"Location", &h.location},
        {"Authorization", &h.authorization},
        {"WSSE", &h.wsse},
        {"Private-Type", &h.privateType},
        {"Accpet-Sdp", &h.accpetSdp},
        {"Range", &h.range},
        {"KeepLive-Time", &h.keepLiveTime},
        {"Cseq", &h.cseq},
        {"X-Seq", &h.xSeq},
        {"Connect-Type", &h.connectType},
        {"If-None-Match", &h.ifNoneMatch},
        {"Content-Type", &h.contentType},
        {"boundary", &h.boundary},
        {"start", &h.start},
        {"action", &h.action},
        {"start-info", &h.startInfo},
        {"type", &h.type},
        {"charset", &h.charset},
        {"Status-Text", &h.statusText},
        {"Accept-Encoding", &h.acceptEncoding},
        {"x-pcs-request-id", &h.pcsRequestId},
        {"Speed", &h.speed},
        {"Scale", &h.scale},
        {"TraceLevel", &h.traceLevel},
        {"TraceUploadLevel", &h.traceUploadLevel},
        {"x-pcs-stream-id", &h.pcsStreamId},
        {"Origin", &h.origin},
    };
    for (const auto& [name, text] : texts) {
        if (!text->empty())
            fields[name] = *text;
    }
    if (h.status != 0)
        fields["Status"] = std::to_string(h.status);
    if (h.contentLength != 0)
        fields["Content-Length"] = std::to_string(h.contentLength);
    if (h.privateLength != 0)
        fields["Private-Length"] = std::to_string(h.privateLength);
    if (h.multipartRelated)
        fields["multipart/related"] = "true";
    const std::pair<const char*, const std::list<std::string>*> lists[] = {
        {"WWW-Authenticate", &h.authenticateAll},
        {"WWW-Authenticate-Basic", &h.authenticateBasic},
        {"WWW-Authenticate-Digest", &h.authenticateDigest},
        {"WWW-Authenticate-Wsse", &h.authenticateWsse},
    };
    for (const auto& [name, list] : lists) {
        if (!list->empty())
            fields[name] = list->front();
    }
    return 0;
}

CHttpMsgParser::CHttpMsgParser() : m_impl(std::make_unique<CHttpMsgParserImpl>()) {}

CHttpMsgParser::~CHttpMsgParser() = default;

int CHttpMsgParser::parse(const std::string& message) { return m_impl->parse(message); }

int CHttpMsgParser::getField(const std::string& name, std::string& value) { return m_impl->getField(name, value); }

int CHttpMsgParser::getAuthenticateList(const std::string& name, std::list<std::string>& values)
{
    return m_impl->getAuthenticateList(name, values);
}

uint32_t CHttpMsgParser::getStatusCode() const { return m_impl->m_statusCode; }

int CHttpMsgParser::getBody(std::string& body) const
{
    body = m_impl->m_body;
    return 0;
}

int CHttpMsgParser::getAllFields(std::map<std::string, std::string>& fields) const
{
    return m_impl->getAllFields(fields);
}

const HttpHeadInfo& CHttpMsgParser::head() const { return m_impl->m_head; }

} // namespace Ostrel::Flumen
