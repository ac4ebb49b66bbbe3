#include "Rtsp/Client/RtspUrlBuilder.h"

#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"

#include "Utils/Format.h"

namespace Ostrel::Flumen {

namespace {

constexpr size_t urlBufferSize = 512;
constexpr int defaultRtspPort = 554;
constexpr uint8_t ldapLogin = 3;

const char* addressOf(const Component::ServerInfo& info) { return info.address ? info.address : ""; }

int portOf(const Component::ServerInfo& info) { return info.port == 0 ? defaultRtspPort : info.port; }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool startsWith(const std::string& text, const char* part) { return text.rfind(part, 0) == 0; }

bool isPrivateProtocol(const std::string& protocol) { return contains(protocol, "Ostrel") || contains(protocol, "Private"); }

// The private protocol of the third generation marks its URLs.
bool isPrivateThree(const std::string& protocol)
{
    return startsWith(protocol, "Ostrel3") || startsWith(protocol, "Private3");
}

// The directory-login mark goes after everything else, so it is cut first
// when the URL is too long.
std::string withLoginType(const char* url, const Component::ServerInfo& info)
{
    std::string text(url);
    if (info.loginType == ldapLogin) {
        char buffer[urlBufferSize];
        Utils::snprintf_x(buffer, sizeof(buffer), "%s&logintype=LDAP", url);
        text = buffer;
    }
    return text;
}

} // namespace

std::string getRtspRealUrl(const std::string& protocol, const Component::ServerInfo& info, uint32_t channel,
                           uint32_t subtype)
{
    char url[urlBufferSize];
    if (isPrivateProtocol(protocol))
        Utils::snprintf_x(url, sizeof(url), "rtsp://%s:%d/cam/realmonitor?channel=%u&subtype=%u&proto=Private3",
                          addressOf(info), portOf(info), channel + 1, subtype);
    else if (protocol == "Sony")
        Utils::snprintf_x(url, sizeof(url), "rtsp://%s/media/video%u", addressOf(info), subtype + 1);
    else if (protocol == "AXIS")
        Utils::snprintf_x(url, sizeof(url), "rtsp://%s/axis-media/media.amp?streamprofile=Quality", addressOf(info));
    else
        Utils::snprintf_x(url, sizeof(url), "%s", protocol.c_str());
    return withLoginType(url, info);
}

std::string getRtspUrl(const std::string& protocol, const Component::ServerInfo& info, uint32_t channel,
                       uint32_t subtype, const std::string& startTime, const std::string& endTime)
{
    if (!isPrivateProtocol(protocol)) {
        FLUMEN_LOG(logError, "unsupport protocol, protocol: %s\n", redactUrlForLog(protocol).c_str());
        return std::string();
    }
    char url[urlBufferSize];
    Utils::snprintf_x(url, sizeof(url), "rtsp://%s:%d/cam/playback?channel=%u&subtype=%u&starttime=%s&endtime=%s%s",
                      addressOf(info), portOf(info), channel + 1, subtype, startTime.c_str(), endTime.c_str(),
                      isPrivateThree(protocol) ? "&proto=Private3" : "");
    return withLoginType(url, info);
}

std::string getRtspPathUrl(const std::string& protocol, const Component::ServerInfo& info, const std::string& path)
{
    char url[urlBufferSize];
    Utils::snprintf_x(url, sizeof(url), "rtsp://%s:%d/%s%s", addressOf(info), portOf(info), path.c_str(),
                      isPrivateThree(protocol) ? "&proto=Private3" : "");
    return withLoginType(url, info);
}

int getVideoType(const std::string& name)
{
    int position = -1;
    for (int i = 0; i < streamTypeNameCount; ++i) {
        if (!StreamTypeNames[i].name.empty() && StreamTypeNames[i].name == name) {
            position = i;
            break;
        }
    }
    // Table positions 0..4 are the URL subtypes themselves; the fourth extra
    // stream's position is subtype 7 in URLs.
    if (position >= 0 && position <= 4)
        return position;
    if (position == deviceStreamExtra4)
        return StreamSubtype::extra4;
    FLUMEN_LOG(logWarn, "unsupport videosubtype: %d\n", position);
    FLUMEN_LOG(logError, "getStreamType failed\n");
    return -1;
}

} // namespace Ostrel::Flumen
