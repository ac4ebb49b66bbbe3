/*
 * Rewrites text before it is logged: credentials and keys give way to a mark, and control
 * characters are written out as visible text. redactForLog splits the text into lines, passes each
 * through maskLine, escapes the result and limits its length; the URL entry point and, for
 * ordinary headers, the header one go through it with line breaks escaped. maskLine first tries
 * the masks that settle a whole line, then runs those that search inside it, each editing the line
 * in place. The only shared state is the list of extra key names, which is replaced as a whole
 * under a mutex while readers keep the list they took.
 */
#include "Util/LogRedact.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7f can have.
char lowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerChar(x) == lowerChar(y); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t findNoCase(std::string_view text, std::string_view part, size_t from)
{
    // A start beyond the end would form an invalid iterator, so it counts as not found.
    if (from > text.size())
        return std::string_view::npos;
    auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), part.begin(), part.end(),
                          [](char a, char b) { return lowerChar(a) == lowerChar(b); });
    return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
}

std::mutex& extraKeysLock()
{
    static std::mutex lock;
    return lock;
}

// Touch the slot only with extraKeysLock held. It is built on first use and starts with an empty
// list, so readers never meet a null pointer.
std::shared_ptr<const std::vector<std::string>>& extraKeysSlot()
{
    static std::shared_ptr<const std::vector<std::string>> keys = std::make_shared<std::vector<std::string>>();
    return keys;
}

// Only the pointer is copied under the lock. The caller then reads its list without locking, and
// the list stays alive even if setLogSecretQueryKeys replaces it meanwhile.
std::shared_ptr<const std::vector<std::string>> extraKeys()
{
    std::lock_guard<std::mutex> guard(extraKeysLock());
    return extraKeysSlot();
}

// Query and JSON keys whose values open a stream or a session.
bool isSecretKey(std::string_view key, const std::vector<std::string>& extra)
{
    static constexpr std::string_view exact[] = {
        "token",  "authbasic", "auth", "authorization", "password",   "passwd",     "pwd",
        "pass",   "secret",    "key",  "sign",          "signature",  "encryptkey", "sessionkey",
        "cookie", "sessioncookie",
    };
    for (std::string_view name : exact) {
        if (equalNoCase(key, name))
            return true;
    }
    for (const std::string& name : extra) {
        if (equalNoCase(key, name))
            return true;
    }
    // These three also match as endings, so "accessToken" and "db_password" are secret. The short
    // names above match only as a whole: "key" is secret, "monkey" is not.
    return endsWithNoCase(key, "token") || endsWithNoCase(key, "password") || endsWithNoCase(key, "secret");
}

// Headers whose values are credentials, challenges, cookies or keys.
bool isSecretHeader(std::string_view name, const LogRedactOptions& options)
{
    static constexpr std::string_view names[] = {
        "Authorization", "Proxy-Authorization", "WWW-Authenticate", "Proxy-Authenticate", "X-Authorization",
        "EncKey",        "Cookie",              "Set-Cookie",       "x-sessioncookie",    "KeyMgmt",
    };
    for (std::string_view header : names) {
        if (equalNoCase(name, header))
            return true;
    }
    for (const std::string& header : options.extraSecretHeaders) {
        if (equalNoCase(name, header))
            return true;
    }
    return false;
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

bool isKeyChar(char c) { return isTokenChar(c); }

// '=', '+' and '/' are left out on purpose of the match: base64 text such as "ab+/cd==" counts as
// one value and is masked to its end.
bool endsValue(char c)
{
    return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == ',' || c == '\r' || c == '\n';
}

// Unlike endsValue, this lets '&', ';' and ',' pass, since they may stand in a password: in
// "://u:a;b@host" the user info runs up to the '@'.
bool endsAuthority(char c)
{
    return c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '\r' || c == '\n';
}

// "Name: value" with a secret name: the name stays, the value goes.
bool maskSecretHeader(std::string& line, const LogRedactOptions& options)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    // Blanks before the colon are not part of the name, so "Cookie : a=b" is still recognised.
    size_t nameEnd = colon;
    while (nameEnd > 0 && (line[nameEnd - 1] == ' ' || line[nameEnd - 1] == '\t'))
        --nameEnd;
    std::string_view name(line.data(), nameEnd);
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar) || !isSecretHeader(name, options))
        return false;
    line.resize(colon + 1);
    line += ' ';
    line += logRedactMark;
    return true;
}

// SDP key lines: the SDES line keeps its tag and suite (its "inline:" key
// goes below), a MIKEY line its protocol name, an encryption-key line
// ("k=") nothing.
bool maskSdpKeyLine(std::string& line)
{
    // A bare "k=" carries no key and stays as it is.
    if (line.size() > 2 && line[0] == 'k' && line[1] == '=') {
        line.resize(2);
        line += logRedactMark;
        return true;
    }
    // The ICE password keys a session's connectivity checks.
    static constexpr std::string_view icePwd = "a=ice-pwd:";
    if (startsWithNoCase(line, icePwd)) {
        line.resize(icePwd.size());
        line += logRedactMark;
        return true;
    }
    static constexpr std::string_view keyMgmt = "a=key-mgmt:";
    if (startsWithNoCase(line, keyMgmt)) {
        size_t space = line.find(' ', keyMgmt.size());
        // "a=key-mgmt:mikey ABC" keeps everything up to and including the space. Without a space
        // the protocol name cannot be told from the key, so all after the colon goes.
        line.resize(space == std::string::npos ? keyMgmt.size() : space + 1);
        line += logRedactMark;
        return true;
    }
    return false;
}

// Every "inline:" key (SDES lines, Transport and KeyMgmt texts).
void maskInlineKeys(std::string& line)
{
    static constexpr std::string_view mark = "inline:";
    size_t at = findNoCase(line, mark, 0);
    while (at != std::string::npos) {
        size_t valueStart = at + mark.size();
        size_t valueEnd = valueStart;
        while (valueEnd < line.size() && !endsValue(line[valueEnd]))
            ++valueEnd;
        if (valueEnd > valueStart)
            line.replace(valueStart, valueEnd - valueStart, logRedactMark);
        // The search resumes behind the inserted mark, whose length may differ from that of the
        // old value. After an empty value it resumes right behind "inline:", so the loop always
        // moves forward.
        at = findNoCase(line, mark, valueStart + (valueEnd > valueStart ? logRedactMark.size() : 0));
    }
}

// User info of every URL in the line; the authority is taken to run up to
// the query, so that a password holding a '/' is masked too.
void maskUserInfo(std::string& line)
{
    size_t scheme = line.find("://");
    while (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = start;
        while (end < line.size() && !endsAuthority(line[end]))
            ++end;
        // The last '@' before the end is taken, so "://u:p@ss@host" loses "u:p@ss" and keeps
        // "host". The price is that an '@' in a path counts too: "://host/a@b" keeps only "b"
        // behind the mark.
        size_t at = line.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            line.replace(start, at - start, logRedactMark);
            end = start + logRedactMark.size() + 1;
        }
        scheme = line.find("://", end);
    }
}

// key=value pairs of URLs and parameter lists.
void maskSecretPairs(std::string& line, const std::vector<std::string>& extra)
{
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        size_t eq = line.find('=', i);
        if (eq == std::string::npos) {
            out.append(line, i, std::string::npos);
            break;
        }
        // The key is read backwards from the '=', but never past i, so text already copied or
        // masked is not taken for part of a key.
        size_t keyStart = eq;
        while (keyStart > i && isKeyChar(line[keyStart - 1]))
            --keyStart;
        std::string_view key(line.data() + keyStart, eq - keyStart);
        out.append(line, i, eq + 1 - i);
        size_t valueEnd = eq + 1;
        while (valueEnd < line.size() && !endsValue(line[valueEnd]))
            ++valueEnd;
        if (!key.empty() && isSecretKey(key, extra)) {
            if (valueEnd > eq + 1)
                out += logRedactMark;
            i = valueEnd;
        } else {
            // Only the '=' is stepped over, not the value, so pairs nested in a value are found
            // too: in "url=/a?token=x" the key "url" is ordinary and the next round masks "x".
            i = eq + 1;
        }
    }
    line.swap(out);
}

// "key": "value" members of JSON texts (session dumps, host answers).
void maskSecretJsonMembers(std::string& line, const std::vector<std::string>& extra)
{
    size_t open = line.find('"');
    while (open != std::string::npos) {
        size_t close = line.find('"', open + 1);
        if (close == std::string::npos)
            return;
        std::string_view key(line.data() + open + 1, close - open - 1);
        size_t p = close + 1;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p < line.size() && line[p] == ':' && isSecretKey(key, extra)) {
            ++p;
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
                ++p;
            if (p < line.size() && line[p] == '"') {
                size_t valueEnd = p + 1;
                // A backslash skips the character after it, so an escaped quote does not end the
                // value. A backslash at the very end steps one past the text, which the std::min
                // below corrects.
                while (valueEnd < line.size() && line[valueEnd] != '"')
                    valueEnd += line[valueEnd] == '\\' ? 2 : 1;
                valueEnd = std::min(valueEnd, line.size());
                line.replace(p + 1, valueEnd - p - 1, logRedactMark);
                // close now points at the value's closing quote in its new place, so the search
                // for the next key starts behind it.
                close = p + 1 + logRedactMark.size();
            }
        }
        open = line.find('"', close + 1);
    }
}

void maskInlineAuthorization(std::string& line)
{
    size_t at = findNoCase(line, "authorization:", 0);
    if (at == std::string::npos)
        return;
    // 14 is the length of "authorization:". All text behind it goes, because the end of the
    // credentials cannot be told from what follows.
    line.resize(at + 14);
    line += ' ';
    line += logRedactMark;
}

void maskLine(std::string& line, const LogRedactOptions& options, const std::vector<std::string>& extraKeys)
{
    // These two replace all that is secret in their lines, so the finer masks are not needed after
    // them.
    if (maskSecretHeader(line, options) || maskSdpKeyLine(line))
        return;
    if (options.maskInlineAuthorization)
        maskInlineAuthorization(line);
    // User info goes before the key=value pairs: with "://u:pwd=x@host/a" the pair mask would take
    // "x@host/a" as the value and lose the host.
    maskUserInfo(line);
    maskInlineKeys(line);
    maskSecretPairs(line, extraKeys);
    maskSecretJsonMembers(line, extraKeys);
}

void appendEscaped(std::string& out, unsigned char c)
{
    if (c == '\r') {
        out += "\\r";
    } else if (c == '\n') {
        out += "\\n";
    } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    }
}

void appendPrintable(std::string& out, std::string_view text)
{
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. Tab passes too; other
        // control characters, such as 0x1b, come out as "\x1b".
        if (c == '\t' || (c >= 0x20 && c != 0x7f))
            out += ch;
        else
            appendEscaped(out, c);
    }
}

} // namespace

std::string redactForLog(std::string_view text, const LogRedactOptions& options)
{
    // One snapshot serves the whole call, so all lines are judged by the same key list.
    std::shared_ptr<const std::vector<std::string>> keys = extraKeys();
    std::string out;
    out.reserve(std::min(text.size(), options.maxLength) + 16);
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t contentEnd = lf == std::string_view::npos ? text.size() : lf;
        std::string_view lineEnd;
        if (lf != std::string_view::npos) {
            // The contentEnd > start test keeps a text that begins with a line feed from being
            // read before its first character.
            bool crlf = contentEnd > start && text[contentEnd - 1] == '\r';
            if (crlf)
                --contentEnd;
            lineEnd = text.substr(contentEnd, lf + 1 - contentEnd);
        }
        std::string line(text.substr(start, contentEnd - start));
        maskLine(line, options, *keys);
        // Continuation lines start with a tab, so a line inside the logged text cannot pass for a
        // log entry of its own. "a\nb" becomes "a", a line break, a tab and "b".
        if (start > 0 && options.keepLineBreaks)
            out += '\t';
        appendPrintable(out, line);
        if (options.keepLineBreaks)
            out += lineEnd;
        else
            appendPrintable(out, lineEnd);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        // Later lines could only be cut off again, so they are not masked at all.
        if (out.size() > options.maxLength)
            break;
    }
    // The cut comes after masking, so it can shorten a mark but not uncover part of a value. The
    // three dots come on top: with maxLength 100 the result has at most 103 characters.
    if (out.size() > options.maxLength) {
        out.resize(options.maxLength);
        // A cut line end would leave the mark on a line of its own.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        out += "...";
    }
    return out;
}

std::string redactUrlForLog(std::string_view url)
{
    LogRedactOptions oneLine;
    oneLine.keepLineBreaks = false;
    return redactForLog(url, oneLine);
}

std::string redactHeaderValueForLog(std::string_view name, std::string_view value)
{
    LogRedactOptions oneLine;
    oneLine.keepLineBreaks = false;
    // An empty secret value stays empty, so the log still shows that the header came without one.
    // The name is tested against the default options, as this function takes none from its caller.
    if (isSecretHeader(name, oneLine))
        return value.empty() ? std::string() : std::string(logRedactMark);
    return redactForLog(value, oneLine);
}

// Writes the bytes as they are, in hex; maxBytes alone bounds how much of them appears. The bytes
// 0a ff with maxBytes 1 give "0a...", and null data gives an empty string.
std::string redactBytesForLog(const void* data, std::size_t length, std::size_t maxBytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    if (!data)
        return out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t shown = std::min(length, maxBytes);
    // Two digits and a blank for each byte, plus three for the dots.
    out.reserve(shown * 3 + 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    if (shown < length)
        out += "...";
    return out;
}

// Replaces the earlier list and does not add to it. The copy is made before the lock is taken, so
// readers wait only for the pointer swap, and calls already running finish with the old list.
void setLogSecretQueryKeys(const std::vector<std::string>& keys)
{
    auto copy = std::make_shared<const std::vector<std::string>>(keys);
    std::lock_guard<std::mutex> guard(extraKeysLock());
    extraKeysSlot() = std::move(copy);
}

} // namespace Ostrel::Flumen
