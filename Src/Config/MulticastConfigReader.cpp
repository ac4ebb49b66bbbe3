#include "Config/MulticastConfigReader.h"

#include "Config/JsonRead.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"

#include <json/writer.h>

namespace Ostrel::Flumen {

using namespace JsonRead;

namespace {

constexpr char anyAddress[] = "0.0.0.0";

bool isIpv4(const Json::Value& entry) { return readString(entry, "IPType") == "IPV4"; }

// Fields common to the entries of the "Multicast" table.
void readFlatEntry(const Json::Value& entry, MulticastChannelConfig& out)
{
    out.enable = readBool(entry, "Enable");
    out.channel = readInt(entry, "Channel");
    out.streamType = readString(entry, "StreamType");
    out.localAddrType = readString(entry, "IPType");
    out.localAddr = readString(entry, isIpv4(entry) ? "LocalAddr" : "IPV6");
    out.port = readInt(entry, "Port");
}

void logEntry(const void* owner, const char* kind, int index, const MulticastChannelConfig& entry,
              const Json::Value& source)
{
    if (entry.channel == 0 || entry.channel == 1) {
        FLUMEN_LOG(logInfo, "[%p], %s multicast[%d]:\n%s\n", owner, kind, index, source.toStyledString().c_str());
    }
}

void fillRtpPart(const Json::Value& rtp, CMulticastConfig& record, const void* owner)
{
    FLUMEN_LOG(logInfo, "[%p], config rtp multicast begine \n", owner);
    const int32_t n = static_cast<int32_t>(rtp.size());
    if (n != record.m_rtp_multicast_count) {
        record.resizeRtp(n);
    }
    for (int32_t i = 0; i < n; ++i) {
        const Json::Value& source = rtp[i];
        MulticastChannelConfig& video = record.m_rtp_multicast[i];
        readFlatEntry(source, video);
        video.multicastAddr = readString(source, "MulticastAddr");
        video.ipv6MulticastAddr = readString(source, "IPV6");
        video.ttl = readInt(source, "TTL");
        MulticastChannelConfig& audio = record.m_rtp_multicast_audio[i];
        audio = video;
        audio.port = video.port + 2;
        logEntry(owner, "rtp", i, video, source);
    }
}

// "TS" and "UDP": the group address follows the address family; a TTL of 0
// means the usual 64.
void fillTsOrUdpPart(const Json::Value& part, CMulticastConfig::Entries& entries, int32_t& count, const char* kind,
                     const void* owner)
{
    FLUMEN_LOG(logInfo, "[%p], config %s multicast begine \n", owner, kind);
    const int32_t n = static_cast<int32_t>(part.size());
    if (n != count) {
        CMulticastConfig::resize(entries, count, n);
    }
    for (int32_t i = 0; i < n; ++i) {
        const Json::Value& source = part[i];
        MulticastChannelConfig& entry = entries[i];
        readFlatEntry(source, entry);
        entry.multicastAddr = readString(source, isIpv4(source) ? "MulticastAddr" : "IPV6");
        entry.ttl = readInt(source, "TTL");
        if (entry.ttl == 0) {
            entry.ttl = 64;
        }
        logEntry(owner, kind, i, entry, source);
    }
}

// Number of (channel element, stream member) pairs of a per-channel table.
int32_t countStreamMembers(const Json::Value& table)
{
    int32_t count = 0;
    for (Json::ArrayIndex c = 0; c < table.size(); ++c) {
        for (const IdNamePair& type : StreamTypeNames) {
            const char* name = type.name.c_str();
            if (name[0] != '\0' && table[c].isObject() && table[c].isMember(name)) {
                ++count;
            }
        }
    }
    return count;
}

// Walks the stream members of a per-channel table in channel order and, per
// channel, in stream-type order, handing each to `fill` with its running index.
template <class Fill>
void forEachStreamMember(const Json::Value& table, int32_t limit, Fill fill)
{
    int32_t index = 0;
    for (Json::ArrayIndex c = 0; c < table.size(); ++c) {
        const Json::Value& channel = table[c];
        for (const IdNamePair& type : StreamTypeNames) {
            const char* name = type.name.c_str();
            if (index >= limit) {
                return;
            }
            if (name[0] != '\0' && channel.isObject() && channel.isMember(name)) {
                fill(index++, static_cast<int32_t>(c), name, channel, channel[name]);
            }
        }
    }
}

} // namespace

bool fillMulticastTable(const Json::Value& table, CMulticastConfig& record, bool separateAudioVideo,
                        const void* owner)
{
    const Json::Value& rtp = member(table, "RTP");
    if (!separateAudioVideo && isNonEmptyArray(rtp)) {
        fillRtpPart(rtp, record, owner);
    }
    const Json::Value& ts = member(table, "TS");
    if (isNonEmptyArray(ts)) {
        fillTsOrUdpPart(ts, record.m_ts_multicast, record.m_ts_multicast_count, "ts", owner);
    }
    const Json::Value& udp = member(table, "UDP");
    if (isNonEmptyArray(udp)) {
        fillTsOrUdpPart(udp, record.m_udp_multicast, record.m_udp_multicast_count, "udp", owner);
    }
    return true;
}

bool fillMultiRtpAvTable(const Json::Value& table, CMulticastConfig& record, const void* owner)
{
    if (!isNonEmptyArray(table)) {
        return true;
    }
    const int32_t n = countStreamMembers(table);
    if (n == 0) {
        FLUMEN_LOG(logError, "[%p], MultiRTPAV config is empty\n", owner);
        return false;
    }
    if (n != record.m_rtp_multicast_count) {
        record.resizeRtp(n);
    }
    forEachStreamMember(table, n, [&](int32_t i, int32_t c, const char* name, const Json::Value& channel,
                                      const Json::Value& stream) {
        const int32_t ttl = readInt(channel, "TTL");
        auto fill = [&](const Json::Value& media, MulticastChannelConfig& entry) {
            entry.enable = readBool(media, "Enable");
            entry.channel = c;
            entry.streamType = name;
            entry.localAddr = anyAddress;
            entry.multicastAddr = readString(media, "MulticastAddr");
            entry.ipv6MulticastAddr = readString(media, "IPV6");
            entry.port = readInt(media, "Port");
            entry.ttl = ttl;
        };
        fill(member(stream, "Video"), record.m_rtp_multicast[i]);
        fill(member(stream, "Audio"), record.m_rtp_multicast_audio[i]);
    });
    return true;
}

bool fillMultiRtpPvTable(const Json::Value& table, CMulticastConfig::Entries& entries, int32_t& count,
                         const void* owner)
{
    if (!isNonEmptyArray(table)) {
        return true;
    }
    const int32_t n = countStreamMembers(table);
    if (n == 0) {
        FLUMEN_LOG(logError, "[%p], MultiRTPPrivateFrame config is empty\n", owner);
        return false;
    }
    if (n != count) {
        CMulticastConfig::resize(entries, count, n);
    }
    forEachStreamMember(table, n, [&](int32_t i, int32_t c, const char* name, const Json::Value&,
                                      const Json::Value& stream) {
        MulticastChannelConfig& entry = entries[i];
        entry.enable = readBool(stream, "Enable");
        entry.channel = c;
        entry.streamType = name;
        entry.localAddrType = readString(stream, "IPType");
        entry.localAddr = anyAddress;
        entry.multicastAddr = readString(stream, "MulticastAddr");
        entry.ipv6MulticastAddr = readString(stream, "IPV6");
        entry.port = readInt(stream, "Port");
        entry.ttl = readInt(stream, "TTL");
    });
    return true;
}

bool fillMultiPsTable(const Json::Value& table, CMulticastConfig& record, const void* owner)
{
    if (!isNonEmptyArray(table)) {
        return true;
    }
    const int32_t n = countStreamMembers(table);
    if (n == 0) {
        FLUMEN_LOG(logError, "[%p], MultiPS config is empty\n", owner);
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], config ps multicast begine \n", owner);
    if (n != record.m_ps_multicast_count) {
        CMulticastConfig::resize(record.m_ps_multicast, record.m_ps_multicast_count, n);
    }
    forEachStreamMember(table, n, [&](int32_t i, int32_t c, const char* name, const Json::Value&,
                                      const Json::Value& stream) {
        MulticastChannelConfig& entry = record.m_ps_multicast[i];
        entry.enable = readBool(stream, "Enable");
        entry.channel = c;
        entry.streamType = name;
        entry.localAddrType = readString(stream, "IPType");
        entry.localAddr = anyAddress;
        entry.multicastAddr = readString(stream, isIpv4(stream) ? "MulticastAddr" : "IPV6");
        entry.port = readInt(stream, "Port");
        entry.ttl = readInt(stream, "TTL");
        if (c == 0 || c == 1) {
            FLUMEN_LOG(logInfo, "[%p], rtp multicast[%d][%s]:\n%s\n", owner, c, name,
                       stream.toStyledString().c_str());
        }
    });
    return true;
}

} // namespace Ostrel::Flumen
