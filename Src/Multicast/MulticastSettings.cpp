/*
 * Turns the RTSP service's settings into the values a configured multicast needs: the procedure
 * that makes its live source, its send buffer size and send policy, its source URL and its create
 * request. Settings are read anew on each call, and a failed read yields a default rather than an
 * error.
 */
#include "Multicast/MulticastSettings.h"

#include "Corsa/RtspServiceTypes.h"
#include "FlumenLog.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "RtspService.h"
#include "StreamSource/StreamSourceCreation.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

Corsa::LiveSourceCreateProc multicastDefaultLiveSourceProc()
{
    return Corsa::LiveSourceCreateProc(&createLiveStreamSource);
}

Corsa::LiveSourceCreateProc multicastServiceLiveSourceProc()
{
    SettingProc setting{};
    Corsa::LiveSourceCreateProc proc;
    if (rtspService().getConfig(Corsa::RtspSvrConfigLiveSrcCreateProc, &setting) == 0 && !setting.empty()) {
        static_assert(sizeof(proc) == sizeof(setting));
        // The two procedure types differ, so the object is carried over byte by byte; the assert
        // stops the build if their sizes part.
        std::memcpy(static_cast<void*>(&proc), &setting, sizeof proc);
    }
    if (proc.empty()) proc = multicastDefaultLiveSourceProc();
    return proc;
}

int multicastUdpSendBufferLength()
{
    int32_t length = 0;
    if (rtspService().getConfig(Corsa::RtspSvrConfigUdpSndBufLen, &length) != 0) return 0;
    return length;
}

void multicastUdpSendPolicy(Corsa::ChannelPolicy& policy)
{
    SendPolicyConfig config;
    // Resetting on failure means the channel policy is overwritten in full either way.
    if (rtspService().getConfig(Corsa::RtspSvrConfigVrqSendPolicy, &config) != 0) config = SendPolicyConfig();
    static_assert(sizeof(config) == sizeof(policy.policy));
    std::memcpy(policy.policy, &config, sizeof policy.policy);
}

int multicastStreamSubtype(const std::string& streamType, int& subtype)
{
    static const struct {
        const char* name;
        // The numbers are not consecutive: Extra4 is 7, so a subtype cannot be computed from the
        // position in the table.
        int subtype;
    } names[] = {{"Main", 0}, {"Extra1", 1}, {"Extra2", 2}, {"Extra3", 3}, {"Snapshot", 4}, {"Extra4", 7}};
    for (const auto& n : names) {
        if (streamType == n.name) {
            subtype = n.subtype;
            return 0;
        }
    }
    FLUMEN_LOG(logWarn, "unsupport streamtype: %s\n", streamType.c_str());
    return -1;
}

std::string multicastSourceUrl(int channel, int subtype)
{
    char url[128];
    // URLs count channels from one: channel 0 with subtype 1 gives
    // cam/realmonitor?channel=1&subtype=1.
    std::snprintf(url, sizeof url, "cam/realmonitor?channel=%d&subtype=%d", channel + 1, subtype);
    return url;
}

Corsa::MediaCreateInfoRequest multicastCreateRequest(const std::string& url,
                                                     const Corsa::LiveSourceCreateProc& liveCreate)
{
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.flag = 0;
    request.urlType = 0;
    request.content = url.c_str();
    request.liveCreate = liveCreate;
    request.standardPacking = 1;
    request.durationS = 0;
    request.flag2 = 1;
    request.utc = 0;
    request.sourceUrl = nullptr;
    return request;
}

} // namespace Ostrel::Flumen
