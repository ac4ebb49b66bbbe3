// The server configuration store: the 27 ids' length checks and round
// trips, the change notices and the dump.
#include "Debug/NetCmdParser.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSvr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Ostrel::Flumen;

// Drives the process-wide configuration store through its set, get, attach and dump calls, and
// checks what is accepted, refused, announced and printed. The store is one shared instance, so
// the fixture resets it around each test and a test may start from the defaults. Records travel as
// raw bytes plus a length under a numeric id, while multicast tables arrive as whole objects
// through their own entry point. Small counter structs stand in as listeners, and the console
// tests reach the same store through the server's debug command.
class HttpOxConfigTest : public ::testing::Test {
protected:
    void SetUp() override { CHttpOxConfig::instance().resetForTest(); }
    void TearDown() override { CHttpOxConfig::instance().resetForTest(); }
    CHttpOxConfig& config = CHttpOxConfig::instance();
};

TEST_F(HttpOxConfigTest, RecordsTakeOnlyTheirExactLength)
{
    struct Case {
        int id;
        int size;
    };
    // Each pair is an id and the exact byte count its record must have. A changed record layout
    // needs its number here changed too.
    const Case cases[] = {
        {HttpOxSvrConfigZLVEncrypt, 312},     {HttpOxSvrConfigMaxConns, 40},   {HttpOxSvrConfigTcpSendBuf, 4},
        {HttpOxSvrConfigRtpMaxLen, 4},        {HttpOxSvrConfigPlaybackBlock, 1}, {HttpOxSvrConfigStreamDebug, 80},
        {HttpOxSvrConfigOXEncrypt3, 340},     {HttpOxSvrConfigOXEncrypt4, 80}, {HttpOxSvrConfigStreamControl, 120},
        {HttpOxSvrConfigUdpSendBuf, 4},       {HttpOxSvrConfigKeepAlive, 4},   {HttpOxSvrConfigMediaCacheEnable, 4},
        {HttpOxSvrConfigDigestAuth, 56},      {HpvSvrConfigUdpSendStrategy, 4}, {HpvSvrConfigMediaFlowCalc, 40},
        {HpvSvrConfigVRQSendStrategy, 100},   {HttpOxSvrConfigTrace, 1},       {HttpOxSvrConfigSyncStart, 1},
        {HttpOxSvrConfigStreamPreemptionEnable, 1}, {HttpOxSvrConfigAuthType, 4},
        {HttpOxSvrConfigFirstRequestSeconds, 4}, {HttpOxSvrConfigMaxPendingPerAddress, 4},
    };
    for (const Case& c : cases) {
        // The 8 spare bytes keep the size + 1 attempt inside the buffer even if the store were to
        // read it.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.size) + 8, 0);
        if (c.id == HttpOxSvrConfigFirstRequestSeconds || c.id == HttpOxSvrConfigMaxPendingPerAddress) {
            buffer[0] = 3; // 0 is refused
        }
        // All zeros would be out of range for this id, so 1000 is put in; the length is then the
        // one thing that can cause a refusal.
        if (c.id == HttpOxSvrConfigRtpMaxLen) {
            const uint32_t v = 1000;
            std::memcpy(buffer.data(), &v, sizeof(v));
        }
        EXPECT_FALSE(config.setConfig(c.id, buffer.data(), c.size - 1)) << c.id;
        EXPECT_FALSE(config.setConfig(c.id, buffer.data(), c.size + 1)) << c.id;
        EXPECT_TRUE(config.setConfig(c.id, buffer.data(), c.size)) << c.id;
    }
    // Procedures too: a buffer of another size is never read as one.
    HttpOxUrlProc proc;
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigUrlProc, &proc, 4));
    EXPECT_TRUE(config.setConfig(HttpOxSvrConfigUrlProc, &proc, sizeof(proc)));
}

TEST_F(HttpOxConfigTest, ValuesAndRefusals)
{
    uint32_t word = 1;
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigAuthType, &word, 4));
    uint32_t out = 9;
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigAuthType, &out));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(config.copySvrConfig().m_auth_type, HttpOxAuthType::digest);
    // Back to the default, which cannot be exported: the getter reports failure although a value
    // is stored.
    config.resetForTest();
    EXPECT_FALSE(config.getConfig(HttpOxSvrConfigAuthType, &out)) << "the stored WSSE default has no exported form";
    word = 2;
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigAuthType, &word, 4));

    // Both ends of the range are inclusive: 499 and 2001 fall just outside, 500 and 2000 are the
    // first and last accepted.
    for (uint32_t bad : {499u, 2001u}) {
        EXPECT_FALSE(config.setConfig(HttpOxSvrConfigRtpMaxLen, &bad, 4)) << bad;
    }
    for (uint32_t good : {500u, 2000u}) {
        EXPECT_TRUE(config.setConfig(HttpOxSvrConfigRtpMaxLen, &good, 4)) << good;
    }
    word = 2;
    EXPECT_FALSE(config.setConfig(HpvSvrConfigUdpSendStrategy, &word, 4));
    // The intake bounds: defaults 5 s and 32, nothing below 1, no deadline past an hour.
    for (auto [id, byDefault] : {std::pair{HttpOxSvrConfigFirstRequestSeconds, 5u},
                                 std::pair{HttpOxSvrConfigMaxPendingPerAddress, 32u}}) {
        ASSERT_TRUE(config.getConfig(id, &out)) << id;
        EXPECT_EQ(out, byDefault) << id;
        word = 0;
        EXPECT_FALSE(config.setConfig(id, &word, 4)) << id;
    }
    // One second past the hour: 3600 is the largest deadline allowed.
    word = 3601;
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigFirstRequestSeconds, &word, 4));
    uint8_t record[400] = {};
    // The multicast table cannot be set from raw bytes; it gets in through onMulticastConfig.
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigMulticast, record, 4));
    word = 77;
    EXPECT_TRUE(config.setConfig(HttpOxSvrConfigUdpSendBuf, &word, 4));
    EXPECT_FALSE(config.getConfig(HttpOxSvrConfigUdpSendBuf, &out)) << "id 13 is read from the record only";
    EXPECT_EQ(config.copySvrConfig().udp_send_buf_len, 77u);
    // Ids run from 1 to 27, so 0 and 28 are the nearest invalid ones on either side.
    EXPECT_FALSE(config.setConfig(0, record, 4));
    EXPECT_FALSE(config.setConfig(28, record, 4));
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigTcpSendBuf, nullptr, 4));
    EXPECT_FALSE(config.getConfig(HttpOxSvrConfigTcpSendBuf, nullptr));

    HttpOxMaxConnsConfig caps;
    caps.sessions = 3;
    caps.p2p = 1;
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigMaxConns, &caps, sizeof(caps)));
    HttpOxMaxConnsConfig back;
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigMaxConns, &back));
    EXPECT_EQ(back.sessions, 3);
    EXPECT_EQ(back.p2p, 1);

    // A freshly built record, independent of the store, so the values set above do not show in it.
    const HttpOxSvrConfig defaults;
    EXPECT_EQ(defaults.effectiveKeepAliveSeconds(), 60u);
    EXPECT_EQ(defaults.maxRtpLen, 1460u);
    // The server record starts with adapttype 0, although the same strategy struct built on its
    // own starts with 1.
    EXPECT_EQ(defaults.streamControl.adapttype, 0u);
    EXPECT_EQ(HttpOxStreamControlStrategy().adapttype, 1u);
    EXPECT_EQ(defaults.sendPolicy.packetBytes, 8192u);
}

// Listener for encryption notices. lastType starts at -1 because 0 is a real monitor type, so a 0
// seen later proves that a notice came.
struct NoticeCounter {
    int calls = 0;
    int lastType = -1;
    void onNotice(CHttpOxConfig::MonitorConfigType type, const void*, const int length)
    {
        ++calls;
        lastType = type;
        EXPECT_GT(length, 0);
    }
};

TEST_F(HttpOxConfigTest, EncryptionChangesAreAnnouncedOnce)
{
    NoticeCounter counter;
    const CHttpOxConfig::EncryptNoticeProc proc(&NoticeCounter::onNotice, &counter);
    ASSERT_GT(config.attachConfig(CHttpOxConfig::monitorZLVEncrypt, &proc), 0);
    // An encryption procedure cannot be attached to the multicast monitor, whose procedures take a
    // different argument.
    EXPECT_EQ(config.attachConfig(CHttpOxConfig::monitorMulticast, &proc), -1);
    // The cast tells the compiler which procedure type is meant; a bare nullptr does not say.
    EXPECT_EQ(config.attachConfig(CHttpOxConfig::monitorZLVEncrypt, static_cast<const CHttpOxConfig::EncryptNoticeProc*>(nullptr)), -1);

    HttpOxZLVEncryptConfig zlv;
    std::strcpy(zlv.encKey, "0123456789abcdef0123456789ABCDEF");
    zlv.keyLen = 32;
    // One byte short: the refused record must neither be stored nor announced.
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigZLVEncrypt, &zlv, 311));
    EXPECT_EQ(counter.calls, 0);
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigZLVEncrypt, &zlv, 312));
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigZLVEncrypt, &zlv, 312));
    EXPECT_EQ(counter.calls, 1) << "the same bytes again are no change";
    EXPECT_EQ(counter.lastType, 0);
    ASSERT_GE(config.detachConfig(CHttpOxConfig::monitorZLVEncrypt, &proc), 0);
    // A different key length makes this a real change, so only the detach can keep the count at 1.
    zlv.keyLen = 16;
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigZLVEncrypt, &zlv, 312));
    EXPECT_EQ(counter.calls, 1);
}

TEST_F(HttpOxConfigTest, NoticeHoldsAtMost256Procedures)
{
    // Sized once and never grown, because each procedure holds the address of its counter.
    std::vector<NoticeCounter> counters(257);
    std::vector<CHttpOxConfig::EncryptNoticeProc> procs;
    for (NoticeCounter& c : counters) {
        procs.emplace_back(&NoticeCounter::onNotice, &c);
    }
    for (int i = 0; i < 256; ++i) {
        ASSERT_GT(config.attachConfig(CHttpOxConfig::monitorOXEncrypt3, &procs[static_cast<size_t>(i)]), 0) << i;
    }
    // Indexes 0 to 255 fill the list; index 256 is the 257th procedure and gets a negative result.
    EXPECT_LT(config.attachConfig(CHttpOxConfig::monitorOXEncrypt3, &procs[256]), 0);
    // The store outlives this test, so the procedures are taken off before the counters they point
    // to are destroyed.
    for (int i = 0; i < 256; ++i) {
        config.detachConfig(CHttpOxConfig::monitorOXEncrypt3, &procs[static_cast<size_t>(i)]);
    }
}

// Listener for multicast notices; entries keeps the size of the last table delivered, to show that
// the notice carried the new one.
struct MulticastCounter {
    int calls = 0;
    size_t entries = 0;
    void onNotice(CMulticastConfig& c)
    {
        ++calls;
        entries = c.m_hpv_multicast.size();
    }
};

TEST_F(HttpOxConfigTest, MulticastMirrorAnnouncesRealChangesOnly)
{
    MulticastCounter counter;
    const CHttpOxConfig::MulticastNoticeProc proc(&MulticastCounter::onNotice, &counter);
    ASSERT_GT(config.attachConfig(CHttpOxConfig::monitorMulticast, &proc), 0);
    CMulticastConfig table;
    config.onMulticastConfig(table);
    EXPECT_EQ(counter.calls, 0) << "an empty table over an empty mirror";
    table.m_hpv_multicast.resize(1);
    table.m_hpv_multicast[0].enable = true;
    table.m_hpv_multicast[0].multicastAddr = "239.1.2.3";
    table.m_hpv_multicast[0].port = 40000;
    config.onMulticastConfig(table);
    // The second call passes an equal table, so the count stays at 1.
    config.onMulticastConfig(table);
    EXPECT_EQ(counter.calls, 1);
    // The added entry holds only defaults, yet the larger size alone counts as a change.
    table.m_hpv_multicast.resize(2);
    config.onMulticastConfig(table);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(counter.entries, 2u);
    CMulticastConfig mirror;
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigMulticast, &mirror));
    EXPECT_EQ(mirror.m_hpv_multicast.size(), 2u);
    EXPECT_EQ(mirror.m_hpv_multicast[0].multicastAddr, "239.1.2.3");
    // Detached before the table is emptied, since that is a change too and would reach the
    // counter.
    config.detachConfig(CHttpOxConfig::monitorMulticast, &proc);
    CMulticastConfig empty;
    config.onMulticastConfig(empty); // back to empty for other tests
}

TEST_F(HttpOxConfigTest, DumpNeverPrintsKeys)
{
    HttpOxZLVEncryptConfig zlv;
    std::strcpy(zlv.encKey, "SECRETKEYSECRETKEY");
    zlv.keyLen = 18;
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigZLVEncrypt, &zlv, 312));
    ::testing::internal::CaptureStdout();
    config.dump(true);
    const std::string text = ::testing::internal::GetCapturedStdout();
    // Finding the length, 18, proves the record was dumped, so the missing key below means it was
    // held back.
    EXPECT_NE(text.find("m_zlv_config.keyLen      :18"), std::string::npos);
    EXPECT_NE(text.find("HttpOxSvrConfigStreamPreemptionEnable"), std::string::npos);
    // The key is this 9-letter word twice, so printing just one half would be caught as well.
    EXPECT_EQ(text.find("SECRETKEY"), std::string::npos);
}

} // namespace

// The "httpox" console command's debug switches, through the debug console's parser.
namespace {

using namespace Ostrel::Flumen;

// Runs one console command and returns what it printed. The words are taken by value because the
// parser needs writable char pointers, which point into these strings and stay valid until the
// return. The switch itself is argv[0]; no program name precedes it. Output capture cannot be
// nested, so do not call this while another capture is active.
std::string runConsole(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Ostrel::Flumen::CNetCmdParser parser(static_cast<int>(argv.size()), argv.data());
    ::testing::internal::CaptureStdout();
    Ostrel::Flumen::CHttpOxSvr::instance().DebugHttpPrivate(&parser, static_cast<int>(argv.size()), true);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(HttpOxConfigTest, ConsoleDebugSwitches)
{
    HttpOxStreamDebugConfig record;
    // Too few numbers: the command prints the dump text and leaves the event mask at 0.
    const std::string partial = runConsole({"-d", "4", "10", "20"});
    EXPECT_NE(partial.find("dump stream debug config"), std::string::npos) << partial;
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigStreamDebug, &record));
    EXPECT_EQ(record.eventmask, 0u) << "three numbers are needed";
    // The 0 given as the report time is replaced by 60, and the lost-frame event is switched on.
    runConsole({"-d", "3", "0"});
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigStreamDebug, &record));
    EXPECT_EQ(record.lostFrameReportTime, 60u);
    EXPECT_EQ(record.eventmask, HttpOxEventMask::lostFrame);
    // Depends on the step before: the mask is lostFrame at this point, so reading 0 shows that
    // this switch clears it.
    runConsole({"-d", "6"});
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigStreamDebug, &record));
    EXPECT_EQ(record.eventmask, 0u);
    EXPECT_NE(runConsole({"-s", "other"}).find("stream = other"), std::string::npos);
    EXPECT_NE(runConsole({"-x"}).find("httpox command usage:"), std::string::npos);
    EXPECT_NE(runConsole({"-c"}).find("HttpOxConfig"), std::string::npos);
}

} // namespace
