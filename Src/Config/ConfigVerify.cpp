#include "Config/ConfigVerify.h"

#include "Config/JsonRead.h"
#include "Config/MulticastAddress.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"

#include <string>

namespace Ostrel::Flumen {

using namespace JsonRead;

namespace {

bool isValidPort(int port) { return port >= 1025 && port <= 65500; }
bool isValidListenPort(int port) { return port >= 1 && port <= 65535; }

// "Port" valid, and both group addresses valid.
bool isValidDualEntry(const Json::Value& entry, const void* owner)
{
    const std::string addr = readString(entry, "MulticastAddr");
    const std::string ipv6 = readString(entry, "IPV6");
    return isValidPort(readInt(entry, "Port")) && isValidMulticastAddress(addr.c_str(), owner) &&
           isValidMulticastAddress(ipv6.c_str(), owner);
}

// Stream members of a per-channel table, in channel and stream-type order;
// `check` returns false to refuse, which ends the walk.
template <class Check>
void forEachStreamMember(const Json::Value& table, int& result, Check check)
{
    if (!table.isArray()) {
        return;
    }
    for (Json::ArrayIndex c = 0; c < table.size(); ++c) {
        const Json::Value& channel = table[c];
        if (!channel.isObject()) {
            continue;
        }
        for (const IdNamePair& type : StreamTypeNames) {
            const char* name = type.name.c_str();
            if (name[0] != '\0' && channel.isMember(name) && !check(static_cast<int>(c), name, channel[name])) {
                result |= resultRefused;
                return;
            }
        }
    }
}

} // namespace

void verifyRtspTable(const Json::Value& table, int& result, const void* owner)
{
    if (table.isNull()) {
        FLUMEN_LOG(logError, "[%p], onRTSPConfigVerify, invalid configinfo\n", owner);
        result |= resultRefused;
        return;
    }
    const Json::Value& port = member(table, "Port");
    if (port.isInt() && !isValidListenPort(port.asInt())) {
        FLUMEN_LOG(logError, "[%p], invalid RTSP config, port:%d\n", owner, port.asInt());
        result |= resultRefused;
        return;
    }
    const Json::Value& rtp = member(table, "RTP");
    const Json::Value& start = member(rtp, "StartPort");
    const Json::Value& end = member(rtp, "EndPort");
    const int startPort = start.isInt() ? start.asInt() : 0;
    const int endPort = end.isInt() ? end.asInt() : 0;
    if (!isValidListenPort(startPort) || !isValidListenPort(endPort) || endPort < startPort) {
        FLUMEN_LOG(logError, "[%p], invalid RTSP config, startPort:%d, endPort:%d\n", owner, startPort, endPort);
        result |= resultRefused;
    }
}

void verifyMulticastTable(const Json::Value& table, int& result, bool separateAudioVideo, const void* owner)
{
    if (table.isNull()) {
        FLUMEN_LOG(logError, "[%p], invalid configinfo \n", owner);
        result |= resultRefused;
        return;
    }
    const Json::Value& rtp = member(table, "RTP");
    if (!separateAudioVideo && rtp.isArray()) {
        for (Json::ArrayIndex i = 0; i < rtp.size(); ++i) {
            if (!isValidDualEntry(rtp[i], owner)) {
                FLUMEN_LOG(logError, "[%p], input rtp config[%d] multicast address %s[%s], port = %d\n", owner,
                           static_cast<int>(i), readString(rtp[i], "MulticastAddr").c_str(),
                           readString(rtp[i], "IPV6").c_str(), readInt(rtp[i], "Port"));
                result |= resultRefused;
                return;
            }
        }
    }
    for (const char* kind : {"TS", "UDP"}) {
        const Json::Value& part = member(table, kind);
        if (!part.isArray()) {
            continue;
        }
        for (Json::ArrayIndex i = 0; i < part.size(); ++i) {
            const Json::Value& entry = part[i];
            const bool ipv4 = readString(entry, "IPType") == "IPV4";
            const std::string addr = readString(entry, ipv4 ? "MulticastAddr" : "IPV6");
            const int port = readInt(entry, "Port");
            if (!isValidPort(port) || !isValidMulticastAddress(addr.c_str(), owner)) {
                FLUMEN_LOG(logError, "[%p], input %s config[%d] multicast address %s, port = %d\n", owner,
                           kind[0] == 'T' ? "ts" : "udp", static_cast<int>(i), addr.c_str(), port);
                result |= resultRefused;
                return;
            }
        }
    }
}

void verifyMultiRtpAvTable(const Json::Value& table, int& result, const void* owner)
{
    if (table.isNull()) {
        FLUMEN_LOG(logError, "[%p], onMultiRTPAVConfigVerify, invalid configinfo \n", owner);
        result |= resultRefused;
        return;
    }
    forEachStreamMember(table, result, [owner](int, const char* name, const Json::Value& stream) {
        const Json::Value& video = member(stream, "Video");
        const Json::Value& audio = member(stream, "Audio");
        if (isValidDualEntry(video, owner) && isValidDualEntry(audio, owner)) {
            return true;
        }
        FLUMEN_LOG(logError,
                   "[%p], input MultiRTPAV %s videoMulticastAddr %s[%s], videoPort = %d, audioMulticastAddr "
                   "%s[%s], audioPort %d\n",
                   owner, name, readString(video, "MulticastAddr").c_str(), readString(video, "IPV6").c_str(),
                   readInt(video, "Port"), readString(audio, "MulticastAddr").c_str(),
                   readString(audio, "IPV6").c_str(), readInt(audio, "Port"));
        return false;
    });
}

void verifyMultiRtpPvTable(const Json::Value& table, int& result, const void* owner)
{
    if (table.isNull()) {
        FLUMEN_LOG(logError, "[%p], onMultiRTPPrivateFrameConfigVerify, invalid configinfo \n", owner);
        result |= resultRefused;
        return;
    }
    forEachStreamMember(table, result, [owner](int channel, const char*, const Json::Value& stream) {
        if (isValidDualEntry(stream, owner)) {
            return true;
        }
        FLUMEN_LOG(logError, "[%p], input MultiRTPPrivateFrame config[%d] multicast address %s[%s], port = %d\n",
                   owner, channel, readString(stream, "MulticastAddr").c_str(), readString(stream, "IPV6").c_str(),
                   readInt(stream, "Port"));
        return false;
    });
}

void verifyMultiPsTable(const Json::Value& table, int& result, const void* owner)
{
    if (table.isNull()) {
        FLUMEN_LOG(logError, "[%p], onPsMulticastConfigVerify, invalid configinfo \n", owner);
        result |= resultRefused;
        return;
    }
    forEachStreamMember(table, result, [owner](int channel, const char*, const Json::Value& stream) {
        const int port = readInt(stream, "Port");
        const std::string addr = readString(stream, "MulticastAddr");
        if (isValidPort(port) && isValidMulticastAddress(addr.c_str(), owner)) {
            return true;
        }
        FLUMEN_LOG(logError, "[%p], MultiPS config[%d] port = %d is invalid\n", owner, channel, port);
        FLUMEN_LOG(logDebug, "[%p], MultiPS config[%d] multicast address %s is invalid\n", owner, channel,
                   addr.c_str());
        return false;
    });
}

} // namespace Ostrel::Flumen
