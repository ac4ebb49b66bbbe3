#include "Util/ListenSslOptions.h"

#include "Util/JsonMember.h"

namespace Ostrel::Flumen {

namespace {

struct ProtocolBit {
    const char* name;
    int bit;
};

constexpr ProtocolBit protocolBits[] = {
    {"SSLv2", 1}, {"SSLv3", 2}, {"TLSv1", 4}, {"TLSv1.1", 8}, {"TLSv1.2", 16}, {"TLSv1.3", 32},
};

constexpr int defaultHandshakeTimeoutSec = 10;

bool equalNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

int sslHandshakeTimeoutMs(const Json::Value& ssl)
{
    int seconds = defaultHandshakeTimeoutSec;
    const Json::Value* value = jsonMember(ssl, "RequestTimeOut");
    if (value && value->isInt()) {
        int given = value->asInt();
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
        if (end > at) {
            std::string word = words.substr(at, end - at);
            for (const ProtocolBit& entry : protocolBits)
                if (equalNoCase(word, entry.name))
                    mask |= entry.bit;
        }
        at = end;
    }
    return mask;
}

} // namespace Ostrel::Flumen
