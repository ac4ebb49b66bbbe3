// The engine's control path against a scripted loopback server: user
// control events, the peer's chunk size, pings, unmatched results and the
// keep-alive check of a silent server. Also the settings and the argument
// checks of init, and the values of the notification codes.
#include "RtmpClientTestSupport.h"

#include "Component/Component.h"
#include "Flumen/IRtmpPullClient.h"
#include "Flumen/RtmpPushClient.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "RtmpPeerHarness.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <thread>

using namespace RtmpClientTest;
using namespace Ostrel::Flumen;
using RtmpPeer::CWire;
using RtmpPeer::Unit;
namespace Msg = Ostrel::Flumen::RtmpClientMessage;

namespace {

// Drives the pull client with a server thread in the same process that speaks just enough RTMP to
// reach a stream, then sends hand-made messages. The server picks its answers by the name of the
// invoked function, and after createStream hands the connection to the test's script. The test
// thread starts the client on the server's URL and waits for notification codes at the owner, so
// every outcome is seen through those codes or through an atomic the script fills. The tests of
// codes, settings and init arguments run without a server.
std::string functionOf(Unit& u)
{
    if (u.head.messageType != RtmpMessageType::invoke)
        return "";
    Variant& name = u.message["invoke"]["functionName"];
    return name == VariantType::VT_STR ? static_cast<std::string>(name) : "";
}

// One scripted server connection on its own thread: handshake, "connect"
// and "createStream" answered (unless `silent`), then `script` runs with
// the wire and the server codec.
class CScriptedServer {
public:
    using Script = std::function<void(CWire&, CRtmpRspParser&)>;

    // The listener exists and m_port is set before the thread starts, so url() is valid once the
    // constructor returns and a client that connects early waits in the backlog. The thread is
    // started in the body because m_stop is declared after m_thread and would not be initialised
    // yet in the initialiser list.
    CScriptedServer(Script script, bool silent = false) : m_script(std::move(script)), m_silent(silent)
    {
        m_listen = TestSupport::listenLoopbackTcp(m_port);
        m_thread = std::thread([this] { run(); });
    }
    // The join comes before closing the listener, which run() may still be accepting on. It also
    // ends the script before locals declared ahead of the server, which the script may hold by
    // reference, go away. The join lasts as long as a pending accept or read does, since m_stop is
    // looked at only between them.
    ~CScriptedServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/s"; }
    bool stopped() const { return m_stop.load(); }

private:
    void run()
    {
        int fd = RtmpPeer::acceptWithin(m_listen, 10000);
        if (fd < 0)
            return;
        CWire w(fd);
        CRtmpRspParser s;
        Unit u;
        Corsa::CMediaFrame answer;
        // The order matters: the first unit must be the handshake, the answer is computed from its
        // bytes, and only then sent. If a step fails the thread just ends, and the test notices by
        // a notification that does not come.
        if (!w.next(u, s, true) || !u.handshake ||
            s.performhandshake(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), answer) != 0 || !w.send(answer))
            return;
        // A silent server completes the handshake, then reads and discards. The connection stays
        // open, and the short read timeout lets m_stop be noticed.
        if (m_silent) {
            while (!m_stop && !w.closed())
                w.next(u, s, true, 100);
            return;
        }
        // Units other than the two commands, for which functionOf may give an empty string, are
        // read and ignored.
        while (!m_stop && w.next(u, s, true, 10000)) {
            const std::string fn = functionOf(u);
            Corsa::CMediaFrame out(4096);
            if (fn == "connect") {
                // The reply is built from the request's own message, because a result must carry
                // the number of the request it answers.
                s.get_invokeconnect_result(w.channels(), rtmpChannelCount, out, u.message);
                w.send(out);
            } else if (fn == "createStream") {
                s.get_invoke_createstreamresult(w.channels(), rtmpChannelCount, out, u.message, 1);
                w.send(out);
                // The script runs once, on this thread, right behind the createStream reply. The
                // client's play command gets no reply from this class; a script has to send
                // whatever should follow.
                m_script(w, s);
                break;
            }
        }
        // Reading on keeps the connection open after the script, so what the owner hears comes
        // from the script's messages and not from a connection that ended.
        while (!m_stop && !w.closed())
            w.next(u, s, true, 100);
    }

    Script m_script;
    bool m_silent;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    // Set by the test's thread and read by the server's.
    std::atomic<bool> m_stop{false};
};

void sendRaw(CWire& w, std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> b(bytes);
    w.send(b.data(), b.size());
}

// A user-control event on chunk stream 2: event type, then its 4-byte value.
void sendUserControl(CWire& w, uint16_t type, uint32_t value)
{
    // The first 12 bytes are a full chunk header: zero timestamp, body length 6, message type 4,
    // stream 0. All numbers in the body are big-endian, so a value of 0x12345678 goes out as 12 34
    // 56 78.
    sendRaw(w, {0x02, 0, 0, 0, 0, 0, 6, 4, 0, 0, 0, 0, uint8_t(type >> 8), uint8_t(type), uint8_t(value >> 24),
                uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

void sendChunkSize(CWire& w, uint32_t size)
{
    // The same header with body length 4 and message type 1, Set Chunk Size. A size of 262145 goes
    // out as 00 04 00 01.
    sendRaw(w, {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                uint8_t(size)});
}

struct Pulled {
    Component::TComPtr<IRtmpPullClient> client;
    COwner owner;
};

// Returns false as soon as one step fails. A keepAlive of 0 leaves the client's own setting alone;
// any other value is set before init, so it holds from the start of the connection.
bool startPull(Pulled& p, const std::string& url, int keepAlive = 0)
{
    p.client = makePullClient();
    if (!p.client)
        return false;
    if (keepAlive > 0 && p.client->setConfig(RtmpPullClientConfig::keepAlive, &keepAlive, 4) != 0)
        return false;
    return p.client->init(url.c_str(), p.owner.GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true) == 0;
}

} // namespace

// The values are compared with literals because code that uses the names would still compile and
// pass after a renumbering.
TEST(RtmpClientCodes, NotificationsAndSettingsKeepTheirNumbers)
{
    EXPECT_EQ(Msg::failed, 0x3000u);
    EXPECT_EQ(Msg::ready, 0x3001u);
    EXPECT_EQ(Msg::streamEnded, 0x3002u);
    EXPECT_EQ(RtmpPullClientConfig::recvBuffer, 0);
    EXPECT_EQ(RtmpPullClientConfig::keepAlive, 1);
    EXPECT_EQ(RtmpPushClientConfig::keepAlive, 2);
    EXPECT_EQ(RtmpPushClientConfig::handshake, 5);
    EXPECT_EQ(RtmpPushClientConfig::clientConfigERTMPProtocol, 7);
    EXPECT_EQ(RtmpPushClientConfig::caFile, 8);
    EXPECT_EQ(RtmpPushClientConfig::noVerify, 9);
    EXPECT_EQ(StatisticFlow, 0);
    EXPECT_EQ(RtmpPushMedia::video, 1);
    EXPECT_EQ(RtmpPushMedia::audio, 2);
}

TEST(RtmpClientSettings, PullAndPushCheckIdsAndLengths)
{
    auto pull = makePullClient();
    ASSERT_TRUE(pull);
    // The names `four` and `one` tell the size in bytes, not the value: `four` is an int that
    // holds 2.
    const int four = 2;
    const uint8_t one = 1;
    const uint8_t record[56] = {0};
    struct Case {
        int id;
        const void* value;
        int length;
        int want;
    };
    // The path is passed with its length without the terminating zero, 11 here; an empty path is
    // refused, and so is an id the pull client does not know.
    const Case pullCases[] = {
        {RtmpPullClientConfig::recvBuffer, &four, 4, 0}, {RtmpPullClientConfig::keepAlive, &four, 4, 0},
        {RtmpPullClientConfig::keepAlive, &four, 2, -1}, {7, &four, 4, -1},
        {RtmpPullClientConfig::keepAlive, nullptr, 4, -1}, {RtmpPullClientConfig::noVerify, &one, 1, 0},
        {RtmpPullClientConfig::caFile, "/tmp/ca.pem", 11, 0}, {RtmpPullClientConfig::caFile, "", 0, -1},
    };
    for (const Case& c : pullCases)
        EXPECT_EQ(pull->setConfig(c.id, c.value, c.length), c.want) << "pull id " << c.id << " length " << c.length;
    EXPECT_EQ(pull->close(), 0);
    // A second close is an error, not a repeat; the object itself is still held by `pull`.
    EXPECT_EQ(pull->close(), -1);

    CRtmpPushClient* push = CRtmpPushClient::create();
    ASSERT_NE(push, nullptr);
    // Fixed-size settings take their exact length: 56 bytes pass for the handshake record and 55
    // do not. The option14 row announces 4 bytes where only one exists, so the length has to be
    // refused before the value is read.
    const Case pushCases[] = {
        {RtmpPushClientConfig::chunkSize, &four, 4, 0},    {RtmpPushClientConfig::sendBuffer, &four, 3, -1},
        {RtmpPushClientConfig::keepAlive, &four, 4, 0},    {RtmpPushClientConfig::frameEvents, &one, 1, 0},
        {RtmpPushClientConfig::option14, &one, 4, -1},     {RtmpPushClientConfig::handshake, record, 56, 0},
        {RtmpPushClientConfig::handshake, record, 55, -1}, {RtmpPushClientConfig::abnormalStreamFails, &one, 1, 0},
        {RtmpPushClientConfig::clientConfigERTMPProtocol, &one, 1, 0}, {10, &one, 1, -1},
        {RtmpPushClientConfig::chunkSize, &four, -1, -1},
    };
    for (const Case& c : pushCases)
        EXPECT_EQ(push->setConfig(c.id, c.value, c.length), c.want) << "push id " << c.id << " length " << c.length;
    // Media need the source, which exists once the server accepted connect.
    EXPECT_EQ(push->addMedia(RtmpPushMedia::video, nullptr), -1);
    uint8_t stats[40];
    EXPECT_EQ(push->GetStatisticInfo(StatisticFlow, stats, 40), 0);
    EXPECT_EQ(push->GetStatisticInfo(static_cast<StatisticType>(1), stats, 40), -1);
    // `push` is a plain pointer and the test does not delete it; close() is the last call made on
    // it.
    push->close();
}

// Each call has one argument wrong and the others valid, so a refusal can be traced to that
// argument. All calls go to the same client, so a refused init must also leave it able to take the
// next call.
TEST(RtmpClientInit, RefusesBadArguments)
{
    COwner owner;
    auto pull = makePullClient();
    ASSERT_TRUE(pull);
    const long id = owner.GetID();
    EXPECT_EQ(pull->init(nullptr, id, Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true), -1);
    EXPECT_EQ(pull->init("rtmp://127.0.0.1:1935/live/s", 0, Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true), -1);
    EXPECT_EQ(pull->init("rtmp://127.0.0.1:1935/live/s", id, Tessel::CSock::SOCK_TYPE_UDP, nullptr, nullptr, true), -1);
    EXPECT_EQ(pull->init("http://127.0.0.1/live/s", id, Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true), -1);
    EXPECT_EQ(pull->init("rtmp://127.0.0.1:1935/live/s", id, Tessel::CSock::SOCK_TYPE_TCP, nullptr,
                         std::make_shared<Tessel::CSock>(), true),
              -1);
    // Closing before anything connected deletes the engine after its own
    // message alone.
    EXPECT_EQ(pull->close(), 0);
}

TEST(RtmpClientControl, RecordedStreamAndItsEnd)
{
    // All three events are sent back to back, behind the createStream reply.
    CScriptedServer server([](CWire& w, CRtmpRspParser&) {
        sendUserControl(w, RtmpUserControl::streamBegin, 1);
        sendUserControl(w, RtmpUserControl::streamIsRecorded, 1);
        sendUserControl(w, RtmpUserControl::streamEof, 1);
    });
    Pulled p;
    ASSERT_TRUE(startPull(p, server.url()));
    ASSERT_TRUE(p.owner.waitFor(Msg::ready, 10000));
    EXPECT_TRUE(p.owner.waitFor(Msg::streamEnded, 10000));
    // Checked after streamEnded: the recorded event came earlier on the same connection, so it has
    // been handled by now and would have been counted.
    EXPECT_EQ(p.owner.count(Msg::failed), 0) << "a recorded stream is no failure";
    EXPECT_EQ(p.client->close(), 0);
}

TEST(RtmpClientControl, PeerChunkSizeLimitAndPing)
{
    struct Case {
        uint32_t size;
        bool fails;
    };
    // 262144 is the largest size accepted; one more is refused, and so is 0.
    for (const Case c : {Case{262144, false}, Case{262145, true}, Case{0, true}}) {
        SCOPED_TRACE(c.size);
        // Declared before the server, whose destructor joins the thread that writes it at the end
        // of each pass.
        std::atomic<uint32_t> pong{0};
        CScriptedServer server([&](CWire& w, CRtmpRspParser& s) {
            sendChunkSize(w, c.size);
            sendUserControl(w, RtmpUserControl::pingRequest, 0x12345678);
            Unit u;
            const auto start = Clock::now();
            // A ping response is a user control message with event type 7, here in the second
            // byte; the four bytes after it are the ping's time, put together again in big-endian
            // order.
            while (msSince(start) < 5000 && w.next(u, s, true, 200))
                if (u.head.messageType == RtmpMessageType::userControl && u.bytes.size() >= 6 && u.bytes[1] == 7)
                    pong = (uint32_t(u.bytes[2]) << 24) | (uint32_t(u.bytes[3]) << 16) | (uint32_t(u.bytes[4]) << 8) |
                           u.bytes[5];
        });
        Pulled p;
        ASSERT_TRUE(startPull(p, server.url()));
        ASSERT_TRUE(p.owner.waitFor(Msg::ready, 10000));
        if (c.fails) {
            EXPECT_TRUE(p.owner.waitFor(Msg::failed, 5000));
        } else {
            const auto start = Clock::now();
            // 0 means no pong yet, which works because the ping's time is not 0.
            while (pong.load() == 0 && msSince(start) < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(pong.load(), 0x12345678u) << "the pong carries the ping's own time";
            EXPECT_EQ(p.owner.count(Msg::failed), 0);
        }
        EXPECT_EQ(p.client->close(), 0);
    }
}

TEST(RtmpClientControl, UnmatchedResultFailsTheConnection)
{
    CScriptedServer server([](CWire& w, CRtmpRspParser& s) {
        Variant request;
        // The number 99 is made up here and not taken from a request the client sent, unlike the
        // results the server class builds.
        request["invoke"]["id"] = 99.0;
        request["header"]["channelId"] = 3u;
        Variant args;
        args[0] = Variant();
        Corsa::CMediaFrame out(4096);
        s.get_invoke_result(w.channels(), rtmpChannelCount, out, request, args);
        w.send(out);
    });
    Pulled p;
    ASSERT_TRUE(startPull(p, server.url()));
    ASSERT_TRUE(p.owner.waitFor(Msg::ready, 10000));
    EXPECT_TRUE(p.owner.waitFor(Msg::failed, 5000));
    // The failure must be reported once, not again for the same broken connection.
    EXPECT_EQ(p.owner.count(Msg::failed), 1);
    EXPECT_EQ(p.client->close(), 0);
}

TEST(RtmpClientControl, SilentServerEndsTheClientAfterTheKeepAlive)
{
    // The script is empty because a silent server returns before it would be called.
    CScriptedServer server([](CWire&, CRtmpRspParser&) {}, true);
    Pulled p;
    const auto start = Clock::now();
    ASSERT_TRUE(startPull(p, server.url(), 2));
    ASSERT_TRUE(p.owner.waitFor(Msg::failed, 8000));
    // The clock starts before the client does, so the time includes connecting and the handshake.
    // With a keep-alive of 2 the failure may come no earlier than 1.8 s, a little under two
    // seconds to allow for timer slack, and the wait above caps it at 8 s.
    EXPECT_GE(msSince(start), 1800);
    // The connect command was never answered, so the client cannot have become ready.
    EXPECT_EQ(p.owner.count(Msg::ready), 0);
    EXPECT_EQ(p.client->close(), 0);
}
