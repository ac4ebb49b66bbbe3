// The configured multicast destinations of a session's tracks, and the
// check that ends a multicast session when its configuration changed.
#include "FakeSvrSession.h"

#include "Multicast/MulticastAddrInfo.h"
#include "Rtsp/Server/RtspSvrSession.h"

#include <gtest/gtest.h>

using namespace RtspServerTest;

namespace {

MulticastChannelConfig entry(int channel, const char* streamType, const char* group, int port, int ttl)
{
    MulticastChannelConfig e;
    e.enable = true;
    e.channel = channel;
    e.streamType = streamType;
    e.localAddrType = "IPV4";
    e.multicastAddr = group;
    e.ipv6MulticastAddr = "ff15::8000:1";
    e.port = port;
    e.ttl = ttl;
    return e;
}

void configure(RtspSvrSessionConfig& c, int ttl)
{
    c.multicast.m_rtp_multicast = {entry(0, "Main", "239.1.1.1", 40000, ttl), entry(0, "Extra4", "239.1.1.7", 41000, ttl)};
    c.multicast.m_rtp_multicast_audio = {entry(0, "Main", "239.1.1.1", 40000, ttl),
                                         entry(0, "Extra4", "239.1.1.7", 41000, ttl)};
    c.multicast.m_ox_multicast = {entry(0, "Main", "239.1.1.9", 42000, ttl)};
    c.multicast.m_rtp_multicast_count = 2;
    c.multicast.m_rtp_multicast_audio_count = 2;
    c.multicast.m_ox_multicast_count = 1;
}

class CTestSession : public CRtspSvrSession {
public:
    using CRtspSvrSession::CRtspSvrSession;
    using CRtspSvrSession::get_multicast_cfginfo;
    using CRtspSvrSession::m_urlInfo;
};

} // namespace

TEST(SvrSessionMulticast, DestinationsFollowTheTablesAndTheTrack)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { configure(c, 16); });
    CRecordingManager manager;
    CTestSession session(&manager);
    struct Case {
        int subtype;
        int mediaIndex;
        int table;
        const char* ipVersion;
        int result;
        const char* address;
        int port;
    };
    for (const Case& c : {Case{0, 0, 0, "IPV4", 0, "239.1.1.1", 40000}, Case{0, 3, 0, "IPV4", 0, "239.1.1.1", 40006},
                          Case{0, 1, 0, "IPV4", 0, "239.1.1.1", 40000}, Case{0, 2, 0, "IPV4", 0, "239.1.1.1", 40002},
                          Case{7, 0, 0, "IPV4", 0, "239.1.1.7", 41000}, Case{0, 0, 1, "IPV4", 0, "239.1.1.9", 42000},
                          Case{0, 0, 0, "IPV6", 0, "ff15::8000:1", 40000}, Case{5, 0, 0, "IPV4", -1, "", 0},
                          Case{6, 0, 0, "IPV4", -1, "", 0}, Case{1, 0, 0, "IPV4", -1, "", 0},
                          Case{0, 8, 0, "IPV4", -1, "", 0}, Case{0, 0, 2, "IPV4", -1, "", 0}}) {
        MulticastAddrInfo out;
        const int result = session.get_multicast_cfginfo(0, c.subtype, c.mediaIndex, c.table, c.ipVersion, &out);
        EXPECT_EQ(result, c.result) << c.subtype << "/" << c.mediaIndex << "/" << c.table;
        if (result == 0) {
            EXPECT_EQ(out.address, c.address) << c.subtype << "/" << c.mediaIndex;
            EXPECT_EQ(out.port, c.port) << c.subtype << "/" << c.mediaIndex;
            EXPECT_EQ(out.ttl, 16);
            EXPECT_EQ(out.ipVersion, c.ipVersion);
        }
    }
    MulticastAddrInfo out;
    EXPECT_EQ(session.get_multicast_cfginfo(-1, 0, 0, 0, "IPV4", &out), -1);
    EXPECT_EQ(session.get_multicast_cfginfo(3, 0, 0, 0, "IPV4", &out), -1); // no entry for that channel
}

TEST(SvrSessionMulticast, ChangedSettingsEndTheSessionUnchangedOnesDoNot)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { configure(c, 16); });
    CRecordingManager manager;
    CTestSession session(&manager);
    session.m_urlInfo.channel = 0;
    session.m_urlInfo.subtype = 0;
    // Nothing remembered yet: nothing to compare.
    session.on_manager_event(1);
    EXPECT_FALSE(session.hasExited());

    MulticastAddrInfo current;
    ASSERT_EQ(session.get_multicast_cfginfo(0, 0, 0, 0, "IPV4", &current), 0);
    session.set_multicast_addr(0, current);
    session.on_manager_event(1);
    EXPECT_FALSE(session.hasExited());

    // A changed TTL alone is a change.
    config.change([](RtspSvrSessionConfig& c) { configure(c, 32); });
    session.on_manager_event(1);
    EXPECT_TRUE(session.hasExited());
    EXPECT_EQ(session.exitCode(), 0x9b0000u);
}
