/*
 * Turns a configured list of web origins into the CORS header lines of replies and preflight
 * answers. parse brings each entry into one canonical form and replaces the caller's policy only
 * when the whole text is accepted. keepReplyLines then writes the reply texts in advance, and
 * replyLines picks one by the position of the matching origin in m_named. Any change to m_any or
 * m_named must therefore be followed by keepReplyLines. Preflight answers are written on each call
 * because the method list comes from the caller.
 */
#include "Http/Protocol/Cors.h"

#include <cctype>

namespace Ostrel::Flumen {

namespace {

// What a page may send besides the simple headers; the older signalling
// list is kept whole, pages already send those.
constexpr std::string_view allowHeaders =
    "Access-Control-Allow-Headers: Authorization, Range, Content-Type, Cache-Control, X-Requested-With, "
    "X-Proxy-Authorization, Origin, Referer, Accept-Encoding\r\n";
// What a page may read of a reply: the login challenge and the lengths.
constexpr std::string_view exposeHeaders =
    "Access-Control-Expose-Headers: WWW-Authenticate, Content-Length, Content-Range, Server\r\n";
// In seconds: a browser may reuse a preflight answer for up to ten minutes.
constexpr std::string_view maxAge = "Access-Control-Max-Age: 600\r\n";
constexpr std::string_view varyOrigin = "Vary: Origin\r\n";

// The cast matters here and below: the cctype functions are undefined for negative char values.
bool hostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool ipv6Char(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The schemes a page's origin has, and the port a browser leaves out of it.
struct WebScheme {
    std::string_view name;
    unsigned long defaultPort;
};
constexpr WebScheme webSchemes[] = {{"http", 80}, {"https", 443}};
constexpr unsigned long maxPort = 65535;

// The canonical form of one configured origin (lower case, the scheme's
// default port left out, as browsers send it), or empty when it is none.
std::string canonicalOrigin(std::string_view entry)
{
    // v and the views cut from it point into e, so e has to stay alive and unchanged to the end.
    std::string e = lower(entry);
    std::string_view v(e);
    const WebScheme* scheme = nullptr;
    for (const WebScheme& s : webSchemes)
        if (v.substr(0, s.name.size()) == s.name && v.substr(s.name.size(), 3) == "://") scheme = &s;
    if (!scheme) return std::string();
    std::string_view rest = v.substr(scheme->name.size() + 3);
    size_t hostEnd = 0;
    if (!rest.empty() && rest[0] == '[') {
        hostEnd = rest.find(']');
        // A closing bracket at position 1 means "[]", an address without content.
        if (hostEnd == std::string_view::npos || hostEnd < 2) return std::string();
        for (size_t i = 1; i < hostEnd; ++i)
            if (!ipv6Char(rest[i])) return std::string();
        ++hostEnd;
    } else {
        while (hostEnd < rest.size() && hostChar(rest[hostEnd]))
            ++hostEnd;
        if (hostEnd == 0) return std::string();
    }
    const std::string base = std::string(scheme->name) + "://" + std::string(rest.substr(0, hostEnd));
    std::string_view tail = rest.substr(hostEnd);
    if (tail.empty()) return base;
    if (tail[0] != ':' || tail.size() < 2 || tail.size() > 6) return std::string();
    unsigned long port = 0;
    for (char c : tail.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::string();
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > maxPort) return std::string();
    if (port == scheme->defaultPort) return base;
    return base + ':' + std::to_string(port);
}

bool separator(char c)
{
    return c == ',' || c == ' ' || c == '\t';
}

} // namespace

// m_any starts as true, so the kept text is the "*" answer from the beginning.
CCorsPolicy::CCorsPolicy() { keepReplyLines(); }

int CCorsPolicy::parse(std::string_view text, CCorsPolicy& out)
{
    if (text.size() > maxText) return CorsSettingError::tooLong;
    CCorsPolicy p;
    // Only a "*" entry sets this again, so an empty text allows no page.
    p.m_any = false;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i]))
            ++i;
        size_t end = i;
        while (end < text.size() && !separator(text[end]))
            ++end;
        // Reached when only separators were left. Runs of them elsewhere never yield an empty
        // entry.
        if (end == i) break;
        std::string_view entry = text.substr(i, end - i);
        i = end;
        if (entry == "*") {
            p.m_any = true;
            continue;
        }
        if (entry.size() > maxOrigin) return CorsSettingError::tooLong;
        std::string origin = canonicalOrigin(entry);
        if (origin.empty()) return CorsSettingError::notAnOrigin;
        // The 33rd named origin is refused. Repeated origins count each time, "*" doesn't count.
        if (p.m_named.size() >= maxEntries) return CorsSettingError::tooMany;
        p.m_named.push_back(std::move(origin));
    }
    // Written before the move, so out never holds a list without its matching texts.
    p.keepReplyLines();
    out = std::move(p);
    return CorsSettingError::ok;
}

// Compares without regard to case and without allocating; only the request's side is lowered, as
// m_named is already lower case. The pointer leads into m_named, which replyLines relies on for
// its index.
const std::string* CCorsPolicy::namedMatch(std::string_view origin) const
{
    if (origin.empty() || origin.size() > maxOrigin) return nullptr;
    for (const std::string& named : m_named) {
        if (named.size() != origin.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < named.size(); ++i)
            same = named[i] == std::tolower(static_cast<unsigned char>(origin[i]));
        if (same) return &named;
    }
    return nullptr;
}

// Appends to out and leaves it unchanged when it returns false. Named origins are tried first, so
// they get credentials even if "*" is configured too; browsers don't accept credentials with "*".
bool CCorsPolicy::allowLines(std::string_view origin, std::string& out) const
{
    // The echo is the configured text, never the request's bytes.
    if (const std::string* named = namedMatch(origin)) {
        out += "Access-Control-Allow-Origin: ";
        out += *named;
        out += "\r\nAccess-Control-Allow-Credentials: true\r\n";
        return true;
    }
    if (!m_any) return false;
    out += "Access-Control-Allow-Origin: *\r\n";
    return true;
}

// Entry i of m_namedReply belongs to entry i of m_named.
void CCorsPolicy::keepReplyLines()
{
    // An origin that is none of the named ones stands for every such origin.
    m_otherReply = writeReplyLines(std::string_view());
    m_namedReply.clear();
    for (const std::string& named : m_named)
        m_namedReply.push_back(writeReplyLines(named));
}

std::string_view CCorsPolicy::replyLines(std::string_view origin) const
{
    if (const std::string* named = namedMatch(origin)) return m_namedReply[static_cast<size_t>(named - m_named.data())];
    return m_otherReply;
}

std::string CCorsPolicy::replyHeaders(std::string_view origin) const { return std::string(replyLines(origin)); }

std::string CCorsPolicy::writeReplyLines(std::string_view origin) const
{
    std::string out;
    if (allowLines(origin, out)) out += exposeHeaders;
    // A cache must not hand one page's answer to another.
    if (!m_named.empty()) out += varyOrigin;
    return out;
}

std::string CCorsPolicy::preflightHeaders(std::string_view origin, std::string_view methods) const
{
    std::string out;
    if (allowLines(origin, out)) {
        out += "Access-Control-Allow-Methods: ";
        out += methods;
        out += "\r\n";
        out += allowHeaders;
        out += exposeHeaders;
        out += maxAge;
    }
    // Outside the condition on purpose: a refusal also depends on the origin once names are
    // configured.
    if (!m_named.empty()) out += varyOrigin;
    return out;
}

} // namespace Ostrel::Flumen
