/*
 * Checks CRtspServiceSettings by numeric setting id: which ids can be written or read, which
 * values are refused, and which writes are published. The fixture installs a publisher that counts
 * its calls and keeps the last copy, so a test can compare what is stored with what was handed on.
 * Encryption records and stream source settings are process-wide rather than part of the object
 * under test, so they have to be put back to defaults or they would leak into other tests.
 */
#include "Rtsp/Server/RtspServiceSettings.h"

#include "StreamSource/SourceSettings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;

namespace {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Done before and after each test, because the encryption settings are a singleton that
        // outlives the fixture.
        CStreamEncryptSettings::instance().restoreDefaults();
        settings.setPublisher([this](const RtspSvrSessionConfig& copy) {
            ++publications;
            published = copy;
        });
    }
    void TearDown() override { CStreamEncryptSettings::instance().restoreDefaults(); }

    // setConfig receives only an address, so T must be the type that the id expects; the compiler
    // cannot catch a wrong width.
    template <class T>
    int set(int id, T value)
    {
        return settings.setConfig(id, &value);
    }
    template <class T>
    T get(int id, int* rc = nullptr)
    {
        // Value-initialised, so for an integer type a refused read returns 0 instead of stack
        // contents. UnsupportedIdsBySide relies on this.
        T value{};
        const int r = settings.getConfig(id, &value);
        if (rc != nullptr) {
            *rc = r;
        }
        return value;
    }

    CRtspServiceSettings settings;
    int publications = 0;
    RtspSvrSessionConfig published;
};

struct ChangeCounter {
    void onChange(int) { ++count; }
    int count = 0;
};

} // namespace

TEST_F(SettingsFixture, FreshServiceReadsDefaults)
{
    EXPECT_EQ(get<uint32_t>(1), 5u);
    EXPECT_EQ(get<uint32_t>(2), 5u);
    EXPECT_EQ(get<uint32_t>(20), 5u);
    EXPECT_EQ(get<int32_t>(12), -1);
    EXPECT_EQ(get<int32_t>(49), 1456);
    EXPECT_FLOAT_EQ(get<float>(55), 8.0f);
    EXPECT_EQ(get<uint32_t>(21), 1u);
    EXPECT_EQ(get<uint8_t>(15), 1);
    EXPECT_EQ(get<uint8_t>(36), 0xFF);
    EXPECT_EQ(get<SessionEventConfig>(61).videoDelayThresholdMs, 1000u);
    EXPECT_EQ(get<PWQTEncryptConfig>(14).Level, 4u);
    EXPECT_EQ(settings.sessionConfig().timeZone, 0);
    EXPECT_EQ(settings.sessionConfig().gbCascade.udpMaxPort, 60000);
}

TEST_F(SettingsFixture, AuthTypesAcceptOnlyConfiguredValues)
{
    // A fresh service reads 5 from these ids, but 5 cannot be written back: once a type is set,
    // this call offers no way to return to the unconfigured state.
    for (int id : {1, 2, 20}) {
        EXPECT_EQ(set<uint32_t>(id, 5), -1) << id; // the default means "not configured", never "none"
        EXPECT_EQ(set<uint32_t>(id, 7), -1) << id;
        EXPECT_EQ(get<uint32_t>(id), 5u) << id;
        EXPECT_EQ(set<uint32_t>(id, 4), 0) << id;
        EXPECT_EQ(get<uint32_t>(id), 4u) << id;
        EXPECT_EQ(set<uint32_t>(id, 0), 0) << id;
    }
}

TEST_F(SettingsFixture, RangeChecksAtTheirBounds)
{
    struct Case {
        int id;
        int32_t value;
        int rc;
    };
    // Both ranges include their ends: id 49 takes 500 to 2000, id 78 takes 576 to 1500.
    const Case cases[] = {{49, 500, 0},  {49, 2000, 0}, {49, 499, -1}, {49, 2001, -1},
                          {78, 576, 0},  {78, 1500, 0}, {78, 575, -1}, {78, 1501, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(set<int32_t>(c.id, c.value), c.rc) << c.id << " " << c.value;
    }
    // The last accepted value survives the two refused writes that came after it: 2000 stays after
    // 499 and 2001.
    EXPECT_EQ(get<int32_t>(49), 2000);
    // Id 78 can be written but not read through getConfig, so the stored value is taken from the
    // session settings.
    EXPECT_EQ(settings.sessionConfig().mtu, 1500);
}

// Ids 21 and 50 work on the same policy. Writing 1 to id 21 succeeds but leaves a policy of 1 in
// place, and id 21 then still reads 0. After a write of 0, the same write of 1 selects policy 2.
TEST_F(SettingsFixture, UdpSendStrategyKeepsAnotherPolicy)
{
    SendPolicyConfig policy;
    policy.policy = 1;
    ASSERT_EQ(set(50, policy), 0);
    EXPECT_EQ(set<uint32_t>(21, 1), 0);
    EXPECT_EQ(get<SendPolicyConfig>(50).policy, 1u);
    EXPECT_EQ(get<uint32_t>(21), 0u);
    EXPECT_EQ(set<uint32_t>(21, 0), 0);
    EXPECT_EQ(set<uint32_t>(21, 1), 0);
    EXPECT_EQ(get<SendPolicyConfig>(50).policy, 2u);
    EXPECT_EQ(set<uint32_t>(21, 2), -1);
}

TEST_F(SettingsFixture, PortRangeTakesOnlySoundPairs)
{
    // The TCP and UDP pairs are judged separately, and the call returns 0 even if a pair is
    // ignored. Here the TCP pair starts at 0 and is dropped, while 2000 to 3000 is stored for UDP.
    EXPECT_EQ(set(77, PortRangeConfig{0, 100, 2000, 3000}), 0);
    PortRangeConfig stored = settings.sessionConfig().gbCascade;
    EXPECT_EQ(stored.tcpMinPort, 10000);
    EXPECT_EQ(stored.tcpMaxPort, 60000);
    EXPECT_EQ(stored.udpMinPort, 2000);
    EXPECT_EQ(stored.udpMaxPort, 3000);
    // Neither pair is taken: the TCP ends are equal and the UDP maximum is above 65535. The values
    // from the first call remain.
    EXPECT_EQ(set(77, PortRangeConfig{5000, 5000, 100, 65536}), 0);
    stored = settings.sessionConfig().gbCascade;
    EXPECT_EQ(stored.tcpMinPort, 10000);
    EXPECT_EQ(stored.udpMinPort, 2000);
    EXPECT_EQ(stored.udpMaxPort, 3000);
}

TEST_F(SettingsFixture, RefusedValuesStoreNothingAndPublishNothing)
{
    // The first member picks the buffer and the second is its length. Index 1 is refused, and so
    // is a length of 0.
    EXPECT_EQ(set(30, SndBufLenValue{1, 100}), -1);
    EXPECT_EQ(set(30, SndBufLenValue{0, 0}), -1);
    SessionAliveConfig alive;
    alive.timeout = 10;
    alive.interval = 0;
    EXPECT_EQ(set(69, alive), -1);
    // One check covers the three refusals above, since a publication by any of them would have
    // raised the count.
    EXPECT_EQ(publications, 0);
    EXPECT_EQ(set(30, SndBufLenValue{0, 4096}), 0);
    EXPECT_EQ(settings.sessionConfig().sndBufLen[0], 4096);
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(settings.setConfig(1, nullptr), -1);
    EXPECT_EQ(settings.getConfig(1, nullptr), -1);
}

TEST_F(SettingsFixture, UnsupportedIdsBySide)
{
    for (int id : {0, 3, 5, 6, 9, 10, 82, 1000}) {
        EXPECT_EQ(set<int64_t>(id, 1), -1) << id;
    }
    // Not the same list as for writing: id 4, for example, is refused here but accepted by
    // setConfig below.
    for (int id : {0, 3, 4, 5, 9, 10, 18, 29, 30, 34, 44, 53, 54, 69, 71, 77, 78, 80, 81}) {
        int rc = 0;
        const int64_t untouched = get<int64_t>(id, &rc);
        EXPECT_EQ(rc, -1) << id;
        // get starts from 0, so this shows that the refused read put no value into the caller's
        // buffer.
        EXPECT_EQ(untouched, 0) << id;
    }
    EXPECT_EQ(set<int32_t>(4, 30), 0);
    EXPECT_EQ(settings.sessionConfig().keepAliveSeconds, 30);
}

TEST_F(SettingsFixture, EverySettableIdReadsBackWhatWasSet)
{
    // A plain value of each readable record id, written and read back.
    for (int id : {7, 8, 12, 16, 17, 24, 25, 33, 39, 40, 42, 51, 57, 61, 66}) {
        // One oversized byte pattern serves for the different record types, and comparing only
        // bytes 0 and 3 avoids needing their sizes. For id 7 those bytes are 7 and 10.
        uint8_t in[128];
        for (size_t i = 0; i < sizeof(in); ++i) {
            in[i] = static_cast<uint8_t>(id + i);
        }
        uint8_t out[128] = {};
        ASSERT_EQ(settings.setConfig(id, in), 0) << id;
        ASSERT_EQ(settings.getConfig(id, out), 0) << id;
        EXPECT_EQ(out[0], in[0]) << id;
        EXPECT_EQ(out[3], in[3]) << id;
    }
    for (int id : {15, 22, 26, 36, 37, 52, 58, 59, 62, 63, 79, 32, 65, 67}) {
        EXPECT_EQ(set<uint8_t>(id, 7), 0) << id;
        EXPECT_EQ(get<uint8_t>(id), 7) << id;
    }
    EXPECT_EQ(set<uint32_t>(13, 9), 0);
    EXPECT_EQ(settings.startChannel(), 9u);
    int marker = 0;
    // For id 11 the address itself is the value: the pointer passed in is what get returns, not
    // the integer behind it.
    EXPECT_EQ(settings.setConfig(11, &marker), 0);
    EXPECT_EQ(get<void*>(11), &marker);
    EXPECT_EQ(set<float>(55, 2.5f), 0);
    EXPECT_FLOAT_EQ(get<float>(55), 2.5f);
}

TEST_F(SettingsFixture, PublishesOnlyForPublishingIds)
{
    EXPECT_EQ(set<uint8_t>(15, 0), 0);
    EXPECT_EQ(publications, 0);
    EXPECT_EQ(set<int32_t>(12, 50), 0);
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(published.maxConns, 50);
    EXPECT_EQ(published.needRtcp, 0); // arrives with the next publishing change
    EXPECT_EQ(set<uint32_t>(13, 2), 0); // held by the service itself
    EXPECT_EQ(publications, 1);
}

TEST_F(SettingsFixture, FirstUseRunsOnceBeforeTheFirstStore)
{
    CRtspServiceSettings fresh;
    int runs = 0;
    int32_t seen = 0;
    // The hook reads the settings while the first setConfig is in progress. It sees -1, the
    // default, and not 20, so it ran before the store.
    fresh.setFirstUseHook([&] {
        ++runs;
        seen = fresh.sessionConfig().maxConns;
    });
    int32_t value = 20;
    EXPECT_EQ(fresh.setConfig(12, &value), 0);
    EXPECT_EQ(fresh.setConfig(12, &value), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, -1);
}

TEST_F(SettingsFixture, EncryptionRecordSignalsFireOnChangeOnly)
{
    ChangeCounter counter;
    CStreamEncryptSettings::ChangeProc proc(&ChangeCounter::onChange, &counter);
    // Attaching returns a positive number on success, -2 for a procedure that is already attached,
    // and -1 for a null procedure or an id without a change signal.
    EXPECT_GT(settings.attachConfig(14, &proc), 0);
    EXPECT_EQ(settings.attachConfig(14, &proc), -2);
    EXPECT_EQ(settings.attachConfig(70, &proc), -1);
    EXPECT_EQ(settings.attachConfig(14, nullptr), -1);

    PWQTEncryptConfig record = get<PWQTEncryptConfig>(14);
    record.Level = 1;
    std::strcpy(record.psk, "secret");
    EXPECT_EQ(set(14, record), 0);
    // Writing an identical record succeeds but raises no signal, so the count below stays at 1.
    EXPECT_EQ(set(14, record), 0);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(get<PWQTEncryptConfig>(14).Level, 1u);
    // The procedure points at a local counter, so it has to be detached before the test returns.
    EXPECT_GE(settings.detachConfig(14, &proc), 0);
    EXPECT_EQ(settings.detachConfig(99, &proc), -1);
}

TEST_F(SettingsFixture, SrtpKeyLengthIsBounded)
{
    SrtpEncryptConfig srtp;
    // An excessive length is cut to 128 and the write succeeds, whereas the range-checked ids
    // refuse such a value.
    srtp.keylen = 1000;
    EXPECT_EQ(set(28, srtp), 0);
    EXPECT_EQ(get<SrtpEncryptConfig>(28).keylen, 128u);
}

TEST_F(SettingsFixture, FrameEventKeepsProcedureWhenGivenEmpty)
{
    ChangeCounter counter;
    SendFrameEventValue value;
    value.mask = 3;
    Fundus::TFunction1<void, int> proc(&ChangeCounter::onChange, &counter);
    // Only the bytes are copied; nothing here calls the procedure, the test just asks later
    // whether it is empty.
    std::memcpy(static_cast<void*>(&value.proc), &proc, sizeof(value.proc));
    EXPECT_EQ(set(43, value), 0);
    SendFrameEventValue emptyProc;
    emptyProc.mask = 1;
    // Mask and procedure are stored independently: the mask becomes 1, while the empty procedure
    // does not replace the earlier one.
    EXPECT_EQ(set(43, emptyProc), 0);
    const SendFrameEventValue out = get<SendFrameEventValue>(43);
    EXPECT_EQ(out.mask, 1u);
    EXPECT_FALSE(out.proc.empty());
}

TEST_F(SettingsFixture, StreamSourceValuesReachTheSources)
{
    EXPECT_EQ(set(60, LowLatencyConfig{0x8, 12}), 0);
    EXPECT_EQ(set<uint8_t>(65, 1), 0);
    SdpPayloadNames names = {{"100", "101"}};
    uint8_t dewarp = 1;
    // The record carries pointers, so dewarp and names must stay alive during the setConfig call.
    SdpInfoConfigValue sdp;
    sdp.mask = 0x3;
    sdp.dewarp = &dewarp;
    sdp.payloadNames = &names;
    EXPECT_EQ(set(56, sdp), 0);
    const StreamSourceSettings source = getStreamSourceSettings();
    EXPECT_EQ(source.lowLatencyMask, 0x8u);
    EXPECT_EQ(source.cacheNum, 12);
    EXPECT_TRUE(source.audioWeakCheck);
    EXPECT_EQ(source.sdpMask, 0x3u);
    EXPECT_STREQ(source.sdpPayloadNames.names[0], "100");

    SdpPayloadNames readNames{};
    SdpInfoConfigValue out;
    // For reading, the caller supplies the storage: the names are written to where this pointer
    // leads.
    out.payloadNames = &readNames;
    EXPECT_EQ(settings.getConfig(56, &out), 0);
    EXPECT_EQ(out.mask, 0x3u);
    EXPECT_STREQ(readNames.names[1], "101");
    // Id 46 reads the mask that was written through id 60.
    EXPECT_EQ(get<uint32_t>(46), 0x8u);
    setStreamSourceSettings(StreamSourceSettings{});
}
