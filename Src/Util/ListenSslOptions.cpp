/*
 * Turns members of the TLS settings into plain numbers, falling back to a default when a member is
 * absent or of the wrong type, so a bad setting does not stop a listener from opening.
 */
#include "Util/ListenSslOptions.h"

#include "Rtsp/RtspDefs.h"
#include "Util/JsonMember.h"

namespace Ostrel::Flumen {

namespace {

constexpr int defaultHandshakeTimeoutSec = 10;

// Maps ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

int sslHandshakeTimeoutMs(const Json::Value& ssl)
{
    int seconds = defaultHandshakeTimeoutSec;
    const Json::Value* value = jsonMember(ssl, "RequestTimeOut");
    if (value && value->isInt()) {
        int given = value->asInt();
        // 60 gives 60000 ms; 0 and 61 are out of range and give the default 10000, not the nearest
        // limit.
        if (given >= 1 && given <= 60)
            seconds = given;
    }
    return seconds * 1000;
}

int sslSessionReuse(const Json::Value& ssl)
{
    const Json::Value* value = jsonMember(ssl, "SessionReuse");
    return value && value->isInt() ? value->asInt() : 0;
}

int sslProtocolBanMask(const std::string& words)
{
    int mask = 0;
    size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && isSpace(words[at]))
            ++at;
        size_t end = at;
        while (end < words.size() && !isSpace(words[end]))
            ++end;
        // Trailing white space leaves end equal to at, and no empty word is looked up. For "a b"
        // the words span 0 to 1 and 2 to 3.
        if (end > at) {
            std::string word = words.substr(at, end - at);
            for (const NameBitPair& entry : TlsProtocolBits)
                if (equalNoCase(word, entry.name))
                    mask |= entry.bit;
        }
        at = end;
    }
    return mask;
}

} // namespace Ostrel::Flumen
