/*
 * Delivers named configuration tables to the service through onConfigUpdate and checks which of
 * them reach the listener's session manager. Encode, multicast and time zone tables are judged by
 * the listener's copy of the settings. The RTSP table is read back from the service, and the
 * adaptation table from a process-wide shared record.
 */
#include "Rtsp/Server/RtspServiceLoader.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManager.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// The host's tables as the configuration supplier hands them to the
// service. The listener's copy of the settings tells what was published:
// RtspSvrConfigNeedRtcp is stored without publication, so it reaches the
// listener only with the next publishing change.
class HostTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leaves 1 in the listener's copy and 0 in the service's own settings. A later needRtcp of
        // 0 in the listener therefore proves a publication, even if the delivered table changed
        // nothing.
        uint8_t needRtcp = 1;
        ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigNeedRtcp, &needRtcp), 0);
        service.settings().publishNow();
        needRtcp = 0;
        ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigNeedRtcp, &needRtcp), 0);
        ASSERT_EQ(published().needRtcp, 1) << "not published yet";
    }

    RtspSvrSessionConfig published() { return service.rtspSvr()->sessionManager()->config(); }

    template <class Table>
    int deliver(const char* name, const Table& table)
    {
        // The table is copied, so a test can alter its own object and deliver it again without
        // touching the earlier delivery.
        return service.onConfigUpdate(name, std::make_shared<Table>(table));
    }

    CRtspServiceLoader service;
};

TEST_F(HostTables, IdenticalEncodeTableIsNotPublished)
{
    // A default table equals what the fresh service already holds.
    EXPECT_EQ(deliver("Encode", CEncodeConfig()), 0);
    EXPECT_EQ(published().needRtcp, 1);
    CEncodeConfig changed;
    EncodeChannelConfig entry;
    entry.channel = 2;
    entry.bitRate = 4096;
    changed.entries.push_back(entry);
    changed.count = 1;
    EXPECT_EQ(deliver("Encode", changed), 0);
    EXPECT_EQ(published().needRtcp, 0);
    ASSERT_EQ(published().encode.entries.size(), 1u);
    EXPECT_EQ(published().encode.entries[0].bitRate, 4096);
}

TEST_F(HostTables, IdenticalMulticastTableIsNotPublished)
{
    EXPECT_EQ(deliver("Multicast", CMulticastConfig()), 0);
    EXPECT_EQ(published().needRtcp, 1);
    CMulticastConfig changed;
    // Sets the entry count along with the storage, which is why the count of 1 is expected below
    // without being assigned.
    changed.resizeRtp(1);
    changed.m_rtp_multicast[0].port = 40000;
    EXPECT_EQ(deliver("Multicast", changed), 0);
    EXPECT_EQ(published().needRtcp, 0);
    EXPECT_EQ(published().multicast.m_rtp_multicast_count, 1);
}

TEST_F(HostTables, EveryTimeZoneUpdateIsPublished)
{
    CNtpConfig ntp;
    ntp.timeZone = service.settings().sessionConfig().timeZone;
    EXPECT_EQ(deliver("NTP", ntp), 0);
    EXPECT_EQ(published().needRtcp, 0) << "published although unchanged";
    ntp.timeZone = 21;
    deliver("NTP", ntp);
    EXPECT_EQ(published().timeZone, 21);
}

TEST_F(HostTables, UnknownTableAndWrongRecordChangeNothing)
{
    // An unknown name and a record of the wrong type both return 0, so only the needRtcp marker
    // shows that nothing happened.
    EXPECT_EQ(deliver("Weather", CNtpConfig()), 0);
    EXPECT_EQ(deliver("Multicast", CNtpConfig()), 0);
    EXPECT_EQ(published().needRtcp, 1);
}

TEST_F(HostTables, PortChangeWithoutAStartIsOnlyStored)
{
    CRtspConfig rtsp;
    rtsp.enable = true;
    rtsp.port = 1554;
    EXPECT_EQ(deliver("RTSP", rtsp), 0);
    EXPECT_EQ(service.rtspTableCopy().port, 1554);
    EXPECT_FALSE(service.rtspSvr()->isStarted());
    // Once initialised, a table without a port change is not taken.
    ASSERT_EQ(service.initConfig(), 0);
    // The port is still 1554, so the whole table is passed over and the stored connection limit
    // stays 0.
    rtsp.maxConnections = 9;
    EXPECT_EQ(deliver("RTSP", rtsp), 0);
    EXPECT_EQ(service.rtspTableCopy().maxConnections, 0);
    // This does change the port, but 70000 is out of range, so the stored table keeps 1554.
    rtsp.port = 70000;
    EXPECT_EQ(deliver("RTSP", rtsp), 0);
    EXPECT_EQ(service.rtspTableCopy().port, 1554);
}

TEST_F(HostTables, AdaptationTableReachesTheSessions)
{
    CPliantAdaptorConfig pliant;
    pliant.count = 1;
    pliant.flags.resize(1);
    pliant.flags[0].main = true;
    EXPECT_EQ(deliver("PliantAdaptEncode", pliant), 0);
    // Read through a free function rather than the service, as the sessions share this record.
    const auto shared = sharedPliantAdaptorConfig();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->flags[0].main);
}

} // namespace
