#include "Config/ConfigRecordReader.h"
#include "Config/JsonRead.h"
#include "Config/MulticastConfigReader.h"
#include "Flumen/Config/ConfigItems.h"

#include <gtest/gtest.h>
#include <json/reader.h>

using namespace Ostrel::Flumen;

namespace {

Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

} // namespace

TEST(ConfigRecord, RtspAndSmallTablesReadTheirKeys)
{
    auto rtsp = readRtspConfig(parse(R"({"Enable":true,"Port":8554,"RTP":{"StartPort":30000,"EndPort":30100},
                                         "MaxConnections":12})"));
    EXPECT_TRUE(rtsp->enable);
    EXPECT_EQ(rtsp->port, 8554);
    EXPECT_EQ(rtsp->rtpStartPort, 30000);
    EXPECT_EQ(rtsp->rtpEndPort, 30100);
    EXPECT_EQ(rtsp->maxConnections, 12);

    // Missing keys and values of the wrong kind read as the null value does.
    auto odd = readRtspConfig(parse(R"({"Enable":"yes","Port":"x","RTP":7})"));
    EXPECT_FALSE(odd->enable);
    EXPECT_EQ(odd->port, 0);
    EXPECT_EQ(odd->rtpStartPort, 0);
    EXPECT_EQ(odd->maxConnections, 0);
    EXPECT_EQ(readRtspConfig(parse("[1,2]"))->port, 0);

    EXPECT_EQ(readQosConfig(parse(R"({"LiveVideo":46})"))->liveVideo, 46);
    EXPECT_EQ(readNtpConfig(parse(R"({"TimeZone":13})"))->timeZone, 13);
}

TEST(ConfigRecord, RemoteChannelsKeepArrayOrderAndCompareByEntries)
{
    auto record = readRemoteChannelsConfig(parse(R"([{"Enable":true,"Device":"b","Channel":3},
                                                      {"Device":"a"}])"));
    ASSERT_EQ(record->count, 2);
    EXPECT_TRUE(record->entries[0].enable);
    EXPECT_EQ(record->entries[0].device, "b");
    EXPECT_EQ(record->entries[0].channel, 3);
    EXPECT_FALSE(record->entries[1].enable);
    EXPECT_EQ(readRemoteChannelsConfig(parse("{}"))->count, 0);
    EXPECT_EQ(readRemoteChannelsConfig(parse("[]"))->count, 0);

    CRemoteChannelsConfig copy(*record);
    EXPECT_EQ(copy, *record);
    const RemoteChannelConfig* storage = copy.entries.data();
    copy = *record;  // equal: nothing changes
    EXPECT_EQ(copy.entries.data(), storage);
    CRemoteChannelsConfig shorter;
    shorter.count = 1;
    shorter.entries.resize(1);
    EXPECT_NE(copy, shorter);
    copy = shorter;
    EXPECT_EQ(copy.count, 1);
    EXPECT_EQ(copy, shorter);
}

TEST(ConfigRecord, RemoteDevicesPickThePortByProtocol)
{
    auto record = readRemoteDevicesConfig(parse(R"({
        "zeta": {"ProtocolType":"Onvif","HttpPort":80,"RtspPort":554,"Port":8000,
                 "VideoInputs":[{"MainStreamUrl":"rtsp://m","ServiceType":"TCP"}]},
        "alpha": {"ProtocolType":"General","RtspPort":554,"UserName":"u","Password":"p","Address":"10.0.0.2",
                  "VideoInputs":[{"MainStreamUrl":"rtsp://m","ExtraStreamUrl":"rtsp://e"}]},
        "mid": {"ProtocolType":"Ostrel2","Port":8000,"HttpPort":80}
    })"));
    ASSERT_EQ(record->count, 3);
    const RemoteDeviceConfig& general = record->entries[0];
    EXPECT_EQ(general.name, "alpha");
    EXPECT_EQ(general.port, 554);
    EXPECT_EQ(general.userName, "u");
    EXPECT_EQ(general.password, "p");
    EXPECT_EQ(general.address, "10.0.0.2");
    EXPECT_EQ(general.mainStreamUrl, "rtsp://m");
    EXPECT_EQ(general.extraStreamUrl, "rtsp://e");
    EXPECT_EQ(general.serviceType, "AUTO");
    const RemoteDeviceConfig& privateDevice = record->entries[1];
    EXPECT_EQ(privateDevice.name, "mid");
    EXPECT_EQ(privateDevice.port, 8000);
    EXPECT_EQ(privateDevice.serviceType, "AUTO");  // no "VideoInputs"
    const RemoteDeviceConfig& onvif = record->entries[2];
    EXPECT_EQ(onvif.port, 80);
    EXPECT_EQ(onvif.serviceType, "TCP");
    EXPECT_TRUE(onvif.mainStreamUrl.empty());
    EXPECT_EQ(readRemoteDevicesConfig(parse("[]"))->count, 0);
}

TEST(ConfigRecord, EncodeRunsChannelByChannelMainThenExtras)
{
    auto record = readEncodeConfig(parse(R"([
        {"MainFormat":[{"Video":{"BitRate":4096,"BitRateControl":"VBR","SVCTLayer":2}}],
         "ExtraFormat":[{"Video":{"BitRate":512}},{"Video":{"BitRate":256}},{"Video":{"BitRate":128}}]},
        {"ExtraFormat":[{"Video":{"BitRate":64,"BitRateControl":"CBR"}}]}
    ])"), nullptr);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->count, 5);
    EXPECT_EQ(record->entries[0].subStream, 0);
    EXPECT_EQ(record->entries[0].bitRate, 4096);
    EXPECT_EQ(record->entries[0].vbr, 1);
    EXPECT_TRUE(record->entries[0].svc);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(record->entries[k].channel, 0);
        EXPECT_EQ(record->entries[k].subStream, k);
        EXPECT_FALSE(record->entries[k].svc);
    }
    EXPECT_EQ(record->entries[4].channel, 1);
    EXPECT_EQ(record->entries[4].subStream, 1);
    EXPECT_EQ(record->entries[4].vbr, 0);

    EXPECT_FALSE(readEncodeConfig(parse("[]"), nullptr));
    EXPECT_FALSE(readEncodeConfig(parse("{}"), nullptr));
    EXPECT_FALSE(readEncodeConfig(parse(R"([{"ExtraFormat":[]}])"), nullptr));
}

TEST(ConfigRecord, PliantAdaptReadsAtMostFourExtraFlags)
{
    auto record = readPliantAdaptorConfig(parse(R"([
        {"MainFormat":[{"AdaptEnable":true}],
         "ExtraFormat":[{"AdaptEnable":true},{"AdaptEnable":false},{"AdaptEnable":true},{"AdaptEnable":true},
                        {"AdaptEnable":true},{"AdaptEnable":true}]},
        {"MainFormat":{"AdaptEnable":true}}
    ])"), nullptr);
    ASSERT_EQ(record->count, 2u);
    ASSERT_EQ(record->flags.size(), 2u);
    EXPECT_TRUE(record->flags[0].main);
    EXPECT_TRUE(record->flags[0].extra[0]);
    EXPECT_FALSE(record->flags[0].extra[1]);
    EXPECT_TRUE(record->flags[0].extra[3]);
    EXPECT_FALSE(record->flags[1].main);  // "MainFormat" not an array
    EXPECT_EQ(readPliantAdaptorConfig(parse("{}"), nullptr)->count, 0u);
}

TEST(ConfigRecord, MulticastTableFillsRtpWithAudioTwinAndTsWithDefaultTtl)
{
    CMulticastConfig record;
    EXPECT_TRUE(fillMulticastTable(parse(R"({
        "RTP":[{"Enable":true,"Channel":0,"StreamType":"Main","IPType":"IPV4","LocalAddr":"10.0.0.1",
                "MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":10000,"TTL":0}],
        "TS":[{"Channel":1,"StreamType":"Extra1","IPType":"IPV6","LocalAddr":"10.0.0.1",
               "MulticastAddr":"224.1.2.3","IPV6":"FF15::2","Port":10016,"TTL":0}],
        "UDP":[]
    })"), record, false, nullptr));
    ASSERT_EQ(record.m_rtp_multicast_count, 1);
    ASSERT_EQ(record.m_rtp_multicast_audio_count, 1);
    EXPECT_EQ(record.m_rtp_multicast[0].localAddr, "10.0.0.1");
    EXPECT_EQ(record.m_rtp_multicast[0].ipv6MulticastAddr, "FF15::1");
    EXPECT_EQ(record.m_rtp_multicast[0].ttl, 0);  // RTP keeps a TTL of 0
    EXPECT_EQ(record.m_rtp_multicast_audio[0].port, 10002);
    ASSERT_EQ(record.m_ts_multicast_count, 1);
    EXPECT_EQ(record.m_ts_multicast[0].ttl, 64);
    EXPECT_EQ(record.m_ts_multicast[0].multicastAddr, "FF15::2");  // IPv6 family picks "IPV6"
    EXPECT_EQ(record.m_ts_multicast[0].localAddr, "FF15::2");
    EXPECT_EQ(record.m_udp_multicast_count, 0);

    // A change that empties "TS" leaves the earlier TS entries in place.
    EXPECT_TRUE(fillMulticastTable(parse(R"({"TS":[]})"), record, false, nullptr));
    EXPECT_EQ(record.m_ts_multicast_count, 1);
    // With separate audio and video multicast "RTP" belongs to "MultiRTPAV".
    EXPECT_TRUE(fillMulticastTable(parse(R"({"RTP":[{},{}]})"), record, true, nullptr));
    EXPECT_EQ(record.m_rtp_multicast_count, 1);
}

TEST(ConfigRecord, PerChannelTablesCountStreamMembers)
{
    CMulticastConfig record;
    const Json::Value av = parse(R"([
        {"TTL":32,"Main":{"Video":{"Enable":true,"MulticastAddr":"224.1.2.4","IPV6":"FF15::4","Port":10000},
                          "Audio":{"Enable":false,"MulticastAddr":"224.1.2.4","IPV6":"FF15::4","Port":10002}},
         "Other":{"Video":{}}, "Extra1":{"Video":{"Port":10016},"Audio":{"Port":10018}}},
        {"TTL":8,"Extra4":{"Video":{"Port":10032}}}
    ])");
    EXPECT_TRUE(fillMultiRtpAvTable(av, record, nullptr));
    ASSERT_EQ(record.m_rtp_multicast_count, 3);
    ASSERT_EQ(record.m_rtp_multicast_audio_count, 3);
    EXPECT_EQ(record.m_rtp_multicast[0].streamType, "Main");
    EXPECT_EQ(record.m_rtp_multicast[0].ttl, 32);
    EXPECT_EQ(record.m_rtp_multicast[0].localAddr, "0.0.0.0");
    EXPECT_FALSE(record.m_rtp_multicast_audio[0].enable);
    EXPECT_EQ(record.m_rtp_multicast[1].streamType, "Extra1");
    EXPECT_EQ(record.m_rtp_multicast_audio[1].port, 10018);
    EXPECT_EQ(record.m_rtp_multicast[2].channel, 1);
    EXPECT_EQ(record.m_rtp_multicast[2].streamType, "Extra4");
    EXPECT_EQ(record.m_rtp_multicast[2].ttl, 8);

    // Elements without any stream member: nothing for the observer.
    EXPECT_FALSE(fillMultiPsTable(parse(R"([{"Other":{}}])"), record, nullptr));
    // An empty array is delivered with the record unchanged.
    const CMulticastConfig before = record;
    EXPECT_TRUE(fillMultiPsTable(parse("[]"), record, nullptr));
    EXPECT_EQ(record, before);

    EXPECT_TRUE(fillMultiRtpPvTable(parse(R"([{"Main":{"Enable":true,"IPType":"IPV4","MulticastAddr":"224.1.2.5",
                                                        "IPV6":"FF15::5","Port":10000,"TTL":64}}])"),
                                    record.m_hpv_multicast, record.m_hpv_multicast_count, nullptr));
    ASSERT_EQ(record.m_hpv_multicast_count, 1);
    EXPECT_EQ(record.m_hpv_multicast[0].localAddrType, "IPV4");
    EXPECT_EQ(record.m_ox_multicast_count, 0);
    EXPECT_NE(record, before);
}

TEST(ConfigRecord, MulticastRecordCopiesDeepAndComparesEveryArray)
{
    CMulticastConfig a;
    CMulticastConfig::resize(a.m_ps_multicast, a.m_ps_multicast_count, 2);
    a.m_ps_multicast[1].ipv6MulticastAddr = "FF15::9";
    CMulticastConfig b(a);
    EXPECT_EQ(a, b);
    b.m_ps_multicast[1].ipv6MulticastAddr = "FF15::8";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.m_ps_multicast[1].ipv6MulticastAddr, "FF15::9");  // the copy did not share entries
    b = a;
    EXPECT_EQ(a, b);
    b = b;
    EXPECT_EQ(a, b);
    b.resizeRtp(1);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.m_rtp_multicast_audio_count, 1);
}

TEST(ConfigRecord, ReusedArraysKeepFieldsTheTableDoesNotCarry)
{
    CMulticastConfig record;
    ASSERT_TRUE(fillMulticastTable(parse(R"({"RTP":[{"IPType":"IPV4","LocalAddr":"10.0.0.1","Port":10000}]})"),
                                   record, false, nullptr));
    const char* oneStream = R"([{"Main":{"Video":{"Port":12000},"Audio":{"Port":12002}}}])";
    // Same number of entries: overwritten in place, the address family stays.
    ASSERT_TRUE(fillMultiRtpAvTable(parse(oneStream), record, nullptr));
    EXPECT_EQ(record.m_rtp_multicast[0].localAddrType, "IPV4");
    EXPECT_EQ(record.m_rtp_multicast[0].port, 12000);
    EXPECT_EQ(record.m_rtp_multicast_audio[0].port, 12002);
    // Another number of entries: new entries, nothing carried over.
    ASSERT_TRUE(fillMultiRtpAvTable(parse(R"([{"Main":{"Video":{}},"Extra1":{"Video":{}}}])"), record, nullptr));
    ASSERT_EQ(record.m_rtp_multicast_count, 2);
    EXPECT_TRUE(record.m_rtp_multicast[0].localAddrType.empty());
}

TEST(ConfigRecord, EncodeFormatIsFoundWhateverTheShape)
{
    Json::Value table;
    ASSERT_TRUE(JsonRead::parseText(
        R"([{"MainFormat":[{"Video":{"BitRate":1}}],"ExtraFormat":[{"Video":{"BitRate":2}},7]}, 5, {"MainFormat":3}])",
        table));
    EXPECT_EQ(JsonRead::readInt(JsonRead::member(encodeFormatOf(table, 0, 0), "Video"), "BitRate"), 1);
    EXPECT_EQ(JsonRead::readInt(JsonRead::member(encodeFormatOf(table, 0, 1), "Video"), "BitRate"), 2);
    for (auto [channel, format] : {std::pair{0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}, {-1, 0}, {0, -1}})
        EXPECT_TRUE(encodeFormatOf(table, channel, format).isNull()) << channel << " " << format;
    EXPECT_TRUE(encodeFormatOf(Json::Value("Encode"), 0, 0).isNull());
}
