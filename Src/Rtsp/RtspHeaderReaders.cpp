// Readers of the structured header values: addresses, clock times, Range,
// RTP-Info, Transport, and the host of an RTSP URL.
#include "Rtsp/RtspParser.h"

#include "FlumenLog.h"
#include "Rtsp/RtspParserText.h"
#include "Tessel/SockAddr.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Ostrel::Flumen {

using Tessel::CStrParser;
using namespace RtspText;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// n decimal digits at p: false when one is missing.
bool readDigits(const char* p, int n, uint32_t& out)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i]))
            return false;
        v = v * 10 + static_cast<uint32_t>(p[i] - '0');
    }
    out = v;
    return true;
}

// The value of key=value inside a Transport value, up to ';' or the line end.
int attrValue(const char* value, const char* key, char* buf, int size)
{
    CStrParser scanner(value);
    if (scanner.LocateStringCase(key) < 0) {
        buf[0] = '\0';
        return -1;
    }
    scanner.ConsumeLength(static_cast<int>(std::strlen(key)));
    int n = scanner.ConsumeSentence(";\r\n", buf, size);
    return n < 0 ? 0 : n;
}

bool contains(const char* text, const char* key)
{
    CStrParser scanner(text);
    return scanner.LocateStringCase(key) >= 0;
}

// A pair "a-b" of a Transport attribute into first/second; false when the
// attribute is absent or empty.
bool readPortPair(const char* value, const char* key, uint32_t& first, uint32_t& second)
{
    char buf[128];
    if (attrValue(value, key, buf, sizeof(buf)) <= 0)
        return false;
    int a = 0;
    int b = 0;
    const char* p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    CRtspParser::get_value_pair<int>(p, a, b);
    first = static_cast<uint32_t>(a);
    second = static_cast<uint32_t>(b);
    return true;
}

// What the "client_port=" of a UDP Transport held.
enum class ClientPorts { absent, read, unusable };

// One port: 1 to 5 digits naming 1..65535; p moves past them.
bool readPort(const char*& p, uint32_t& port)
{
    uint32_t v = 0;
    int digits = 0;
    for (; isDigit(*p); ++p) {
        if (++digits > 5)
            return false;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (digits == 0 || v == 0 || v > 65535)
        return false;
    port = v;
    return true;
}

// "client_port=a-b" of a UDP Transport: a range of ports in 1..65535, the
// second not below the first; one port alone has RTCP on the next one up
// (RFC 3550). Anything else is unusable and leaves the pair as it was.
ClientPorts readClientPorts(const char* value, uint32_t& rtp, uint32_t& rtcp)
{
    char buf[128];
    if (attrValue(value, "client_port=", buf, sizeof(buf)) <= 0)
        return ClientPorts::absent;
    auto skipBlanks = [](const char*& p) {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    const char* p = buf;
    skipBlanks(p);
    uint32_t first = 0;
    uint32_t second = 0;
    if (!readPort(p, first))
        return ClientPorts::unusable;
    skipBlanks(p);
    if (*p == '-') {
        ++p;
        skipBlanks(p);
        if (!readPort(p, second) || second < first)
            return ClientPorts::unusable;
        skipBlanks(p);
    } else if (first == 65535) {
        return ClientPorts::unusable;
    } else {
        second = first + 1;
    }
    if (*p != '\0')
        return ClientPorts::unusable;
    rtp = first;
    rtcp = second;
    return ClientPorts::read;
}

bool hasEndAfterDash(const char* text)
{
    const char* dash = std::strchr(text, '-');
    if (!dash)
        return false;
    ++dash;
    while (*dash == ' ' || *dash == '\t')
        ++dash;
    return isDigit(*dash) || *dash == '.';
}

} // namespace

int CRtspParser::get_ip(const char* text, char (&out)[128])
{
    out[0] = '\0';
    if (!text)
        return 0;
    CStrParser scanner(text);
    char token[64];
    int n = scanner.ConsumeSentence("/\\,;", token, sizeof(token));
    if (n < 0)
        return 0;
    if (n > 0) {
        CStrParser address(token);
        address.ConsumeWhitespaceInLine();
        int family = 0;
        if (address.ConsumeIpAddr(out, sizeof(out), &family) < 0)
            out[0] = '\0';
    }
    return n + 1;
}

int CRtspParser::get_clock_time(const char* text, const char* delims, RtspClockTime& time)
{
    if (!text)
        return 0;
    int skip = 0;
    while (text[skip] && !isDigit(text[skip]))
        ++skip;
    CStrParser scanner(text + skip);
    char token[32];
    int n = scanner.ConsumeSentence(delims, token, sizeof(token));
    if (n < 0)
        return 0;
    if (n >= 15 && (token[8] == 'T' || token[8] == 't')) {
        RtspClockTime t{};
        if (readDigits(token, 4, t.year) && readDigits(token + 4, 2, t.month) && readDigits(token + 6, 2, t.day) &&
            readDigits(token + 9, 2, t.hour) && readDigits(token + 11, 2, t.minute) &&
            readDigits(token + 13, 2, t.second)) {
            if (n >= 18 && token[15] == '.')
                readDigits(token + 16, 2, t.millisecond);
            time = t;
        }
    }
    return skip + n + 1;
}

int CRtspParser::get_clock_range(const char* text, RtspClockTime& start, RtspClockTime& end)
{
    start = RtspClockTime{};
    end = RtspClockTime{};
    if (!text)
        return -1;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    int used = get_clock_time(text, "-", start);
    if (used <= 0 || text[used - 1] != '-')
        return -1;
    get_clock_time(text + used, ";,:\r\n", end);
    return 0;
}

int CRtspParser::get_range(CStrParser& scanner, Corsa::RangeInfo& range)
{
    range = Corsa::RangeInfo{};
    range.type = Corsa::rangeNone;
    range.value.npt.start = 0.0;
    range.value.npt.end = -1.0;
    char value[256];
    if (readHeaderValue(scanner, "Range:", value, sizeof(value)) < 0)
        return -1;
    CStrParser inner(value);
    if (inner.LocateStringCase("npt=") >= 0) {
        inner.ConsumeLength(4);
        const char* rest = inner.GetString();
        if (*rest) {
            range.type = Corsa::rangeNpt;
            range.value.npt.start = 0.0;
            range.value.npt.end = 0.0;
            get_value_pair<double>(rest, range.value.npt.start, range.value.npt.end);
            // An open end stays open rather than turning into 0.
            if (!hasEndAfterDash(rest))
                range.value.npt.end = -1.0;
        }
    } else if (inner.LocateStringCase("clock=") >= 0) {
        inner.ConsumeLength(6);
        const char* rest = inner.GetString();
        if (*rest) {
            range.type = Corsa::rangeClock;
            get_clock_range(rest, range.value.clock.start, range.value.clock.end);
        }
    } else if (inner.LocateStringCase("byte=") >= 0) {
        inner.ConsumeLength(5);
        const char* rest = inner.GetString();
        if (*rest) {
            range.type = Corsa::rangePosition;
            int64_t first = 0;
            int64_t second = 0;
            get_value_pair<int64_t>(rest, first, second);
            range.value.position.start = first;
            range.value.position.end = hasEndAfterDash(rest) ? second : std::numeric_limits<int64_t>::max();
        }
    }
    return 0;
}

int CRtspParser::get_rtp_info(CStrParser& scanner, const std::list<RtspSetupInfo>& setups,
                              std::list<RtpInfoEntry>& out)
{
    out.clear();
    char value[4096];
    if (readHeaderValue(scanner, "RTP-Info:", value, sizeof(value)) < 0)
        return -1;
    CStrParser pieces(value);
    char entryText[1024];
    while (pieces.ConsumeSentence(",\r\n", entryText, sizeof(entryText)) > 0) {
        pieces.ConsumeLength(1);
        RtpInfoEntry entry;
        const RtspSetupInfo* match = nullptr;
        for (const RtspSetupInfo& setup : setups) {
            if (!setup.url.empty() && std::strstr(entryText, setup.url.c_str())) {
                match = &setup;
                break;
            }
        }
        if (match) {
            entry.trackId = match->trackId;
            CStrParser fields(entryText);
            if (fields.LocateStringCase("seq=") >= 0) {
                fields.ConsumeLength(4);
                get_value<uint16_t>(fields.GetString(), ";,\r\n", entry.seq);
            }
            fields.ResetAll();
            if (fields.LocateStringCase("rtptime=") >= 0) {
                fields.ConsumeLength(8);
                get_value<unsigned int>(fields.GetString(), ";,\r\n", entry.rtptime);
            }
        }
        out.push_back(entry);
    }
    return 0;
}

int CRtspParser::get_transport(CStrParser& scanner, RtspTransportInfo& out, std::string url)
{
    out = RtspTransportInfo{};
    char value[4096];
    if (readHeaderValue(scanner, "Transport:", value, sizeof(value)) < 0) {
        FLUMEN_LOG(logWarn, "[%p], Get transport fail, no Transport info!\n", this);
        return -1;
    }

    out.profileKind = Corsa::formRtp;
    static const char* const privateRtp[] = {"\r\nTransport: OX/RTP", "\r\nTransport: PV/RTP", "\r\nTransport: IV/RTP"};
    static const char* const privateWord[] = {"\r\nTransport: OX", "\r\nTransport: IV", "\r\nTransport: PV"};
    bool privateProfile = false;
    for (const char* key : privateRtp) {
        scanner.ResetAll();
        if (scanner.LocateStringCase(key) >= 0) {
            out.profileKind = Corsa::formRtpPrivate;
            privateProfile = true;
            break;
        }
    }
    for (size_t i = 0; !privateProfile && i < 3; ++i) {
        scanner.ResetAll();
        if (scanner.LocateStringCase(privateWord[i]) >= 0) {
            out.profileKind = Corsa::formPrivateFrame;
            privateProfile = true;
        }
    }
    if (privateProfile) {
        CStrParser word(value);
        word.ConsumeSentence("/;", out.profilePrefix, sizeof(out.profilePrefix));
    }

    char buf[256];
    auto fillSource = [&]() {
        if (attrValue(value, "source=", buf, sizeof(buf)) > 0) {
            get_ip(buf, out.source);
        } else if (!url.empty()) {
            Tessel::CSockAddrStorage address;
            if (getIPFromUrl(url.c_str(), static_cast<int>(url.size()), address, 554) == 0)
                address.GetIpStr(out.source, sizeof(out.source));
        }
    };
    auto fillDestination = [&](char (&dst)[128]) {
        if (attrValue(value, "destination=", buf, sizeof(buf)) > 0)
            get_ip(buf, dst);
    };

    if (contains(value, "AVP/TCP") || contains(value, "OX/RTP/TCP") || contains(value, "PV/RTP/TCP") ||
        contains(value, "IV/RTP/TCP")) {
        out.transportMode = rtspTransportInterleaved;
        if (attrValue(value, "interleaved=", buf, sizeof(buf)) >= 0) {
            int a = 0;
            int b = 0;
            const char* p = buf;
            while (*p == ' ' || *p == '\t')
                ++p;
            get_value_pair<int>(p, a, b);
            out.serverRtpPort = static_cast<uint32_t>(a);
            out.serverRtcpPort = static_cast<uint32_t>(b);
            out.clientRtpPort = out.serverRtpPort;
            out.clientRtcpPort = out.serverRtcpPort;
        } else if (!readPortPair(value, "server_port=", out.serverRtpPort, out.serverRtcpPort)) {
            readPortPair(value, "client_port=", out.clientRtpPort, out.clientRtcpPort);
        }
        fillSource();
        fillDestination(out.destination);
        if (attrValue(value, "tcpmode=", buf, sizeof(buf)) >= 0) {
            copyText(out.tcpMode, sizeof(out.tcpMode), buf);
            if (std::strstr(out.tcpMode, "passive") || std::strstr(out.tcpMode, "active"))
                out.transportMode = rtspTransportSeparateTcp;
        }
    } else if (contains(value, "multicast")) {
        out.transportMode = rtspTransportMulticast;
        out.multicast = true;
        out.secure = contains(value, "SAVP");
        fillDestination(out.multicastAddress);
        if (!readPortPair(value, "port=", out.serverRtpPort, out.serverRtcpPort))
            readPortPair(value, "client_port=", out.serverRtpPort, out.serverRtcpPort);
        out.clientRtpPort = out.serverRtpPort;
        out.clientRtcpPort = out.serverRtcpPort;
        if (attrValue(value, "ttl=", buf, sizeof(buf)) >= 0)
            get_value<int>(buf, ";\r\n", out.ttl);
        else
            FLUMEN_LOG(logWarn, "[%p], get simple attr ttl= fail\n", this);
    } else if (contains(value, "AVP")) {
        CStrParser profile(value);
        profile.LocateStringCase("AVP");
        out.transportMode = profile.LocateStringCase("/OXTP") >= 0 ? rtspTransportOxtp : rtspTransportUdp;
        out.secure = contains(value, "SAVP");
        fillSource();
        readPortPair(value, "server_port=", out.serverRtpPort, out.serverRtcpPort);
        out.clientPortsUnusable =
            readClientPorts(value, out.clientRtpPort, out.clientRtcpPort) == ClientPorts::unusable;
        fillDestination(out.destination);
    } else {
        FLUMEN_LOG(logWarn, "[%p], Get transport fail, proto is unsupport!\n", this);
        return -1;
    }

    CStrParser ssrc(value);
    if (ssrc.LocateStringCase("ssrc=") >= 0) {
        ssrc.ConsumeLength(5);
        const char* p = ssrc.GetString();
        while (*p && !std::isxdigit(static_cast<unsigned char>(*p)) && *p != ';')
            ++p;
        uint64_t v = 0;
        int digits = 0;
        for (; std::isxdigit(static_cast<unsigned char>(*p)) && digits < 8; ++p, ++digits)
            v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(*p))
                                                   ? *p - '0'
                                                   : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
        out.ssrc = static_cast<uint32_t>(v);
    }
    return 0;
}

int CRtspParser::getIPFromUrl(const char* url, int len, Tessel::CSockAddrStorage& address, uint16_t defaultPort)
{
    if (!url || len <= 0) {
        FLUMEN_LOG(logError, "[%p], unknown protocol !\n", this);
        return -1;
    }
    std::string text(url, strnlen(url, static_cast<size_t>(len)));
    CStrParser scanner(text.c_str(), static_cast<int>(text.size()));
    if (scanner.LocateStringCase("rtsp://") >= 0) {
        scanner.ConsumeLength(7);
    } else if (scanner.LocateStringCase("rtsps://") >= 0) {
        scanner.ConsumeLength(8);
    } else {
        FLUMEN_LOG(logError, "[%p], unknown protocol !\n", this);
        return -1;
    }
    scanner.ConsumeWhitespaceInLine();
    // A doubled scheme ("rtsp://rtsp://host") names the host after the second one.
    if (strncasecmp(scanner.GetString(), "rtsp://", 7) == 0)
        scanner.ConsumeLength(7);
    std::string host(scanner.GetString());
    size_t slash = host.find('/');
    if (slash != std::string::npos)
        host.resize(slash);
    CStrParser hostScanner(host.c_str(), static_cast<int>(host.size()));
    char ip[256];
    int family = 0;
    bool numeric = false;
    if (hostScanner.ConsumeIpAddr(ip, sizeof(ip), &family) >= 0) {
        // Host names are never resolved here.
        numeric = family == CStrParser::familyIpv6 ? Tessel::CSockAddrIPv6().SetIp(ip) == 0
                                                   : Tessel::CSockAddrIPv4().SetIp(ip) == 0;
    }
    if (!numeric) {
        FLUMEN_LOG(logError, "[%p], parse ip failed\n", this);
        return -1;
    }
    address.SetIp(ip);
    int type = address.GetRealType();
    if (type != Tessel::CSockAddr::ADDR_TYPE_IPV4 && type != Tessel::CSockAddr::ADDR_TYPE_IPV6) {
        FLUMEN_LOG(logError, "[%p], iptype: %d invalid. \n", this, type);
        FLUMEN_LOG(logDebug, "[%p], rtspUrl: %s \n", this, redactUrlForLog(text).c_str());
        return -1;
    }
    uint16_t port = defaultPort;
    if (hostScanner.Expect(':') == 0) {
        port = hostScanner.ConsumeUint16();
        if (hostScanner.GetStatus() != 0) {
            FLUMEN_LOG(logError, "[%p], get ip port failed for iptype(%d)\n", this, type);
            return -1;
        }
    }
    address.SetPort(port);
    return 0;
}

} // namespace Ostrel::Flumen
