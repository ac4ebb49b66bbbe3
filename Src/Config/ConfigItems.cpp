#include "Flumen/Config/ConfigItems.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

IConfigItems::~IConfigItems() = default;

bool MulticastChannelConfig::operator==(const MulticastChannelConfig& rhs) const
{
    return enable == rhs.enable && channel == rhs.channel && streamType == rhs.streamType &&
           localAddrType == rhs.localAddrType && localAddr == rhs.localAddr &&
           multicastAddr == rhs.multicastAddr && ipv6MulticastAddr == rhs.ipv6MulticastAddr &&
           port == rhs.port && ttl == rhs.ttl;
}

namespace {

// Index of the first differing entry, or -1 when the arrays are equal.
int firstDifference(const CMulticastConfig::Entries& a, const CMulticastConfig::Entries& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<int>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<int>(n);
}

} // namespace

bool CMulticastConfig::operator==(const CMulticastConfig& rhs) const
{
    if (m_rtp_multicast_count != rhs.m_rtp_multicast_count || m_ts_multicast_count != rhs.m_ts_multicast_count ||
        m_udp_multicast_count != rhs.m_udp_multicast_count ||
        m_rtp_multicast_audio_count != rhs.m_rtp_multicast_audio_count ||
        m_ox_multicast_count != rhs.m_ox_multicast_count || m_ps_multicast_count != rhs.m_ps_multicast_count ||
        m_hpv_multicast_count != rhs.m_hpv_multicast_count) {
        return false;
    }
    int i = firstDifference(m_rtp_multicast, rhs.m_rtp_multicast);
    if (i >= 0) {
        if (static_cast<size_t>(i) < m_rtp_multicast.size() && static_cast<size_t>(i) < rhs.m_rtp_multicast.size()) {
            const MulticastChannelConfig& l = m_rtp_multicast[i];
            const MulticastChannelConfig& r = rhs.m_rtp_multicast[i];
            FLUMEN_LOG(logDebug,
                       "[%p], [i = %d]m_rtp_multicast[i] != rhs.m_rtp_multicast[i], enable=%d, rhs.enable=%d  "
                       "channel=%d, rhs.channel=%d, streamType=%s, rhs.streamType=%s, localAddrType=%s, "
                       "rhs.localAddrType=%s, localAddr=%s, rhs.localAddr=%s, multicastAddr=%s, "
                       "rhs.multicastAddr=%s, port=%d, rhs.port=%d, ttl=%d, rhs.ttl=%d\n",
                       static_cast<const void*>(this), i, l.enable, r.enable, l.channel, r.channel,
                       l.streamType.c_str(), r.streamType.c_str(), l.localAddrType.c_str(), r.localAddrType.c_str(),
                       l.localAddr.c_str(), r.localAddr.c_str(), l.multicastAddr.c_str(), r.multicastAddr.c_str(),
                       l.port, r.port, l.ttl, r.ttl);
        }
        return false;
    }
    struct Named {
        const char* name;
        const Entries& lhs;
        const Entries& rhs;
    };
    const Named others[] = {
        {"m_ts_multicast", m_ts_multicast, rhs.m_ts_multicast},
        {"m_udp_multicast", m_udp_multicast, rhs.m_udp_multicast},
        {"m_rtp_multicast_audio", m_rtp_multicast_audio, rhs.m_rtp_multicast_audio},
        {"m_ox_multicast", m_ox_multicast, rhs.m_ox_multicast},
        {"m_ps_multicast", m_ps_multicast, rhs.m_ps_multicast},
        {"m_hpv_multicast", m_hpv_multicast, rhs.m_hpv_multicast},
    };
    for (const Named& n : others) {
        i = firstDifference(n.lhs, n.rhs);
        if (i >= 0) {
            FLUMEN_LOG(logDebug, "[%p], %s[%d] != rhs.%s[%d]\n", static_cast<const void*>(this), n.name, i, n.name, i);
            return false;
        }
    }
    return true;
}

void CMulticastConfig::resize(Entries& entries, int32_t& countField, int32_t count)
{
    if (count < 0) {
        count = 0;
    }
    entries.assign(static_cast<size_t>(count), MulticastChannelConfig{});
    countField = count;
}

void CMulticastConfig::resizeRtp(int32_t count)
{
    resize(m_rtp_multicast, m_rtp_multicast_count, count);
    resize(m_rtp_multicast_audio, m_rtp_multicast_audio_count, count);
}

bool RemoteChannelConfig::operator==(const RemoteChannelConfig& rhs) const
{
    return enable == rhs.enable && device == rhs.device && channel == rhs.channel;
}

bool CRemoteChannelsConfig::operator==(const CRemoteChannelsConfig& rhs) const
{
    return count == rhs.count && entries == rhs.entries;
}

CRemoteChannelsConfig& CRemoteChannelsConfig::operator=(const CRemoteChannelsConfig& rhs)
{
    if (*this == rhs) {
        return *this;
    }
    count = rhs.count;
    entries = rhs.entries;
    return *this;
}

} // namespace Ostrel::Flumen
