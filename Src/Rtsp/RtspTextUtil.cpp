#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>

namespace Ostrel::Flumen {

std::string formatString(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

std::string timeZoneStringOf(long secondsWest)
{
    if (secondsWest == 0)
        return "Z";
    char sign = secondsWest > 0 ? '-' : '+';
    long m = secondsWest / 60;
    long h = m / 60;
    return formatString("%c%02ld:%02ld", sign, std::labs(h), std::labs(m - 60 * h));
}

std::string getTimeZoneString() { return timeZoneStringOf(Fundus::CTime::getTimeZone()); }

std::string getCurrentTimeString()
{
    return Fundus::CTime::getCurrentTime().format("yyyy-MM-ddTHH:mm:ss") + getTimeZoneString();
}

void makeChunkedBody(std::string& out, const std::list<std::string>& pieces)
{
    for (const std::string& piece : pieces) {
        char size[24];
        snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
    }
    out += formatString("%u\r\n\r\n", 0u);
}

namespace {

bool equalsIgnoreCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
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

std::string dealEscapeUrl(const char* url, unsigned length)
{
    std::string result;
    if (!url) {
        FLUMEN_LOG(logError, "invalid url\n");
        return result;
    }
    unsigned i = 0;
    while (i < length) {
        char c = url[i];
        if (c == '%' && i + 2 < length) {
            int value = 0;
            int digits = 0;
            for (unsigned k = 1; k <= 2; ++k) {
                int v = hexValue(url[i + k]);
                if (v < 0)
                    break;
                value = value * 16 + v;
                ++digits;
            }
            if (digits == 0) {
                result += '%';
                i += 1;
            } else {
                result += static_cast<char>(value);
                i += 3;
            }
        } else if (c == '+') {
            result += ' ';
            ++i;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

uint8_t calcByteSum(const uint8_t* data, int length)
{
    uint8_t sum = 0;
    if (!data)
        return 0;
    for (int i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

bool hasMakerName(const char* text) { return text && strstr(text, "Ostrel") != nullptr; }

int parseHostInfo(const std::string& url, const std::string& protoFlag, std::string& ip, uint16_t& port,
                  std::string& rest)
{
    const char* found = nullptr;
    if (!protoFlag.empty() && url.size() >= protoFlag.size()) {
        for (size_t i = 0; i + protoFlag.size() <= url.size(); ++i) {
            if (equalsIgnoreCase(url.c_str() + i, protoFlag.c_str(), protoFlag.size())) {
                found = url.c_str() + i;
                break;
            }
        }
    }
    if (!found) {
        FLUMEN_LOG(logError, "no proto flag, url:%s, protoflag : %s\n", redactUrlForLog(url).c_str(), redactForLog(protoFlag).c_str());
        return -1;
    }
    size_t protoOffset = static_cast<size_t>(found - url.c_str());
    size_t hostStart = protoOffset + protoFlag.size();
    size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos || slash == hostStart) {
        FLUMEN_LOG(logError, "invalid url, url size:%u, content_offset:%d, proto_offset: %u\n",
                   static_cast<unsigned>(url.size()), slash == std::string::npos ? -1 : static_cast<int>(slash),
                   static_cast<unsigned>(protoOffset));
        return -1;
    }
    rest = url.substr(slash);
    std::string host = url.substr(hostStart, slash - hostStart);
    Tessel::CStrParser scanner(host.c_str(), static_cast<int>(host.size()));
    char address[256] = {};
    int family = 0;
    if (scanner.ConsumeIpAddr(address, sizeof(address), &family) <= 0) {
        FLUMEN_LOG(logError, "parse ip failed\n");
        return -1;
    }
    if (family != Tessel::CStrParser::familyIpv4 && family != Tessel::CStrParser::familyIpv6) {
        FLUMEN_LOG(logError, "invalid iptype:%d\n", family);
        return -1;
    }
    ip = address;
    if (scanner.GetCurChar() == ':') {
        scanner.Expect(':');
        uint16_t value = scanner.ConsumeUint16();
        if (scanner.GetStatus() != 0) {
            FLUMEN_LOG(logError, "get ip port failed, iptype:%d\n", family);
            return -1;
        }
        port = value;
    } else {
        FLUMEN_LOG(logInfo, "default port:%d \n", port);
    }
    return 0;
}

} // namespace Ostrel::Flumen
