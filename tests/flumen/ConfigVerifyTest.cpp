#include "Config/ConfigVerify.h"
#include "Config/MulticastAddress.h"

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

TEST(MulticastAddress, AcceptsOnlyGroupLiterals)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"224.0.0.1", true},        {"239.255.255.255", true}, {"240.0.0.1", false},
        {"10.1.1.1", false},        {"223.255.255.255", false}, {"224.1.2", false},
        {"224.1.2.256", false},     {"224.1.2.3.4", false},    {"", false},
        {"multicast.example", false}, {"FF15::8000:0", true},   {"ff02::1", true},
        {"FF15:0000:0000:0000:0000:0000:8000:0000", true},     {"fe80::1", false},
        {"::1", false},             {"FF15:::1", false},       {"FF15::1::2", false},
        {"FF15:0:0:0:0:0:0:0:1", false}, {"ff0e::ffff:224.1.2.3", true}, {"FF1G::1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidMulticastAddress(c.text), c.valid) << c.text;
    }
    EXPECT_FALSE(isValidMulticastAddress(nullptr));
}

TEST(ConfigVerify, RtspTableNeedsValidPorts)
{
    struct Case {
        const char* table;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"Port":554,"RTP":{"StartPort":20000,"EndPort":40000}})", true},
        {R"({"RTP":{"StartPort":20000,"EndPort":20000}})", true},  // "Port" missing
        {R"({"Port":0,"RTP":{"StartPort":20000,"EndPort":40000}})", false},
        {R"({"Port":65536,"RTP":{"StartPort":20000,"EndPort":40000}})", false},
        {R"({"Port":554})", false},                                 // no "RTP"
        {R"({"Port":554,"RTP":{"StartPort":40000,"EndPort":20000}})", false},
        {R"({"Port":554,"RTP":{"StartPort":"20000","EndPort":40000}})", false},
        {"null", false},
    };
    for (const Case& c : cases) {
        int result = 0x1;
        verifyRtspTable(parse(c.table), result, nullptr);
        EXPECT_EQ(result, c.accepted ? 0x1 : 0x21) << c.table;
    }
}

TEST(ConfigVerify, MulticastTablesCheckPortsAndAddresses)
{
    struct Case {
        const char* name;
        const char* table;
        bool accepted;
    };
    const Case cases[] = {
        {"Multicast", R"({"RTP":[{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":10000}]})", true},
        {"Multicast", R"({"RTP":[{"MulticastAddr":"224.1.2.4","IPV6":"FE15::1","Port":10000}]})", false},
        {"Multicast", R"({"RTP":[{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":1024}]})", false},
        {"Multicast", R"({"TS":[{"IPType":"IPV4","MulticastAddr":"224.1.2.3","IPV6":"bad","Port":65500}]})", true},
        {"Multicast", R"({"TS":[{"IPType":"IPV6","MulticastAddr":"224.1.2.3","IPV6":"bad","Port":65500}]})", false},
        {"Multicast", R"({"UDP":[{"IPType":"IPV4","MulticastAddr":"10.0.0.1","Port":20000}]})", false},
        {"Multicast", "{}", true},
        {"Multicast", "null", false},
        {"MultiRTPAV", R"([{"Main":{"Video":{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":10000},
                                    "Audio":{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":10002}}}])", true},
        {"MultiRTPAV", R"([{"Main":{"Video":{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":10000},
                                    "Audio":{"MulticastAddr":"224.1.2.4","IPV6":"FF15::1","Port":65501}}}])", false},
        {"MultiRTPAV", "[]", true},
        {"MultiRTPOX", R"([{"Extra1":{"MulticastAddr":"224.1.2.5","IPV6":"FF15::1","Port":10000}}])", true},
        {"MultiRTPOX", R"([{"Extra1":{"MulticastAddr":"225.1.2.5","IPV6":"FF15::1","Port":100}}])", false},
        {"MultiRTPOX", R"([{"Unknown":{"Port":100}}])", true},
        {"MultiPS", R"([{"Main":{"MulticastAddr":"224.1.2.6","Port":10000}}])", true},
        {"MultiPS", R"([{"Main":{"MulticastAddr":"1.1.1.1","Port":10000}}])", false},
        {"MultiPS", "null", false},
    };
    for (const Case& c : cases) {
        int result = 0;
        const Json::Value table = parse(c.table);
        const std::string name = c.name;
        if (name == "Multicast") {
            verifyMulticastTable(table, result, false, nullptr);
        } else if (name == "MultiRTPAV") {
            verifyMultiRtpAvTable(table, result, nullptr);
        } else if (name == "MultiRTPOX") {
            verifyMultiRtpPvTable(table, result, nullptr);
        } else {
            verifyMultiPsTable(table, result, nullptr);
        }
        EXPECT_EQ(result, c.accepted ? 0 : resultRefused) << c.name << " " << c.table;
    }
    // With separate audio and video multicast the "RTP" part is not the product's.
    int result = 0;
    verifyMulticastTable(parse(R"({"RTP":[{"Port":1}]})"), result, true, nullptr);
    EXPECT_EQ(result, 0);
}
