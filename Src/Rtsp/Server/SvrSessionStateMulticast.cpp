// The configured multicast destination of a session's track.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Flumen/SdpMaker.h"

#include "FlumenLog.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"

namespace Ostrel::Flumen {

int CSvrSessionBase::get_multicast_cfginfo(int channel, int subtype, int mediaIndex, int table, std::string ipVersion,
                                           MulticastAddrInfo* out)
{
    int typeIndex = subtype;
    if (subtype != StreamSubtype::main && getVideoStreamType(subtype, typeIndex) != 0) {
        FLUMEN_LOG(logError, "[%p], getVideoStreamType fail \n", static_cast<void*>(this));
        appendErrorText("[getVideoStreamType fail]");
        return -1;
    }
    if (out == nullptr || mediaIndex < 0 || mediaIndex > 7 || channel < 0 ||
        (table != multicastTableRtp && table != multicastTablePrivate)) {
        FLUMEN_LOG(logError, "[%p], args invalid, mediaIndex:%d, channel:%d, subtype:%d configItem:%d\n",
                   static_cast<void*>(this), mediaIndex, channel, subtype, table);
        appendErrorText("[args invalid]");
        return -1;
    }
    CMulticastConfig config;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        config = sharedSessionConfigLocked().multicast;
    }
    const bool audio = table == multicastTableRtp && (mediaIndex == SdpTrack::audio1 || mediaIndex == SdpTrack::audio2);
    const CMulticastConfig::Entries& entries = table == multicastTablePrivate
                                                   ? config.m_ox_multicast
                                                   : (audio ? config.m_rtp_multicast_audio : config.m_rtp_multicast);
    const std::string& typeName = StreamTypeNames[typeIndex].name;
    for (const MulticastChannelConfig& entry : entries) {
        if (entry.channel != channel || entry.streamType != typeName || !entry.enable) {
            continue;
        }
        const bool v6 = ipVersion == "IPV6";
        out->address = v6 ? entry.ipv6MulticastAddr : entry.multicastAddr;
        out->ipVersion = v6 ? "IPV6" : "IPV4";
        out->port = entry.port + 2 * mediaIndex - (audio ? 2 : 0);
        out->ttl = entry.ttl;
        return 0;
    }
    if (table == multicastTablePrivate) {
        FLUMEN_LOG(logError, "[%p], multicast of rtpprivate is not enable, mediaIndex:%d \n", static_cast<void*>(this),
                   mediaIndex);
        appendErrorText("[multicast of rtpprivate is not enable]");
    } else if (audio) {
        FLUMEN_LOG(logError, "[%p], multicast of audio[%d] is not enable \n", static_cast<void*>(this), mediaIndex);
        appendErrorText("[multicast of audio is not enable]");
    } else {
        FLUMEN_LOG(logError, "[%p], multicast of video or other media[%d] is not enable \n", static_cast<void*>(this),
                   mediaIndex);
        appendErrorText("[multicast of video or other media is not enable]");
    }
    return -1;
}

} // namespace Ostrel::Flumen
