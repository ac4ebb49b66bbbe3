// The default tables written into the host once per process, before the
// first supplier exists: the RTSP table and a multicast destination per
// channel and stream that has an encoder.
#include "Config/ConfigSupplier.h"
#include "Config/HostLookups.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

namespace {

std::atomic<uint64_t> g_defaultsWritten{0};
std::atomic<bool> g_separateAudioVideo{false};

constexpr char defaultIpv6Group[] = "FF15:0000:0000:0000:0000:0000:8000:0000";
constexpr int firstPort = 10000;
constexpr int lastPort = 60000;
constexpr int portStep = 16;
constexpr int snapshotStreamType = 4;  // no multicast for snapshots

Json::Value rtspDefault()
{
    Json::Value table(Json::objectValue);
    table["Enable"] = true;
    table["Port"] = 554;
    table["RTP"]["StartPort"] = 20000;
    table["RTP"]["EndPort"] = 40000;
    return table;
}

// The running destination: a port that steps by 16 and an address prefix
// that moves on when the ports run out.
struct Destination {
    int port = firstPort;
    int prefix = 2;
    std::string address = "224.1.2";

    void advance(int channel)
    {
        port += portStep;
        if (port > lastPort) {
            port = firstPort;
            ++prefix;
            address = ("224.1." + std::to_string(prefix)).substr(0, 15);
            FLUMEN_LOG(logInfo, "set multicast ip prefix:%s, channel:%d\n", address.c_str(), channel);
        }
    }
};

Json::Value flatEntry(bool enable, const std::string& group, int port, int channel, const char* stream)
{
    Json::Value entry(Json::objectValue);
    entry["Enable"] = enable;
    entry["MulticastAddr"] = group;
    entry["Port"] = port;
    entry["IPType"] = "IPV4";
    entry["IPV6"] = defaultIpv6Group;
    entry["LocalAddr"] = "0.0.0.0";
    entry["Channel"] = channel;
    entry["StreamType"] = stream;
    entry["TTL"] = 64;
    return entry;
}

Json::Value streamEntry(bool enable, const std::string& group, int port)
{
    Json::Value entry(Json::objectValue);
    entry["Enable"] = enable;
    entry["MulticastAddr"] = group;
    entry["Port"] = port;
    entry["TTL"] = 64;
    entry["IPType"] = "IPV4";
    entry["IPV6"] = defaultIpv6Group;
    return entry;
}

Json::Value avEntry(const std::string& group, int port)
{
    Json::Value entry(Json::objectValue);
    entry["Enable"] = true;
    entry["MulticastAddr"] = group;
    entry["IPV6"] = defaultIpv6Group;
    entry["Port"] = port;
    return entry;
}

} // namespace

bool CConfigSupplier::separateAudioVideoMulticast() { return g_separateAudioVideo.load(); }

bool CConfigSupplier::setDefaultCfg()
{
    if (g_defaultsWritten.load() != 0 || g_defaultsWritten.fetch_add(1) != 0) {
        return true;
    }
    auto manager = HostLookups::configManager();
    if (!manager) {
        FLUMEN_LOG(logError, "get config manager fail\n");
        return false;
    }
    if (!manager->setDefault(cfgRtsp, rtspDefault())) {
        FLUMEN_LOG(logError, "setDefault defaultRtspCfg fail\n");
    }

    bool vantorFound = false;
    Json::Value value;
    if (HostLookups::productValue("ValidMultiRTPVA", value, &vantorFound)) {
        g_separateAudioVideo = value.isBool() ? value.asBool() : (value.isNumeric() && value.asDouble() != 0.0);
        FLUMEN_LOG(logInfo, "m_validMultiRTPVA is %d\n", g_separateAudioVideo.load() ? 1 : 0);
    } else {
        if (!vantorFound) {
            FLUMEN_LOG(logError, " get IVantor failed \n");
        }
        // A product without the value keeps audio and video together.
        FLUMEN_LOG(logInfo, "get ValidMultiRTPVA failed\n");
    }
    int remoteChannels = 0;
    value = Json::Value();
    if (HostLookups::productValue("MaxRemoteInputChannels", value) && value.isInt() && value.asInt() >= 0) {
        remoteChannels = value.asInt();
    } else {
        // A product without the value has no remote inputs.
        FLUMEN_LOG(logInfo, "get remote_channel_num:%d failed \n", 0);
    }
    const bool separate = g_separateAudioVideo.load();

    Json::Value multicast;
    manager->getDefault(cfgMulticast, multicast);
    if (!multicast.isObject()) {
        multicast = Json::Value(Json::objectValue);
    }
    Json::Value multiRtpAv;
    if (separate) {
        manager->getDefault(cfgMultiRtpAv, multiRtpAv);
    }
    if (!multiRtpAv.isArray()) {
        multiRtpAv = Json::Value(Json::arrayValue);
    }
    Json::Value multiRtpOx(Json::arrayValue);
    Json::Value multiPs(Json::arrayValue);
    Json::Value multiHpv(Json::arrayValue);
    for (const char* part : {"TS", "RTP"}) {
        if (!multicast[part].isArray()) {
            multicast[part] = Json::Value(Json::arrayValue);
        }
    }

    const int video = HostLookups::videoInputCount();
    const int audio = HostLookups::audioInputCount();
    const int local = video > audio ? video : audio;
    const int channels = local + remoteChannels;
    FLUMEN_LOG(logInfo,
               "setDefaultCfg remote_channel_num:%d,local_channel_num:%d,video_channel_num:%d,audio_channel_num:%d\n",
               remoteChannels, local, video, audio);

    Destination destination;
    Json::ArrayIndex k = 0;
    for (int c = 0; c < channels; ++c) {
        for (int s = 0; s < 6; ++s) {
            if (s == snapshotStreamType) {
                continue;
            }
            int streamType = 0;
            if (s != 0 && getStreamType(s, streamType) != 0) {
                FLUMEN_LOG(logError, "getStreamType failed\n");
                continue;
            }
            if (!HostLookups::hasVideoEncoder(c, s) && !HostLookups::hasAudioEncoder(c, streamType)) {
                continue;
            }
            const char* name = StreamTypeNames[s].name.c_str();
            const std::string& prefix = destination.address;
            const int port = destination.port;
            const Json::ArrayIndex channel = static_cast<Json::ArrayIndex>(c);
            multicast["TS"][k] = flatEntry(false, prefix + ".3", port, c, name);
            if (!separate) {
                multicast["RTP"][k] = flatEntry(true, prefix + ".4", port, c, name);
            } else {
                multiRtpAv[channel][name]["Video"] = avEntry(prefix + ".4", port);
                multiRtpAv[channel][name]["Audio"] = avEntry(prefix + ".4", port + 2);
                multiRtpAv[channel]["TTL"] = 64;
            }
            multiRtpOx[channel][name] = streamEntry(false, prefix + ".5", port);
            multiPs[channel][name] = streamEntry(false, prefix + ".6", port);
            multiHpv[channel][name] = streamEntry(true, prefix + ".7", port);
            ++k;
            destination.advance(c);
        }
    }

    if (!manager->setDefault(cfgMulticast, multicast)) {
        FLUMEN_LOG(logError, "setDefault Multicast fail\n");
    }
    if (separate && !manager->setDefault(cfgMultiRtpAv, multiRtpAv)) {
        FLUMEN_LOG(logError, "setDefault MultiRTPAV fail\n");
    }
    if (!manager->setDefault(cfgMultiRtpOx, multiRtpOx)) {
        FLUMEN_LOG(logError, "setDefault MultiRTPPrivateFrame fail\n");
    }
    if (!manager->setDefault(cfgMultiPs, multiPs)) {
        FLUMEN_LOG(logError, "setDefault MultiPS fail\n");
    }
    if (!manager->setDefault(cfgMultiHpv, multiHpv)) {
        FLUMEN_LOG(logError, "setDefault MultiHPV fail\n");
    }
    return true;
}

} // namespace Ostrel::Flumen
