#pragma once

#include "Http/Protocol/IHttpUrlParser.h"

namespace Ostrel::Flumen {

// What the two URL dialects share: the path-prefix table, the channel and
// subtype keys, the time keys and the normalised source identifier.
class CUrlGrammarBase : public IHttpUrlParser {
public:
    struct PathKind {
        const char* prefix;
        int urlType;
    };
    struct Keys {
        const char* channel;
        const char* subtype;
        const char* start;
        const char* end;
    };

    int getSourceId(const HttpUrlKeyMap& keys, HttpUrlInfo& info) override;
    int getChannel(const HttpUrlKeyMap& keys, int& channel) override;
    int getSubtype(const HttpUrlKeyMap& keys, int& subtype) override;
    int getStartTime(Fundus::CTime& time, HttpUrlKeyMap& keys) override;
    int getEndTime(Fundus::CTime& time, HttpUrlKeyMap& keys) override;

protected:
    CUrlGrammarBase(const PathKind* kinds, int kindCount, const Keys& keys);
    // The path kind whose prefix starts url, with its prefix length; -1
    // (logged) when none does.
    int matchPathKind(const std::string& url, int& urlType, size_t& prefixLength);

    const PathKind* m_kinds;
    int m_kindCount;
    Keys m_keys;
};

// Reads a decimal integer the way a formatted stream extraction does:
// leading white space, an optional sign, digits up to the first other
// character. False (value untouched) when no number begins the text or it
// does not fit.
bool readStreamInt(const std::string& text, int& value);
bool readStreamUnsigned(const std::string& text, unsigned int& value);
// The leading decimal digits of a date field (blanks and a sign allowed),
// 0 when there are none.
int leadingInt(const std::string& text);

} // namespace Ostrel::Flumen
