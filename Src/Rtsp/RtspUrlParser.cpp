#include "Rtsp/RtspUrlParser.h"

#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspParserText.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"
#include "Util/SafeFileName.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

using Tessel::CStrParser;

namespace {

struct ExpandKey {
    const char* key;
    const char* failure;
};

// The private pairs, taken out of the content in this order; ExpandKeyIndex
// names the rows.
enum ExpandKeyIndex : int {
    keyProto, keyUnicast, keySsm, keyAuthBasic, keyOxPacket, keyLoginType, keyTls, keyPackType,
    keySrtpMode, keyDecDescri, keyTraceInfo, keySpeed, keyScale, keyExtSourceInfo, keyWithAudio,
};
const ExpandKey expandKeys[] = {
    {"proto=", "remove proto info failed!"},
    {"unicast=", "remove unicast info failed!"},
    {"ssm=", "remove ssm info failed!"},
    {"authbasic=", "remove authbasic info failed!"},
    {"oxpacket=", "remove packet info failed!"},
    {"logintype=", "remove logintype info failed!"},
    {"tls=", "remove tls info failed!"},
    {"packtype=", "remove packtype info failed!"},
    {"srtpmode=", "remove srtpmode info failed!"},
    {"decDescri=", "remove decdescri info failed "},
    {"traceinfo=", "remove trace info failed!"},
    {"speed=", "remove speed info failed!"},
    {"scale=", "remove scale info failed!"},
    {"extsourceinfo=", "remove extsourceinfo info failed!"},
    {"withaudio=", "remove withaudio info failed!"},
};

struct NamedValue {
    const char* text;
    int value;
};

const NamedValue subtypeNames[] = {
    {"main", StreamSubtype::main},         {"extra1", StreamSubtype::extra1}, {"extra2", StreamSubtype::extra2},
    {"extra3", StreamSubtype::extra3},     {"snapshot", StreamSubtype::snapshot}, {"talkback", StreamSubtype::talkback},
    {"tapein", StreamSubtype::tapein},     {"extra4", StreamSubtype::extra4}, {"lidar", StreamSubtype::lidar},
};

const char* urlTypeName(int type)
{
    switch (type) {
    case CRtspUrlParser::urlLive: return "Live";
    case CRtspUrlParser::urlVod: return "Vod";
    default: return "Unknown";
    }
}

// Offset of text from the key on (case ignored when asked), -1 when absent;
// "notFirst" refuses a match at the very start of the content.
int findFrom(const char* work, int keyOffset, const char* text, bool ignoreCase, bool notFirst = false)
{
    CStrParser scanner(work);
    scanner.LocateOffset(keyOffset);
    int at = ignoreCase ? scanner.LocateStringCase(text) : scanner.LocateString(text);
    if (at < 0 || (notFirst && at == 0))
        return -1;
    return at;
}

} // namespace

CRtspUrlParser::CRtspUrlParser()
    : m_url{}, m_content{}, m_fileName{}, m_parsed(false), m_protoType(protoNone), m_multicast(false), m_ssm(false),
      m_liveReuse(true), m_speed(0.0), m_scale(0.0), m_withAudio(true)
{
}

bool CRtspUrlParser::getContentFromUrl(const std::string& url, std::string& content)
{
    if (url.empty()) {
        FLUMEN_LOG(logError, "[%p], parseUrl, invalid param!\n", this);
        return false;
    }
    CStrParser scanner(url.c_str(), static_cast<int>(url.size()));
    const char* prefix = "rtsp://";
    int at = scanner.LocateStringCase(prefix);
    if (at < 0) {
        prefix = "rtsps://";
        at = scanner.LocateStringCase(prefix);
    }
    if (at < 0) {
        FLUMEN_LOG(logError, "[%p], illegal rtsp format!\n", this);
        FLUMEN_LOG(logDebug, "[%p], illegal rtsp format!url:%s\n", this, redactUrlForLog(url).c_str());
        return false;
    }
    scanner.ConsumeLength(static_cast<int>(std::strlen(prefix)));
    if (scanner.ConsumeUntil('/') <= 0) {
        if (scanner.GetStringLen() > 0) {
            FLUMEN_LOG(logInfo, "[%p], strparser expect slash(/) is not found!\n", this);
            return false;
        }
        content.clear();
        return true;
    }
    scanner.ConsumeLength(1);
    content.assign(scanner.GetString(), static_cast<size_t>(scanner.GetStringLen()));
    return true;
}

bool CRtspUrlParser::parseUrl(const std::string& url)
{
    std::string content;
    if (!getContentFromUrl(url, content)) {
        FLUMEN_LOG(logError, "[%p], get content from url failed!\n", this);
        return false;
    }
    parseContent(content);
    m_parsed = true;
    return true;
}

bool CRtspUrlParser::parseContent(const std::string& content)
{
    if (content.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return false;
    }
    RtspText::copyText(m_url, sizeof(m_url), content.c_str());
    checkLiveReuse();
    remove_expand_info();
    CStrParser scanner(m_content);
    if (parser_url_type(scanner) != 0) {
        FLUMEN_LOG(logDebug, "[%p], parser url type failed!\n", this);
        return false;
    }
    scanner.ResetAll();
    if (parser_key_info(scanner) != 0) {
        FLUMEN_LOG(logWarn, "[%p], parser key info failed!\n", this);
        return false;
    }
    m_parsed = true;
    return true;
}

void CRtspUrlParser::checkLiveReuse()
{
    if (std::strstr(m_url, "livereuse=false"))
        m_liveReuse = false;
}

int CRtspUrlParser::getKeyInfo(UrlKeyInfo& info)
{
    if (!m_parsed) {
        FLUMEN_LOG(logError, "[%p], parser url failed!\n", this);
        return -1;
    }
    info = m_keyInfo;
    return 0;
}

int CRtspUrlParser::getPlaybackInfo(PlaybackInfo& info)
{
    if (!m_parsed) {
        FLUMEN_LOG(logError, "[%p], parser url failed!\n", this);
        return -1;
    }
    info = m_playbackInfo;
    return 0;
}

int CRtspUrlParser::getExpandInfo(CStrParser& scanner, const char* key, std::string& value)
{
    if (!key) {
        FLUMEN_LOG(logError, "[%p], key is null!\n", this);
        return -1;
    }
    scanner.ResetAll();
    std::string pattern = std::string(key) + "=";
    if (scanner.LocateString(pattern.c_str()) < 0)
        return -1;
    scanner.ConsumeLength(static_cast<int>(pattern.size()));
    const char* start = scanner.GetString();
    size_t n = std::strcspn(start, "&");
    if (n > static_cast<size_t>(scanner.GetStringLen()))
        n = static_cast<size_t>(scanner.GetStringLen());
    if (n == 0) {
        FLUMEN_LOG(logError, "[%p], url illegal, value of key[%s] if empty!\n", this, key);
        return -1;
    }
    value.assign(start, n);
    return 0;
}

int CRtspUrlParser::remove_expand_info()
{
    char work[512];
    for (size_t i = 0; i < sizeof(expandKeys) / sizeof(expandKeys[0]); ++i) {
        RtspText::copyText(work, sizeof(work), i == 0 ? m_url : m_content);
        CStrParser scanner(work);
        int offset = scanner.LocateString(expandKeys[i].key);
        if (offset < 0) {
            RtspText::copyText(m_content, sizeof(m_content), work);
            continue;
        }
        if (!readExpandValue(static_cast<int>(i), scanner, offset)) {
            RtspText::copyText(m_content, sizeof(m_content), work);
            continue;
        }
        if (remove_one_expand_info(scanner, offset, work, static_cast<int>(std::strlen(work)), m_content,
                                   sizeof(m_content)) != 0) {
            FLUMEN_LOG(logError, "[%p], %s\n", this, expandKeys[i].failure);
            RtspText::copyText(m_content, sizeof(m_content), work);
        }
    }
    return 0;
}

bool CRtspUrlParser::readExpandValue(int index, CStrParser& scanner, int keyOffset)
{
    const char* work = scanner.GetString() - scanner.GetCurOffset();
    auto has = [&](const char* text, bool ignoreCase = true, bool notFirst = false) {
        return findFrom(work, keyOffset, text, ignoreCase, notFirst) >= 0;
    };
    switch (index) {
    case keyProto:
        if (has("Private3") || has("Ostrel3")) {
            m_protoType = protoPrivate;
            FLUMEN_LOG(logDebug, "[%p], rtsp url contain private expand flag!\n", this);
        }
        if (has("Onvif")) {
            m_protoType = protoOnvif;
            FLUMEN_LOG(logDebug, "[%p], rtsp url contain onvif expand flag!\n", this);
        }
        if (has("TsOverRtp")) {
            m_keyInfo.packType = Corsa::formTsOverRtp;
            FLUMEN_LOG(logDebug, "[%p], rtsp url contain TsOverRtp expand flag!\n", this);
        }
        return true;
    case keyUnicast:
        if (has("unicast=true", false, true)) {
            m_multicast = false;
        } else if (has("unicast=false", false, true)) {
            m_multicast = true;
        } else {
            FLUMEN_LOG(logError, "[%p], invalid unicast value! content:%s\n", this, redactUrlForLog(work).c_str());
            return false;
        }
        return true;
    case keySsm:
        if (has("ssm=true", false, true))
            m_ssm = true;
        else if (has("ssm=false", false, true))
            m_ssm = false;
        else
            FLUMEN_LOG(logWarn, "[%p], invalid ssm value! content:%s\n", this, redactUrlForLog(work).c_str());
        return true;
    case keyOxPacket:
        if (has("oxpacket=true", true, true))
            m_keyInfo.packType = Corsa::formRtpPrivate;
        return true;
    case keyPackType: {
        static const NamedValue forms[] = {{"packtype=Private", Corsa::formPrivateInterleaved},
                                           {"packtype=TsOverRtp", Corsa::formTsOverRtp},
                                           {"packtype=RtpPrivate", Corsa::formRtpPrivate},
                                           {"packtype=PsOverRtp", Corsa::formPsOverRtp},
                                           {"packtype=XPrivate", Corsa::formXPrivate}};
        for (const NamedValue& form : forms) {
            if (has(form.text)) {
                m_keyInfo.packType = form.value;
                break;
            }
        }
        return true;
    }
    case keySrtpMode: {
        static const NamedValue forms[] = {{"srtpmode=1", srtpMikeyServer},
                                             {"srtpmode=2", srtpMikeyClient},
                                             {"srtpmode=3", srtpSdes}};
        for (const NamedValue& form : forms) {
            if (has(form.text)) {
                m_keyInfo.srtpMode = form.value;
                break;
            }
        }
        return true;
    }
    case keyDecDescri: {
        static const NamedValue forms[] = {
            {"decDescri=Single", IStreamSink::decSingle},
            {"decDescri=EncfirstInall", IStreamSink::decEncFirstInAll},
            {"decDescri=EnclastInall", IStreamSink::decEncLastInAll}};
        for (const NamedValue& form : forms) {
            if (has(form.text)) {
                m_keyInfo.decDescri = form.value;
                break;
            }
        }
        return true;
    }
    case keyTraceInfo:
        m_keyInfo.traceInfo = has("traceinfo=normal") ? traceNormal : has("traceinfo=debug") ? traceDebug : traceNone;
        return true;
    case keySpeed:
    case keyScale: {
        CStrParser number(work);
        number.LocateOffset(keyOffset + 6);
        double value = number.ConsumeDouble();
        if (number.GetStatus() == 0) {
            if (std::fabs(value) < 1e-6)
                value = 1.0;
            (index == keySpeed ? m_speed : m_scale) = value;
        }
        return true;
    }
    case keyExtSourceInfo: {
        CStrParser text(work);
        std::string value;
        if (getExpandInfo(text, "extsourceinfo", value) == 0 && !value.empty())
            m_extSourceInfo = value;
        return true;
    }
    case keyWithAudio:
        if (has("withaudio=false", false, true))
            m_withAudio = false;
        else if (has("withaudio=true", false, true))
            m_withAudio = true;
        else
            FLUMEN_LOG(logWarn, "[%p], invalid withaudio value! content:%s\n", this, redactUrlForLog(work).c_str());
        return true;
    default: // authbasic=, logintype=, tls=: taken out, no value
        return true;
    }
}

int CRtspUrlParser::remove_one_expand_info(CStrParser& scanner, int keyOffset, const char* src, int srcLen,
                                           char* dst, int dstSize)
{
    if (keyOffset < 0 || !src || !dst || dstSize <= 0) {
        FLUMEN_LOG(logError, "[%p], invalid args, offset: %d, srcbuf:%p, destbuf:%p\n", this, keyOffset,
                   static_cast<const void*>(src), static_cast<void*>(dst));
        return -1;
    }
    if (keyOffset > srcLen)
        return -1;
    const char* amp = std::strchr(src + keyOffset, '&');
    if (keyOffset == 0) {
        if (!amp) {
            FLUMEN_LOG(logError, "[%p], remove_one_expand_info failed, invalid content_info_offset:%d\n", this,
                       keyOffset);
            return -1;
        }
        int copyLen = static_cast<int>(std::strlen(amp));
        if (copyLen < 1) {
            FLUMEN_LOG(logError, "[%p], remove_one_expand_info failed, invalid copylen:%d\n", this, copyLen);
            return -1;
        }
        RtspText::copyText(dst, static_cast<size_t>(dstSize), amp);
        return 0;
    }
    if (keyOffset >= dstSize) {
        FLUMEN_LOG(logError, "[%p], dest src length is to short, need %d, actual:%d\n", this, keyOffset, dstSize);
        return -1;
    }
    std::string out;
    if (!amp) {
        // The pair ends the content: its '&' or '?' goes with it.
        out.assign(src, static_cast<size_t>(keyOffset - 1));
    } else {
        out.assign(src, static_cast<size_t>(keyOffset));
        out += amp + 1;
    }
    RtspText::copyText(dst, static_cast<size_t>(dstSize), out.c_str());
    return 0;
}

int CRtspUrlParser::parser_url_type(CStrParser& scanner)
{
    auto found = [&](const char* text, bool afterStart = false) {
        scanner.ResetAll();
        int at = scanner.LocateString(text);
        return afterStart ? at > 0 : at >= 0;
    };
    if (found("cam/realmonitor?channel=")) {
        m_keyInfo.urlType = urlLive;
    } else if (found("token=") || found("cam/playback?channel=")) {
        m_keyInfo.urlType = urlVod;
    } else if (found(".oxr", true) || found(".mp4", true) || found(".aac", true)) {
        m_keyInfo.urlType = urlVod;
    } else {
        FLUMEN_LOG(logInfo, "[%p], cann't find url type!\n", this);
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], url type:%s\n", this, urlTypeName(m_keyInfo.urlType));
    return 0;
}

int CRtspUrlParser::readSubtype(CStrParser& scanner, int32_t& subtype)
{
    // The cursor stands on "subtype=".
    scanner.ConsumeLength(8);
    for (const NamedValue& name : subtypeNames) {
        size_t n = std::strlen(name.text);
        if (std::strncmp(scanner.GetString(), name.text, n) == 0) {
            scanner.ConsumeLength(static_cast<int>(n));
            subtype = name.value;
            return 0;
        }
    }
    int32_t value = scanner.ConsumeInt32();
    subtype = scanner.GetStatus() == 0 ? value : -1;
    return 0;
}

int CRtspUrlParser::readTime(CStrParser& scanner, Fundus::CTime& time)
{
    int fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = scanner.ConsumeInt32();
        if (scanner.GetStatus() != 0)
            return -1;
        if (i < 5) {
            if (scanner.ConsumeUntil('_') <= 0)
                return -1;
            scanner.ConsumeLength(1);
        }
    }
    time = Fundus::CTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    return 0;
}

int CRtspUrlParser::readChannelValue(CStrParser& scanner, int32_t& channel)
{
    scanner.ConsumeLength(8);
    channel = scanner.ConsumeInt32();
    if (scanner.GetStatus() != 0 || channel < 0) {
        FLUMEN_LOG(logError, "[%p], url content contain unknown channel:%d\n", this, channel);
        return -1;
    }
    return 0;
}

int CRtspUrlParser::readSubtypeValue(CStrParser& scanner, int32_t& subtype)
{
    subtype = -1;
    readSubtype(scanner, subtype);
    if (subtype < 0 || subtype > maxSubtype) {
        FLUMEN_LOG(logError, "[%p], url content contain unknown subtype:%d , out of 0 -- %d\n", this, subtype,
                   maxSubtype);
        return -1;
    }
    return 0;
}

int CRtspUrlParser::parser_key_info(CStrParser& scanner)
{
    auto locate = [&](int from, const char* text) {
        scanner.LocateOffset(from);
        return scanner.LocateString(text);
    };

    scanner.ResetAll();
    int live = scanner.LocateString("cam/realmonitor?");
    if (live >= 0) {
        if (locate(live, "channel=") < 0) {
            FLUMEN_LOG(logError, "[%p], cann't find channel param, content:%s\n", this, redactUrlForLog(m_content).c_str());
            return -1;
        }
        int32_t channel = -1;
        if (readChannelValue(scanner, channel) < 0)
            return -1;
        m_keyInfo.channel = channel;
        if (scanner.LocateString("subtype=") < 0) {
            FLUMEN_LOG(logWarn, "[%p], cann't find subtype param, content:%s\n", this, redactUrlForLog(m_content).c_str());
            return -1;
        }
        int32_t subtype = -1;
        if (readSubtypeValue(scanner, subtype) < 0)
            return -1;
        m_keyInfo.subtype = subtype;
        char next = scanner.GetCurChar();
        if (next != '&' && next != '\0') {
            FLUMEN_LOG(logInfo, "[%p], url content contain unRemoved expand info:%s !\n", this, redactUrlForLog(m_content).c_str());
            return -1;
        }
        return 0;
    }

    scanner.ResetAll();
    int token = scanner.LocateString("cam/playback?token=");
    if (token >= 0) {
        scanner.ConsumeLength(static_cast<int>(std::strlen("cam/playback?token=")));
        if (std::strchr(scanner.GetString(), '&')) {
            FLUMEN_LOG(logError, "[%p], invalid url:%s\n", this, redactUrlForLog(m_content).c_str());
            return -1;
        }
        m_playbackInfo.type = PlaybackInfo::byToken;
        RtspText::copyText(m_playbackInfo.token, sizeof(m_playbackInfo.token), scanner.GetString());
        return 0;
    }

    scanner.ResetAll();
    int query = scanner.LocateString("cam/playback?");
    if (query >= 0) {
        PlaybackTimeInfo& t = m_playbackInfo.timeInfo;
        if (locate(query, "channel=") < 0) {
            FLUMEN_LOG(logError, "[%p], cann't find channel:%s\n", this, redactUrlForLog(m_content).c_str());
            return -1;
        }
        int32_t channel = -1;
        if (readChannelValue(scanner, channel) < 0)
            return -1;
        t.channel = channel;
        if (locate(query, "subtype=") < 0) {
            t.subtype = 0;
        } else {
            int32_t subtype = -1;
            if (readSubtypeValue(scanner, subtype) < 0)
                return -1;
            t.subtype = subtype;
        }
        const char* startKey = "starttimeRealUTC=";
        const char* endKey = "endtimeRealUTC=";
        if (locate(query, startKey) < 0) {
            startKey = "starttime=";
            endKey = "endtime=";
            if (locate(query, startKey) < 0) {
                FLUMEN_LOG(logError, "[%p], invalid starttime key:%s\n", this, redactUrlForLog(m_content).c_str());
                return -1;
            }
        }
        scanner.ConsumeLength(static_cast<int>(std::strlen(startKey)));
        if (readTime(scanner, t.startTime) != 0) {
            FLUMEN_LOG(logError, "[%p], invalid starttime style\n", this);
            return -1;
        }
        if (locate(query, endKey) >= 0) {
            scanner.ConsumeLength(static_cast<int>(std::strlen(endKey)));
            if (readTime(scanner, t.endTime) != 0) {
                FLUMEN_LOG(logError, "[%p], invalid endtime style\n", this);
                return -1;
            }
        } else if (locate(query, "Count=1") >= 0) {
            t.count = 1;
        } else {
            t.endTime = Fundus::CTime(static_cast<uint64_t>(0));
        }
        getExpandInfo(scanner, "Locate", t.locate);
        getExpandInfo(scanner, "fullFrame", t.fullFrame);
        m_playbackInfo.type = PlaybackInfo::byTime;
        return 0;
    }

    const char* extensions[] = {".oxr", ".mp4", ".aac"};
    int extAt = -1;
    size_t extLen = 0;
    for (const char* ext : extensions) {
        scanner.ResetAll();
        extAt = scanner.LocateString(ext);
        if (extAt >= 0) {
            extLen = std::strlen(ext);
            if (m_content[extAt + static_cast<int>(extLen)] == '_' && std::strcmp(ext, ".aac") != 0)
                ++extLen;
            break;
        }
    }
    if (extAt < 0) {
        FLUMEN_LOG(logError, "[%p], invalid content:%s\n", this, redactUrlForLog(m_content).c_str());
        return -1;
    }
    size_t nameLen = static_cast<size_t>(extAt) + extLen;
    if (nameLen >= sizeof(m_fileName))
        nameLen = sizeof(m_fileName) - 1;
    std::memcpy(m_fileName, m_content, nameLen);
    m_fileName[nameLen] = '\0';
    if (!isSafeFileName(m_fileName)) {
        FLUMEN_LOG(logError, "[%p], refused playback file name outside the recordings:%s\n", this, redactUrlForLog(m_fileName).c_str());
        m_fileName[0] = '\0';
        return -1;
    }
    PlaybackTimeInfo& t = m_playbackInfo.timeInfo;
    if (locate(0, "starttime=") >= 0) {
        scanner.ConsumeLength(10);
        Fundus::CTime time;
        if (readTime(scanner, time) == 0)
            t.startTime = time;
        else
            FLUMEN_LOG(logError, "[%p], invalid starttime style\n", this);
    }
    if (locate(0, "endtime=") >= 0) {
        scanner.ConsumeLength(8);
        Fundus::CTime time;
        if (readTime(scanner, time) == 0)
            t.endTime = time;
        else
            FLUMEN_LOG(logError, "[%p], invalid endtime style\n", this);
    }
    m_playbackInfo.fileName = m_fileName;
    m_playbackInfo.type = PlaybackInfo::file;
    return 0;
}

namespace {

// The Basic login takes its credential from this word on, up to '&', a
// blank or a line end, wherever the word stands in the request.
constexpr std::string_view credentialKey = "authbasic";
constexpr const char* credentialEnds = "& \t\r\n";

size_t findNoCase(const std::string& text, std::string_view part, size_t from)
{
    for (size_t at = from; at + part.size() <= text.size(); ++at) {
        if (strncasecmp(text.c_str() + at, part.data(), part.size()) == 0)
            return at;
    }
    return std::string::npos;
}

void eraseUserInfo(std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return;
    const size_t host = scheme + 3;
    size_t authorityEnd = url.find_first_of("/?#", host);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    const size_t at = url.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= host && at < authorityEnd)
        url.erase(host, at + 1 - host);
}

} // namespace

std::string urlWithoutCredentials(std::string_view url)
{
    std::string out(url);
    eraseUserInfo(out);
    size_t from = 0;
    for (size_t hit; (hit = findNoCase(out, credentialKey, from)) != std::string::npos;) {
        // The pair runs from the separator before it to the separator after.
        const size_t sep = hit == 0 ? std::string::npos : out.find_last_of("?&;/", hit - 1);
        const size_t begin = sep == std::string::npos ? 0 : sep + 1;
        size_t end = out.find_first_of(credentialEnds, hit);
        if (end == std::string::npos)
            end = out.size();
        if (end < out.size() && out[end] == '&') {
            out.erase(begin, end + 1 - begin);  // the '&' after goes with it
        } else if (sep != std::string::npos && out[sep] != '/') {
            out.erase(sep, end - sep);  // the last pair: its separator goes too
        } else {
            out.erase(begin, end - begin);
        }
        from = sep == std::string::npos ? 0 : std::min(sep, out.size());
    }
    return out;
}

} // namespace Ostrel::Flumen
