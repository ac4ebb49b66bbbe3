#include "Config/ConfigSupplier.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "HostFixture.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <vector>

using namespace Ostrel::Flumen;

namespace {

Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// Keeps every record an observer was handed.
struct Recorder {
    std::vector<std::pair<std::string, Memory::TSharedPtr<IConfigItems>>> calls;
    int answer = 0;
    int onConfig(const std::string& name, const Memory::TSharedPtr<IConfigItems>& record)
    {
        calls.emplace_back(name, record);
        return answer;
    }
    CConfigSupplier::Observer observer() { return CConfigSupplier::Observer(&Recorder::onConfig, this); }
    template <class T>
    T* last() const
    {
        return calls.empty() ? nullptr : dynamic_cast<T*>(calls.back().second.get());
    }
};

class ConfigSupplierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.registerAll();
        supplier = CConfigSupplier::createConfigSupplier();
        ASSERT_NE(supplier, nullptr);
    }
    void TearDown() override { CConfigSupplier::destroyConfigSupplier(supplier); }

    TestHost host;
    CConfigSupplier* supplier = nullptr;
    Recorder recorder;
};

// Calls one update procedure; a plain function per procedure, as GCC's
// UBSan misreads calls through a member pointer held in a table.
template <void (CConfigSupplier::*Procedure)(const Json::Value&, int&)>
void update(CConfigSupplier& supplier, const Json::Value& table, int& result)
{
    (supplier.*Procedure)(table, result);
}

const char* rtspTable = R"({"Enable":true,"Port":8554,"RTP":{"StartPort":30000,"EndPort":31000}})";

} // namespace

TEST_F(ConfigSupplierTest, RtspTableIsDeliveredAtOnceAndOnEveryAcceptedChange)
{
    ASSERT_EQ(host.config().store(cfgRtsp, parse(rtspTable)), 0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgRtsp, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgRtsp), 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, "RTSP");
    ASSERT_NE(recorder.last<CRtspConfig>(), nullptr);
    EXPECT_EQ(recorder.last<CRtspConfig>()->port, 8554);
    EXPECT_EQ(host.config().verifyCount(cfgRtsp), 1u);

    auto changed = parse(rtspTable);
    changed["Port"] = 9554;
    EXPECT_EQ(host.config().store(cfgRtsp, changed), 0);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.last<CRtspConfig>()->port, 9554);
    EXPECT_NE(recorder.calls[0].second, recorder.calls[1].second);  // a new record per update

    // A refused table is not stored and nobody hears of it.
    auto refused = parse(rtspTable);
    refused["Port"] = 0;
    EXPECT_EQ(host.config().store(cfgRtsp, refused), Host::CConfigManager::resultRefused);
    EXPECT_EQ(recorder.calls.size(), 2u);
    Json::Value stored;
    ASSERT_TRUE(host.config().getConfig(cfgRtsp, stored));
    EXPECT_EQ(stored["Port"].asInt(), 9554);

    // An observer that fails the RTSP record sets the refusal bit for the host.
    recorder.answer = -1;
    int result = 0;
    supplier->onRtspConfigUpdate(changed, result);
    EXPECT_EQ(result, 0x20);

    EXPECT_EQ(supplier->unregisterConfigObserver(cfgRtsp, recorder.observer()), 0);
    EXPECT_EQ(host.config().attachedCount(cfgRtsp), 0u);
    EXPECT_EQ(host.config().verifyCount(cfgRtsp), 0u);
    EXPECT_EQ(supplier->unregisterConfigObserver(cfgRtsp, recorder.observer()), -1);
}

TEST_F(ConfigSupplierTest, RegistrationResultsByTable)
{
    // Nothing stored: the tables that must exist fail, the others are watched.
    EXPECT_EQ(supplier->registerConfigCallback(cfgNtp), -1);
    EXPECT_EQ(host.config().attachedCount(cfgNtp), 0u);
    EXPECT_EQ(supplier->registerConfigCallback(cfgEncode), 0);
    EXPECT_EQ(supplier->registerConfigCallback("NoSuchTable"), 0);
    EXPECT_EQ(supplier->registerConfigCallback(cfgRemoteDevice), 0);
    EXPECT_EQ(host.config().attachedCount(cfgRemoteDevice), 1u);
    EXPECT_EQ(supplier->registerConfigObserver("", recorder.observer()), -1);
    EXPECT_EQ(supplier->registerConfigObserver(cfgNtp, CConfigSupplier::Observer()), -1);

    ASSERT_EQ(host.config().store(cfgNtp, parse(R"({"TimeZone":13})")), 0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgNtp, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgNtp), 0);
    ASSERT_NE(recorder.last<CNtpConfig>(), nullptr);
    EXPECT_EQ(recorder.last<CNtpConfig>()->timeZone, 13);

    // Without the host's configuration manager nothing registers.
    host.unregisterAll();
    EXPECT_EQ(supplier->registerConfigCallback(cfgQos), -1);
    EXPECT_EQ(supplier->registerConfigCallback(cfgEncode), 0);
    host.registerAll();
}

TEST_F(ConfigSupplierTest, FiveMulticastTablesShareOneRecord)
{
    ASSERT_EQ(host.config().store(cfgMulticast, parse(R"({"TS":[{"IPType":"IPV4","MulticastAddr":"224.1.2.3",
                                                                  "Port":10000,"Channel":0,"StreamType":"Main"}]})")),
              0);
    ASSERT_EQ(host.config().store(cfgMultiPs, parse(R"([{"Main":{"IPType":"IPV4","MulticastAddr":"224.1.2.6",
                                                                  "Port":10000}}])")),
              0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgMulticast, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgMulticast), 0);
    ASSERT_GE(recorder.calls.size(), 2u);
    const auto shared = recorder.calls[0].second;
    for (const auto& call : recorder.calls) {
        EXPECT_EQ(call.first, "Multicast");
        EXPECT_EQ(call.second, shared);
    }
    auto* record = recorder.last<CMulticastConfig>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_ts_multicast_count, 1);
    EXPECT_EQ(record->m_ps_multicast_count, 1);

    // A change of one table updates the same record in place.
    const size_t before = recorder.calls.size();
    ASSERT_EQ(host.config().store(cfgMultiHpv, parse(R"([{"Main":{"MulticastAddr":"224.1.2.7","IPV6":"FF15::7",
                                                                   "Port":10000},
                                                          "Extra1":{"MulticastAddr":"224.1.2.7","IPV6":"FF15::7",
                                                                    "Port":10016}}])")),
              0);
    ASSERT_EQ(recorder.calls.size(), before + 1);
    EXPECT_EQ(recorder.calls.back().second, shared);
    EXPECT_EQ(record->m_hpv_multicast_count, 2);
    EXPECT_EQ(record->m_ts_multicast_count, 1);

    // The verify procedures guard every table.
    EXPECT_EQ(host.config().store(cfgMultiHpv, parse(R"([{"Main":{"MulticastAddr":"10.0.0.1","Port":10000}}])")),
              Host::CConfigManager::resultRefused);
    EXPECT_EQ(record->m_hpv_multicast_count, 2);
    EXPECT_EQ(host.config().store(cfgMulticast, parse(R"({"UDP":[{"IPType":"IPV4","MulticastAddr":"224.9.9.9",
                                                                   "Port":80}]})")),
              Host::CConfigManager::resultRefused);

    // A table that names no stream is not handed out.
    EXPECT_EQ(host.config().store(cfgMultiPs, parse(R"([{"Nothing":{}}])")), 0);
    EXPECT_EQ(recorder.calls.size(), before + 1);
}

TEST_F(ConfigSupplierTest, DestroyDetachesEveryRegisteredTable)
{
    ASSERT_EQ(host.config().store(cfgQos, parse(R"({"LiveVideo":46})")), 0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgQos, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgQos), 0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgMulticast, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgMulticast), 0);
    ASSERT_EQ(supplier->registerConfigObserver(cfgRemoteChannel, recorder.observer()), 0);
    ASSERT_EQ(supplier->registerConfigCallback(cfgRemoteChannel), 0);
    EXPECT_EQ(host.config().attachedCount(cfgQos), 1u);
    EXPECT_EQ(host.config().attachedCount(cfgMultiPs), 1u);
    CConfigSupplier::destroyConfigSupplier(supplier);
    supplier = nullptr;
    for (const char* name : {cfgQos, cfgMulticast, cfgMultiRtpOx, cfgMultiPs, cfgMultiHpv, cfgRemoteChannel,
                             cfgRemoteDevice}) {
        EXPECT_EQ(host.config().attachedCount(name), 0u) << name;
        EXPECT_EQ(host.config().verifyCount(name), 0u) << name;
    }
    // Changes after the end reach nobody.
    const size_t calls = recorder.calls.size();
    EXPECT_EQ(host.config().store(cfgQos, parse(R"({"LiveVideo":10})")), 0);
    EXPECT_EQ(recorder.calls.size(), calls);
}

TEST_F(ConfigSupplierTest, TableOfTheWrongShapeIsRefusedAndTheLastValuesStay)
{
    using Update = void (*)(CConfigSupplier&, const Json::Value&, int&);
    struct Case {
        const char* observer;
        Update update;
        const char* good;
        bool object;  // the table is an object (else an array)
    } cases[] = {
        {cfgRtsp, &update<&CConfigSupplier::onRtspConfigUpdate>, rtspTable, true},
        {cfgQos, &update<&CConfigSupplier::onQosConfigUpdate>, R"({"LiveVideo":46})", true},
        {cfgNtp, &update<&CConfigSupplier::onNtpConfigUpdate>, R"({"TimeZone":13})", true},
        {cfgRemoteChannel, &update<&CConfigSupplier::onRemoteChannelConfigUpdate>,
         R"([{"Enable":true,"Channel":1}])", false},
        {cfgRemoteDevice, &update<&CConfigSupplier::onRemoteDeviceConfigUpdate>,
         R"({"cam":{"ProtocolType":"General"}})", true},
        {cfgEncode, &update<&CConfigSupplier::onEncodeConfigUpdate>,
         R"([{"MainFormat":[{"Video":{"BitRate":512}}]}])", false},
        {cfgPliantAdaptEncode, &update<&CConfigSupplier::onPliantAdaptorConfigUpdate>,
         R"([{"MainFormat":[{"AdaptEnable":true}]}])", false},
        {cfgMulticast, &update<&CConfigSupplier::onMulticastConfigUpdate>,
         R"({"TS":[{"IPType":"IPV4","MulticastAddr":"224.1.2.3","Port":10000}]})", true},
        {cfgMulticast, &update<&CConfigSupplier::onMultiRTPAVConfigUpdate>,
         R"([{"Main":{"Video":{"Port":10000}}}])", false},
        {cfgMulticast, &update<&CConfigSupplier::onMultiRTPOXConfigUpdate>, R"([{"Main":{"Port":10000}}])", false},
        {cfgMulticast, &update<&CConfigSupplier::onMultiHPVConfigUpdate>, R"([{"Main":{"Port":10000}}])", false},
        {cfgMulticast, &update<&CConfigSupplier::onMultiPSConfigUpdate>, R"([{"Main":{"Port":10000}}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.observer);
        Recorder seen;
        ASSERT_EQ(supplier->registerConfigObserver(c.observer, seen.observer()), 0);
        int result = 0;
        c.update(*supplier, parse(c.good), result);
        ASSERT_EQ(seen.calls.size(), 1u);
        Json::Value wrong[] = {Json::Value(), Json::Value(7), Json::Value("text"), Json::Value(true),
                               Json::Value(c.object ? Json::arrayValue : Json::objectValue)};
        for (const Json::Value& table : wrong) {
            result = 0;
            EXPECT_NO_THROW(c.update(*supplier, table, result)) << table.toStyledString();
            EXPECT_EQ(result, 0x20) << table.toStyledString();
            EXPECT_EQ(seen.calls.size(), 1u) << table.toStyledString();
        }
        // Elements of the wrong kind inside a table of the right shape read
        // as absent values and never throw.
        result = 0;
        EXPECT_NO_THROW(c.update(*supplier, parse(c.object ? R"({"RTP":5,"TS":[1,"x",[]],"UDP":{},"cam":7})"
                                                            : R"([1,"x",[],{"MainFormat":7,"Main":[]}])"),
                                              result));
        EXPECT_EQ(supplier->unregisterConfigObserver(c.observer, seen.observer()), 0);
    }
}
