/*
 * Implements the parts of URL parsing that do not depend on the dialect: matching the path against
 * a prefix table, reading numeric query values and building the source identifier. A derived
 * grammar supplies the prefix table and key names through the constructor and implements getTime,
 * to which getStartTime and getEndTime pass their key. The number readers share readSigned and
 * leave the output untouched on failure.
 */
#include "Http/Protocol/UrlGrammarBase.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cctype>
#include <climits>

namespace Ostrel::Flumen {

namespace {

// Digits after optional blanks and sign; false when there are none or the
// number leaves the range [-limit - 1, limit].
bool readSigned(const std::string& text, long long limit, bool allowSign, long long& out)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // Without allowSign a minus is refused, yet a plus is still accepted.
        if (!allowSign && text[i] == '-')
            return false;
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // One more than limit is let through for the most negative value: -2147483648 has a
        // magnitude of INT_MAX + 1. The final range check then rejects the same digits without a
        // minus. Stopping here also keeps a long run of digits from overflowing value.
        if (value > limit + 1)
            return false;
        ++i;
    }
    if (i == digits)
        return false;
    if (negative)
        value = -value;
    if (value > limit || value < -limit - 1)
        return false;
    out = value;
    return true;
}

// The pointer leads into the map and holds while that entry exists; null means the key is absent.
const std::string* findKey(const HttpUrlKeyMap& keys, const char* key)
{
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
}

} // namespace

bool readStreamInt(const std::string& text, int& value)
{
    long long v = 0;
    if (!readSigned(text, INT_MAX, true, v))
        return false;
    value = static_cast<int>(v);
    return true;
}

bool readStreamUnsigned(const std::string& text, unsigned int& value)
{
    long long v = 0;
    if (!readSigned(text, UINT_MAX, false, v) || v < 0)
        return false;
    value = static_cast<unsigned int>(v);
    return true;
}

int leadingInt(const std::string& text)
{
    int value = 0;
    // A number too large for int also gives 0, so callers cannot tell it from a written 0.
    return readStreamInt(text, value) ? value : 0;
}

// The table and the key names are kept as pointers, so they must outlive the grammar.
CUrlGrammarBase::CUrlGrammarBase(const PathKind* kinds, int kindCount, const Keys& keys)
    : m_kinds(kinds), m_kindCount(kindCount), m_keys(keys)
{
}

int CUrlGrammarBase::matchPathKind(const std::string& url, int& urlType, size_t& prefixLength)
{
    if (url.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    // The first match wins, so a prefix that begins another one must stand after the longer one in
    // the table. A url shorter than the prefix simply compares unequal.
    for (int i = 0; i < m_kindCount; ++i) {
        const std::string prefix = m_kinds[i].prefix;
        if (url.compare(0, prefix.size(), prefix) == 0) {
            urlType = m_kinds[i].urlType;
            prefixLength = prefix.size();
            return 0;
        }
    }
    FLUMEN_LOG(logError, "[%p], invalid uri:%s. \n", this, redactUrlForLog(url).c_str());
    return -1;
}

int CUrlGrammarBase::getChannel(const HttpUrlKeyMap& keys, int& channel)
{
    const std::string* value = findKey(keys, m_keys.channel);
    if (!value)
        return -1;
    // The presence of the key decides the result: text that is not a number leaves channel as the
    // caller set it and still returns 0.
    readStreamInt(*value, channel);
    return 0;
}

int CUrlGrammarBase::getSubtype(const HttpUrlKeyMap& keys, int& subtype)
{
    const std::string* value = findKey(keys, m_keys.subtype);
    if (!value)
        return -1;
    readStreamInt(*value, subtype);
    return 0;
}

int CUrlGrammarBase::getStartTime(Fundus::CTime& time, HttpUrlKeyMap& keys) { return getTime(m_keys.start, time, keys); }

int CUrlGrammarBase::getEndTime(Fundus::CTime& time, HttpUrlKeyMap& keys) { return getTime(m_keys.end, time, keys); }

// Joins the keys in a fixed order, so the order of the query does not change the identifier:
// channel 1, subtype 0 and level 2 give "channel=1&subtype=0&level=2". The playback type, file
// path and urlType in info must be filled in before the call.
int CUrlGrammarBase::getSourceId(const HttpUrlKeyMap& keys, HttpUrlInfo& info)
{
    std::string id;
    if (const std::string* v = findKey(keys, m_keys.channel))
        id += "channel=" + *v;
    if (const std::string* v = findKey(keys, m_keys.subtype))
        id += "&subtype=" + *v;
    if (const std::string* v = findKey(keys, "level")) {
        int level = 0;
        // A level below 1 or one that is not a number is left out, giving the same identifier as a
        // URL without level.
        if (readStreamInt(*v, level) && level >= 1)
            id += "&level=" + *v;
    }
    if (info.vod.playbackType == HttpPlaybackType::byTime) {
        if (const std::string* v = findKey(keys, m_keys.start))
            id += "&starttime=" + *v;
        if (const std::string* v = findKey(keys, m_keys.end))
            id += "&endtime=" + *v;
    } else if (info.vod.playbackType == HttpPlaybackType::byFile) {
        // Assignment, not appending: for playback by file the path replaces the channel, subtype
        // and level gathered so far.
        id = info.vod.filePath;
        if (const std::string* v = findKey(keys, "crossfile"))
            id += "&crossfile=" + *v;
    }
    if (info.urlType == HttpUrlType::download)
        id += "&download=true";
    if (const std::string* v = findKey(keys, "encrypt"))
        id += "&encrypt=" + *v;
    info.sourceId = id;
    return 0;
}

} // namespace Ostrel::Flumen
