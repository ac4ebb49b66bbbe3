#include "Http/Protocol/HttpHelper.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Tessel/StrParser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

struct StatusRow {
    int code;
    const char* text;
};

// The phrases are what peers of this system have always received; their
// spelling is kept.
constexpr StatusRow statusRows[] = {
    {100, "100 Continue"},
    {101, "101 Switching Procotols"},
    {200, "200 OK"},
    {201, "201 Created"},
    {202, "202 Accepted"},
    {203, "203 Non Authoratative"},
    {204, "204 No Content"},
    {205, "205 Reset Content"},
    {206, "206 Partial Content"},
    {300, "300 Multiple Choices"},
    {301, "301 Moved Permanently"},
    {302, "302 Found"},
    {303, "303 See Other"},
    {304, "304 Not Modified"},
    {305, "305 Use Proxy"},
    {306, "306 Unused 3xx"},
    {307, "307 Temporary Redirect"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 Payment Reqd"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {406, "406 Not Acceptable"},
    {407, "407 Proxy Auth Reqd"},
    {408, "408 Request Timeout"},
    {409, "409 Conflict"},
    {410, "410 Gone"},
    {411, "411 Length Required"},
    {412, "412 Precondition Failed"},
    {413, "413 Req Entity Too Large"},
    {414, "414 Req Uri Too Long"},
    {415, "415 Unsupported Media Type"},
    {416, "416 Request Range Not Satisfiable"},
    {417, "417 Expectation Failed"},
    {461, "461 Unsupported transport"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
    {504, "504 Gateway Timeout"},
    {505, "505 Http Version Not Supported"},
};

static_assert(std::is_sorted(std::begin(statusRows), std::end(statusRows),
                             [](const StatusRow& a, const StatusRow& b) { return a.code < b.code; }));

constexpr const char* methodNames[] = {"POST", "GET", "PUT", "DELETE", "OPTIONS", "PLAY", "ANNOUNCE"};

} // namespace

const std::map<int, const char*>& httpStatusTable()
{
    static const std::map<int, const char*> table = [] {
        std::map<int, const char*> rows;
        for (const StatusRow& row : statusRows)
            rows.emplace(row.code, row.text);
        return rows;
    }();
    return table;
}

const char* httpStatusText(int status)
{
    // The rows are in code order: every reply looks its phrase up.
    const auto* end = std::end(statusRows);
    const auto* it = std::lower_bound(std::begin(statusRows), end, status,
                                      [](const StatusRow& row, int code) { return row.code < code; });
    return it == end || it->code != status ? nullptr : it->text;
}

struct HttpHelperImpl {
    std::string extraHead;
    std::string body;
    std::multimap<std::string, std::string> headers;
};

CHttpHelper::CHttpHelper() : m_impl(std::make_unique<HttpHelperImpl>()) {}

CHttpHelper::~CHttpHelper() = default;

std::string& CHttpHelper::extraHead() { return m_impl->extraHead; }

int CHttpHelper::appendHead(const std::string& name, const std::string& value)
{
    if (name.empty() || value.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    if (m_impl->headers.count(name) != 0)
        return -1;
    m_impl->headers.emplace(name, value);
    return 0;
}

int CHttpHelper::appendHeadEx(const std::string& name, const std::string& value)
{
    if (name.empty() || value.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    // multimap insertion keeps equal keys in insertion order.
    m_impl->headers.emplace(name, value);
    return 0;
}

int CHttpHelper::updateHead(const std::string& name, const std::string& value)
{
    if (name.empty() || value.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    auto it = m_impl->headers.find(name);
    if (it == m_impl->headers.end())
        m_impl->headers.emplace(name, value);
    else
        it->second = value;
    return 0;
}

void CHttpHelper::getHead(std::string name, std::string& value)
{
    if (name.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return;
    }
    auto it = m_impl->headers.find(name);
    if (it != m_impl->headers.end())
        value = it->second;
}

int CHttpHelper::appendBody(const std::string& text)
{
    if (text.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    m_impl->body += text;
    updateHead("Private-Length", std::to_string(m_impl->body.size()));
    return 0;
}

int CHttpHelper::setHost(const std::string& host, int port)
{
    if (host.empty() || port < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    appendHead("Host", host + ":" + std::to_string(port));
    return 0;
}

void CHttpHelper::writeHeaders(std::string& out) const
{
    for (const auto& [name, value] : m_impl->headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
}

int CHttpHelper::getResponse(int status, std::string& out)
{
    const char* text = httpStatusText(status);
    if (!text) {
        FLUMEN_LOG(logError, "[%p], get reply failed, status code:%d\n", this, status);
        return -1;
    }
    appendHead("Cache-Control", "no-cache");
    out += "HTTP/1.1 ";
    out += text;
    out += "\r\n";
    writeHeaders(out);
    out += "\r\n";
    out += m_impl->body;
    return 0;
}

int CHttpHelper::getRequest(int method, const std::string& url, std::string& out)
{
    const std::string name = getMethodName(method);
    if (name.empty()) {
        FLUMEN_LOG(logError, "[%p], http method not support.\n", this);
        return -1;
    }
    appendHead("User-Agent", "HTTP Helper/1.0");
    out += name;
    out += " ";
    out += url;
    out += " HTTP/1.1\r\n";
    writeHeaders(out);
    out += "\r\n";
    out += m_impl->body;
    return 0;
}

namespace {

// A reply head assembled on the stack while it fits (every usual head
// does), in a string beyond: most replies then cost no allocation but
// their frame.
class HeadText {
public:
    void add(std::string_view text)
    {
        if (!m_spilled && m_len + text.size() <= sizeof m_buf) {
            std::memcpy(m_buf + m_len, text.data(), text.size());
            m_len += text.size();
            return;
        }
        if (!m_spilled) {
            m_more.assign(m_buf, m_len);
            m_spilled = true;
        }
        m_more.append(text);
    }
    void addNumber(size_t value)
    {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
    }
    const char* data() const { return m_spilled ? m_more.data() : m_buf; }
    size_t size() const { return m_spilled ? m_more.size() : m_len; }

private:
    char m_buf[512];
    size_t m_len = 0;
    bool m_spilled = false;
    std::string m_more;
};

} // namespace

int CHttpHelper::getReply(int status, bool keepAlive, int bodyLen, const char* contentType, const char* extraHeads,
                          const void* body, Corsa::CMediaFrame& out)
{
    const char* text = httpStatusText(status);
    if (!text) {
        FLUMEN_LOG(logError, "[%p], get reply failed, status code:%d\n", this, status);
        return -1;
    }
    const size_t n = bodyLen > 0 ? static_cast<size_t>(bodyLen) : 0;
    HeadText head;
    head.add("HTTP/1.1 ");
    head.add(text);
    head.add("\r\n");
    if (contentType) {
        head.add("Content-Type: ");
        head.add(contentType);
        head.add("\r\n");
    }
    // An error reply carries no body but the one given: without a length a
    // client waits for the connection's close to know it has all of it.
    if (n > 0 || status >= httpStatusBadRequest) {
        head.add("Content-Length: ");
        head.addNumber(n);
        head.add("\r\n");
    }
    if (extraHeads && *extraHeads)
        head.add(extraHeads);
    head.add(m_impl->extraHead);
    if (status != httpStatusSwitchingProtocols)
        head.add(keepAlive ? "Connection: keep-alive\r\nCache-Control: no-cache\r\n"
                           : "Connection: close\r\nCache-Control: no-cache\r\n");
    if (n > 0) {
        head.add("Content-Range: bytes 0-");
        head.addNumber(n - 1);
        head.add("/");
        head.addNumber(n);
        head.add("\r\n");
    }
    head.add("\r\n");
    const size_t total = head.size() + (body && n > 0 ? n : 0);
    Corsa::CMediaFrame frame(total + 1);
    if (!frame.valid() || frame.capacity() < total + 1) {
        FLUMEN_LOG(logError, "[%p], rsp malloc fail \n", this);
        return -1;
    }
    frame.append(head.data(), head.size());
    if (body && n > 0)
        frame.append(body, n);
    frame.getBuffer()[total] = 0;
    out = frame;
    return 0;
}

int CHttpHelper::getContentFromUrl(const std::string& url, std::string& content)
{
    const char* scheme = url.find("http://") != std::string::npos    ? "http://"
                         : url.find("https://") != std::string::npos ? "https://"
                                                                     : nullptr;
    Tessel::CStrParser scanner(url.c_str(), static_cast<int>(url.size()));
    // A URL with neither scheme is refused rather than read from its first '/'.
    if (!scheme || scanner.LocateString(scheme) < 0) {
        FLUMEN_LOG(logError, "[%p], illegal http format,url: %s!\n", this, redactUrlForLog(url).c_str());
        return -1;
    }
    scanner.ConsumeLength(static_cast<int>(std::strlen(scheme)));
    if (scanner.ConsumeUntil('/') == 1)
        content.assign(scanner.GetString(), static_cast<size_t>(scanner.GetStringLen()));
    return 0;
}

std::string CHttpHelper::getMethodName(int method)
{
    if (method < 0 || method >= static_cast<int>(std::size(methodNames)))
        return {};
    return methodNames[method];
}

} // namespace Ostrel::Flumen
