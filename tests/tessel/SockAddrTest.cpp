/*
 * Checks the address classes that turn text and a port into a socket address and back. A
 * constructor or setter parses the text, and the getters then read family, port, printable form or
 * raw bytes from the same object, so later checks build on what earlier setters left. Bad text
 * shows as an invalid object or a negative return.
 */
#include "Tessel/SockAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

using namespace Tessel;

TEST(SockAddr, StorageParsesBothFamiliesAndMappedAddresses)
{
    struct Case {
        const char* text;
        bool valid;
        int real, input;
        const char* shown;
    } cases[] = {
        {"192.168.1.20", true, 1, 1, "192.168.1.20"},
        {"::1", true, 2, 2, "::1"},
        {"[fe80::1]", true, 2, 2, "fe80::1"},
        {"::ffff:10.0.0.7", true, 1, 2, "10.0.0.7"},
        {"300.1.1.1", false, 0, 0, nullptr},
        {"", false, 0, 0, nullptr},
    };
    for (auto& c : cases) {
        CSockAddrStorage a(c.text, 554);
        ASSERT_EQ(a.IsValid(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(a.GetRealType(), c.real) << c.text;
        EXPECT_EQ(a.GetInputType(), c.input) << c.text;
        EXPECT_EQ(a.GetPort(), 554);
        char buf[64];
        EXPECT_STREQ(a.GetIpStr(buf, sizeof(buf)), c.shown);
    }
    CSockAddrStorage none(nullptr, 1);
    EXPECT_FALSE(none.IsValid());
    char tiny[4];
    EXPECT_EQ(CSockAddrStorage("10.0.0.1", 1).GetIpStr(tiny, sizeof(tiny)), nullptr);
}

TEST(SockAddr, SettersAndRawBytes)
{
    CSockAddrStorage a("10.1.2.3", 1);
    ASSERT_EQ(a.SetPort(8554), 0);
    EXPECT_EQ(a.GetPort(), 8554);
    // Switches the object from IPv4 to IPv6; the port must survive the change.
    ASSERT_EQ(a.SetIp("2001:db8::5"), 0);
    EXPECT_EQ(a.GetPort(), 8554);
    uint8_t b[16];
    ASSERT_EQ(a.GetIpv6Bytes(b), 0);
    EXPECT_EQ(b[0], 0x20);
    EXPECT_EQ(b[15], 0x05);
    EXPECT_LT(a.SetIp("nonsense..."), 0);

    CSockAddrIPv4 v4;
    EXPECT_TRUE(v4.IsValid()); // any address
    EXPECT_EQ(v4.GetIp(), 0u);
    ASSERT_EQ(v4.SetAddr("192.0.2.9:7000"), 0);
    EXPECT_EQ(v4.GetPort(), 7000);
    EXPECT_EQ(v4.GetIp(), inet_addr("192.0.2.9")); // network order
    EXPECT_LT(v4.SetAddr("::1"), 0);
    // Ports end at 65535, so 99999 is refused and not wrapped to 34463.
    EXPECT_LT(v4.SetAddr("1.2.3.4:99999"), 0);
    EXPECT_LT(v4.GetIpv6Bytes(b), 0);
    ASSERT_EQ(v4.SetIp("::ffff:1.2.3.4"), 0);
    char buf[64];
    EXPECT_STREQ(v4.GetIpStr(buf, sizeof(buf)), "1.2.3.4");

    CSockAddrIPv6 v6;
    EXPECT_EQ(v6.GetAddrType(), 2);
    ASSERT_EQ(v6.SetAddr("[::1]:9000"), 0);
    EXPECT_EQ(v6.GetPort(), 9000);
    EXPECT_LT(v6.SetAddr("1.2.3.4"), 0);
    EXPECT_LT(v6.SetAddr("[::1"), 0);

    CSockAddrStorage copy(v6);
    EXPECT_EQ(copy.GetRealType(), 2);
    EXPECT_EQ(copy.GetPort(), 9000);
}

TEST(SockAddr, ResolvesHostNames)
{
    CSockAddrStorage a("localhost", 80);
    if (!a.IsValid())
        GTEST_SKIP() << "no resolver for localhost";
    EXPECT_EQ(a.GetPort(), 80);
}
