/*
 * Runs CListenSvr for each transport with real clients (nc, openssl s_client or CSockStream) and
 * checks the parsing of its TLS options. A listener is created, given an address by init, started
 * with a procedure, and ended by stop; most tests bind port 0 and read the chosen port back
 * through getLocalAddr. Accepted sockets go to a SockCalls recorder, and ReadingAcceptor adds a
 * StreamReader that answers and closes. Recorders are declared before the ListenerHolder, so the
 * listener is stopped before they are destroyed.
 */
#include "support/MissingPeer.h"
#include "NetTestSupport.h"
#include "Util/ListenSslOptions.h"
#include "Util/ListenSvr.h"
#include "support/LoopbackSockConverters.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <stdexcept>

using namespace Ostrel::Flumen;
using namespace NetTest;

namespace {

// Uses EXPECT because a function that returns a value cannot hold an ASSERT; text that does not
// parse fails the test, yet the caller still gets a value.
Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// Tries a real bind on the IPv6 wildcard, so a host with IPv6 turned off gives false.
bool ipv6Available()
{
    Tessel::CSockAcceptor probe;
    return probe.Open(Tessel::CSockAddrStorage("::", 0), false) == 0;
}

// Gives 0 when the address cannot be read, a port that no bound socket has, so callers can test
// for it.
unsigned short portOf(CListenSvr* listener)
{
    Tessel::CSockAddrStorage addr;
    return listener->getLocalAddr(addr) == 0 ? addr.GetPort() : 0;
}

// The tests expect 1 for IPv4 and 2 for IPv6; the 0 for a failure matches neither.
int familyOf(CListenSvr* listener)
{
    Tessel::CSockAddrStorage addr;
    return listener->getLocalAddr(addr) == 0 ? addr.GetAddrType() : 0;
}

// Owns a listener the way a server does: stop() and forget.
struct ListenerHolder {
    CListenSvr* listener = CListenSvr::create();
    ~ListenerHolder() { end(); }
    // Can be called early and again by the destructor: the pointer is cleared after stop, so a
    // listener is stopped only once. After that, operator-> gives null and must not be used.
    void end()
    {
        if (listener)
            listener->stop();
        listener = nullptr;
    }
    CListenSvr* operator->() const { return listener; }
};

// Accepted TCP / TLS connections are read by one StreamReader each; the
// reader answers `reply` once `marker` has come in and closes.
struct ReadingAcceptor {
    SockCalls calls;
    std::mutex mutex;
    std::vector<std::unique_ptr<StreamReader>> readers;

    ReadingAcceptor(const std::string& marker, const std::string& reply)
    {
        // The lambda holds this, so the acceptor must stay where it was built and outlive the
        // listener. The marker and reply are copied, so temporaries may be passed in.
        calls.then = [this, marker, reply](Memory::TSharedPtr<Tessel::CSock>& sock) {
            auto reader = std::make_unique<StreamReader>(sock);
            reader->replyOn = marker;
            reader->reply = reply;
            // Marker and reply are set before begin, since data may already be waiting when
            // reading starts.
            reader->begin();
            // The procedure and the test may be on different threads, so the vector is touched
            // under the lock, here and in received.
            std::lock_guard<std::mutex> lock(mutex);
            readers.push_back(std::move(reader));
        };
    }
    AcceptProc proc() { return AcceptProc(&SockCalls::onSock, &calls); }
    // An index with no reader yet gives an empty string, so a comparison fails with a plain
    // message instead of reading past the end.
    std::string received(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < readers.size() ? readers[i]->received() : std::string();
    }
};

} // namespace

TEST(ListenSvr, TcpListenerServesNetcat)
{
    if (!haveProgram("nc"))
        FLUMEN_SKIP_OR_FAIL() << "nc not installed";
    OwnerHandler owner;
    ReadingAcceptor acceptor("hello", "bye\n");
    // The test later compares the pointer and not the text, so the listener must hand back this
    // very address. The length 2 leaves out the terminating zero.
    static const char userData[] = "ud";
    ListenerHolder holder;
    ASSERT_NE(holder.listener, nullptr);
    holder->setOwnerId(owner.GetID());
    ASSERT_EQ(holder->init(1, 0, "127.0.0.1", Json::Value()), 0);
    ASSERT_EQ(holder->start(acceptor.proc(), userData, 2), 0);
    unsigned short port = portOf(holder.listener);
    ASSERT_NE(port, 0);

    // With -N nc closes its sending side once printf is done, then prints what comes back until
    // the reader closes. runCommand returns only after that, so the recorder can be read without a
    // wait.
    CommandResult r = runCommand("printf hello | timeout 20 nc -N -w 10 127.0.0.1 " + std::to_string(port));
    EXPECT_EQ(r.out, "bye\n");
    ASSERT_EQ(acceptor.calls.count(), 1u);
    SockCalls::Call call = acceptor.calls.at(0);
    ASSERT_TRUE(call.sock);
    EXPECT_EQ(call.sock->GetType(), Tessel::CSock::SOCK_TYPE_TCP);
    EXPECT_EQ(call.data, userData);
    EXPECT_EQ(call.len, 2);
    EXPECT_EQ(acceptor.received(0), "hello");

    holder.end();
    // The owner's notice may come after stop has returned, so it is awaited.
    EXPECT_TRUE(waitFor([&] { return owner.closed == 1; }));
}

// A receiver that keeps no copy of the socket: the connection ends as soon
// as the procedure returns.
TEST(ListenSvr, SocketNotKeptIsClosed)
{
    SockCalls calls;
    calls.keep = false;
    ListenerHolder holder;
    ASSERT_EQ(holder->init(1, 0, "127.0.0.1", Json::Value()), 0);
    ASSERT_EQ(holder->start(AcceptProc(&SockCalls::onSock, &calls), nullptr, 0), 0);

    Tessel::CSockStream client;
    ASSERT_EQ(client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", portOf(holder.listener)), true, 5000), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1; }));
    char c;
    int n = 0;
    // Recv gives 0 while the connection is open with nothing to read and a negative value once it
    // has ended, so only the latter stops the wait.
    EXPECT_TRUE(waitFor([&] { return (n = client.Recv(&c, 1)) < 0; }));
}

// A procedure that throws for one connection drops that connection; the
// listener takes the next one.
TEST(ListenSvr, AProcedureThatThrowsDropsOnlyItsConnection)
{
    SockCalls calls;
    calls.then = [&](Memory::TSharedPtr<Tessel::CSock>&) {
        // The recorder counts a call before it runs then, so the count is 1 inside the first call
        // and 2 inside the second, which does not throw.
        if (calls.count() == 1)
            throw std::runtime_error("first connection");
    };
    ListenerHolder holder;
    ASSERT_EQ(holder->init(1, 0, "127.0.0.1", Json::Value()), 0);
    ASSERT_EQ(holder->start(AcceptProc(&SockCalls::onSock, &calls), nullptr, 0), 0);
    Tessel::CSockStream first, second;
    ASSERT_EQ(first.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", portOf(holder.listener)), true, 5000), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1; }));
    char c;
    // The recorder still holds a reference to the first socket, so the closing cannot come from
    // the last reference going away; the listener has to close it.
    EXPECT_TRUE(waitFor([&] { return first.Recv(&c, 1) < 0; })) << "kept by the procedure, yet closed";
    ASSERT_EQ(second.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", portOf(holder.listener)), true, 5000), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 2; }));
    EXPECT_EQ(second.Recv(&c, 1), 0) << "the second stays open";
}

TEST(ListenSvr, UdpListenerHandsItsOwnSocketPerDatagram)
{
    if (!haveProgram("nc"))
        FLUMEN_SKIP_OR_FAIL() << "nc not installed";
    SockCalls calls;
    std::mutex mutex;
    std::string datagrams;
    // The listener passes on its socket and leaves the datagram in it, so the procedure must do
    // the Recv. If the socket were of another class, the cast would give null, nothing would be
    // appended, and the wait below would fail.
    calls.then = [&](Memory::TSharedPtr<Tessel::CSock>& sock) {
        auto* dgram = dynamic_cast<Tessel::CSockDgram*>(sock.get());
        char buf[256];
        int n = dgram ? dgram->Recv(buf, sizeof(buf)) : -1;
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            datagrams.append(buf, size_t(n));
        }
    };
    ListenerHolder holder;
    ASSERT_EQ(holder->init(2, 0, "127.0.0.1", Json::Value()), 0);
    ASSERT_EQ(holder->start(AcceptProc(&SockCalls::onSock, &calls), nullptr, 0), 0);
    unsigned short port = portOf(holder.listener);
    ASSERT_NE(port, 0);

    // UDP has no end of connection, so nc leaves after one idle second through -w 1.
    runCommand("printf ping | timeout 10 nc -u -w 1 127.0.0.1 " + std::to_string(port));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return datagrams == "ping";
    }));
    SockCalls::Call call = calls.at(0);
    EXPECT_EQ(call.sock->GetType(), Tessel::CSock::SOCK_TYPE_UDP);
    // Every call hands the same socket: the listener's.
    for (size_t i = 1; i < calls.count(); ++i)
        EXPECT_EQ(calls.at(i).sock.get(), call.sock.get());
}

TEST(ListenSvr, DualAddressOrderDependsOnType)
{
    const int streamFamily = ipv6Available() ? 2 : 1;
    ListenerHolder tcp;
    ASSERT_EQ(tcp->init(1, 0, "::", "0.0.0.0", Json::Value()), 0);
    EXPECT_EQ(familyOf(tcp.listener), streamFamily);

    ListenerHolder udp;
    ASSERT_EQ(udp->init(2, 0, "::", "0.0.0.0", Json::Value()), 0);
    // UDP ends up on IPv4 although :: is the first text and even where IPv6 works, unlike the TCP
    // listener above.
    EXPECT_EQ(familyOf(udp.listener), 1);

    // An empty first text goes straight to the second.
    ListenerHolder second;
    ASSERT_EQ(second->init(1, 0, "", "127.0.0.1", Json::Value()), 0);
    EXPECT_EQ(familyOf(second.listener), 1);

    // A first address that cannot open (not on this host) falls back to the
    // second.
    ListenerHolder fallback;
    ASSERT_EQ(fallback->init(1, 0, "192.0.2.1", "127.0.0.1", Json::Value()), 0);
    EXPECT_EQ(familyOf(fallback.listener), 1);
}

TEST(ListenSvr, BadArgumentsFailAndStopStaysSafe)
{
    Json::Value none;
    // Names both files, as the later QUIC test does when its init succeeds, so the -1 here comes
    // from the missing converter and not from the options.
    Json::Value quic = parse(R"({"QuicSvrConfig": {"PrivateKeyFile": "k.pem", "CertFile": "c.pem"}})");
    struct Case {
        const char* what;
        std::function<int(CListenSvr*)> run;
    } cases[] = {
        {"both texts empty", [&](CListenSvr* l) { return l->init(1, 0, "", "", none); }},
        {"null second text", [&](CListenSvr* l) { return l->init(1, 0, "127.0.0.1", nullptr, none); }},
        {"null address", [&](CListenSvr* l) { return l->init(1, 0, nullptr, none); }},
        {"unknown type", [&](CListenSvr* l) { return l->init(4, 0, "127.0.0.1", none); }},
        {"unknown type, two texts", [&](CListenSvr* l) { return l->init(3, 0, "::", "0.0.0.0", none); }},
        {"address not on this host", [&](CListenSvr* l) { return l->init(1, 0, "192.0.2.1", none); }},
        {"udt without converter", [&](CListenSvr* l) { return l->init(5, 0, "127.0.0.1", none); }},
        {"quic without converter", [&](CListenSvr* l) { return l->init(9, 0, "127.0.0.1", quic); }},
        {"start before init", [&](CListenSvr* l) { return l->start(AcceptProc(), nullptr, 0); }},
    };
    for (const Case& c : cases) {
        // Each case gets a new listener, since stop ends the one before it and a failed init must
        // not affect the next case.
        CListenSvr* listener = CListenSvr::create();
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(c.run(listener), -1) << c.what;
        // A failed listener cannot be started either, and stop ends it.
        EXPECT_EQ(listener->start(AcceptProc(), nullptr, 0), -1) << c.what;
        EXPECT_EQ(listener->stop(), 0);
    }
}

// A host that registers the UDT or QUIC socket converter gets a listener of
// that kind: connections come through the converter, typed as it says, and
// are read as any stream.
TEST(ListenSvr, UdtAndQuicListenersAcceptThroughTheHostsConverter)
{
    // Declared ahead of the listeners, so the converters are there when init asks for them and are
    // still there when the last holder stops.
    TestSupport::CLoopbackSockConverters converters;
    const Json::Value quic = parse(R"({"QuicSvrConfig": {"PrivateKeyFile": "k.pem", "CertFile": "c.pem"}})");
    struct Case {
        int type;
        Json::Value options;
    } cases[] = {{Tessel::CSock::SOCK_TYPE_UDT, Json::Value()}, {Tessel::CSock::SOCK_TYPE_QUIC, quic}};
    for (const Case& c : cases) {
        ReadingAcceptor acceptor("hello", "bye\n");
        ListenerHolder holder;
        ASSERT_EQ(holder->init(c.type, 0, "127.0.0.1", c.options), 0) << c.type;
        ASSERT_EQ(holder->start(acceptor.proc(), nullptr, 0), 0);
        // The same plain CSockStream serves as client for both kinds; what differs is the type
        // that the accepted socket reports.
        Tessel::CSockStream client;
        ASSERT_EQ(client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", portOf(holder.listener)), true, 5000), 0);
        ASSERT_TRUE(waitFor([&] { return acceptor.calls.count() == 1; })) << c.type;
        EXPECT_EQ(acceptor.calls.at(0).sock->GetType(), c.type);
        ASSERT_EQ(client.Send_n("hello", 5, 5000000), 5);
        std::string answer;
        char buffer[16];
        EXPECT_TRUE(waitFor([&] {
            int n = client.Recv(buffer, sizeof buffer);
            if (n > 0)
                answer.append(buffer, static_cast<size_t>(n));
            // The answer may come in pieces, so it is compared only as collected so far.
            return answer == "bye\n";
        })) << c.type;
        EXPECT_EQ(acceptor.received(0), "hello");
    }
    // One connection for each of the two kinds, counted over both rounds of the loop.
    EXPECT_EQ(converters.counts().accepted.load(), 2);
    // The QUIC listener still needs its TLS identity.
    ListenerHolder bare;
    // The converter is still registered here, so the failure comes from the options: first no
    // QuicSvrConfig at all, then one with an empty CertFile.
    EXPECT_EQ(bare->init(Tessel::CSock::SOCK_TYPE_QUIC, 0, "127.0.0.1", Json::Value()), -1);
    ListenerHolder noCert;
    EXPECT_EQ(noCert->init(Tessel::CSock::SOCK_TYPE_QUIC, 0, "127.0.0.1",
                           parse(R"({"QuicSvrConfig": {"PrivateKeyFile": "k.pem", "CertFile": ""}})")),
              -1);
}

TEST(ListenSvr, PortInUseFails)
{
    ListenerHolder first;
    ASSERT_EQ(first->init(1, 0, "127.0.0.1", Json::Value()), 0);
    ListenerHolder second;
    // The first holder is still open, so the port read back from it is surely in use.
    EXPECT_EQ(second->init(1, portOf(first.listener), "127.0.0.1", Json::Value()), -1);
}

TEST(ListenSslOptions, HandshakeTimeout)
{
    // Whole seconds from 1 to 60 are taken and turned into milliseconds, so 25 gives 25000.
    // Anything else gives the default of 10000: 61 is not cut down to 60, and the text "30" is not
    // read as a number.
    struct {
        const char* json;
        int ms;
    } cases[] = {
        {"{}", 10000},
        {R"({"RequestTimeOut": 0})", 10000},
        {R"({"RequestTimeOut": 61})", 10000},
        {R"({"RequestTimeOut": -5})", 10000},
        {R"({"RequestTimeOut": "30"})", 10000},
        {R"({"RequestTimeOut": 1})", 1000},
        {R"({"RequestTimeOut": 60})", 60000},
        {R"({"RequestTimeOut": 25})", 25000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sslHandshakeTimeoutMs(parse(c.json)), c.ms) << c.json;
    // Options that are not an object at all must give the default as well, instead of failing on
    // the member lookup.
    EXPECT_EQ(sslHandshakeTimeoutMs(Json::Value("not an object")), 10000);
}

TEST(ListenSslOptions, SessionReuse)
{
    EXPECT_EQ(sslSessionReuse(parse("{}")), 0);
    EXPECT_EQ(sslSessionReuse(parse(R"({"SessionReuse": 1})")), 1);
    // The text "1" does not count as the number 1, so reuse stays off.
    EXPECT_EQ(sslSessionReuse(parse(R"({"SessionReuse": "1"})")), 0);
}

TEST(ListenSslOptions, ProtocolBanMask)
{
    // Each known word adds one bit: SSLv3 and TLSv1 make 6, TLSv1.1 and TLSv1.2 make 24, TLSv1.3
    // is 32, and the full 63 leaves 1 for SSLv2. Case is ignored, and blanks, tabs and newlines
    // separate words. A word must match as a whole: TLSv9 adds nothing, and TLSv1.1x is not taken
    // for TLSv1.1 or TLSv1.
    struct {
        const char* words;
        int mask;
    } cases[] = {
        {"sslv3 TLSv1 TLSv9", 6},
        {"SSLv2 SSLv3 TLSv1 TLSv1.1 TLSv1.2 TLSv1.3", 63},
        {"  tlsv1.1\ttlsv1.2 \n", 24},
        {"TLSv1.3", 32},
        {"TLSv1.", 0},
        {"TLSv1.1x", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sslProtocolBanMask(c.words), c.mask) << c.words;
}

TEST(ListenSvr, TlsSettingsThatCannotOpen)
{
    TestCert cert;
    ASSERT_TRUE(cert.ok);
    const std::string c = cert.cert, k = cert.key;
    std::vector<std::pair<const char*, Json::Value>> cases;
    // Takes its argument by value, so each case keeps v as it was at that moment and later changes
    // to v do not reach it.
    auto ssl = [](Json::Value inner) {
        Json::Value v;
        v["Ssl"] = inner;
        return v;
    };
    Json::Value v;
    cases.push_back({"no Ssl object", Json::Value(Json::objectValue)});
    cases.push_back({"options not an object", Json::Value("Ssl")});
    cases.push_back({"Ssl not an object", parse(R"({"Ssl": "x"})")});
    cases.push_back({"no certificate form", ssl(parse(R"({"RequestTimeOut": 5})"))});
    v = Json::Value(Json::objectValue);
    v["CertPath"] = "";
    // The key is a good one, so the empty CertPath is the only thing wrong. The cases below
    // likewise build on settings that are otherwise valid.
    v["KeyPath"] = k;
    cases.push_back({"empty CertPath", ssl(v)});
    v["CertPath"] = c;
    // An empty password is an error even though this key is not encrypted; leaving KeyPwd out is
    // the way to say there is none.
    v["KeyPwd"] = "";
    cases.push_back({"empty KeyPwd", ssl(v)});
    v["KeyPath"] = cert.encryptedKey;
    v["KeyPwd"] = "wrong-password";
    cases.push_back({"wrong KeyPwd", ssl(v)});
    // Starts from an empty object, or the KeyPwd of the previous case would stay in and could be
    // the cause of the failure.
    v = Json::Value(Json::objectValue);
    v["CertPath"] = c;
    v["KeyPath"] = cert.dir + "/missing.pem";
    cases.push_back({"missing key file", ssl(v)});
    v = Json::Value(Json::objectValue);
    v["CacertPath"] = c;
    v["PrivkeyPath"] = "";
    cases.push_back({"empty PrivkeyPath", ssl(v)});
    v = Json::Value(Json::objectValue);
    v["PemPath"] = "";
    cases.push_back({"empty PemPath", ssl(v)});
    v["PemPath"] = cert.cert; // no key in it
    cases.push_back({"PemPath without key", ssl(v)});
    // Together with the combined file, which holds both certificate and key, only the cipher rule
    // can make init fail.
    v["CiphersRule"] = "NO-SUCH-CIPHER";
    v["PemPath"] = cert.combined;
    cases.push_back({"unknown cipher rule", ssl(v)});

    for (const auto& [what, options] : cases) {
        ListenerHolder holder;
        // Type 8 is the TLS listener. Bad settings must already fail in init, before any client
        // connects, and start must then refuse as well.
        EXPECT_EQ(holder->init(8, 0, "127.0.0.1", options), -1) << what;
        EXPECT_EQ(holder->start(AcceptProc(), nullptr, 0), -1) << what;
    }
}

namespace {

struct TlsCase {
    const char* what;
    // A function and not a ready value, because the file paths are known only once a TestCert has
    // been made.
    std::function<Json::Value(const TestCert&)> ssl;
};

} // namespace

// Each certificate form serves a real TLS client that verifies the
// certificate and exchanges a line each way.
TEST(ListenSvr, TlsListenerServesOpensslClient)
{
    if (!haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    TestCert cert;
    ASSERT_TRUE(cert.ok);
    // The four certificate forms also carry optional settings such as SessionReuse, CiphersRule
    // and RequestTimeOut, which shows that valid values do not keep the listener from opening.
    TlsCase cases[] = {
        {"CertPath and KeyPath",
         [](const TestCert& t) {
             Json::Value v;
             v["CertPath"] = t.cert;
             v["KeyPath"] = t.key;
             return v;
         }},
        {"encrypted key with KeyPwd",
         [](const TestCert& t) {
             Json::Value v;
             v["CertPath"] = t.cert;
             v["KeyPath"] = t.encryptedKey;
             v["KeyPwd"] = t.password;
             v["SessionReuse"] = 1;
             return v;
         }},
        {"CacertPath and PrivkeyPath",
         [](const TestCert& t) {
             Json::Value v;
             v["CacertPath"] = t.cert;
             v["PrivkeyPath"] = t.key;
             v["CiphersRule"] = "HIGH:!aNULL";
             return v;
         }},
        {"PemPath",
         [](const TestCert& t) {
             Json::Value v;
             v["PemPath"] = t.combined;
             v["RequestTimeOut"] = 20;
             return v;
         }},
    };
    for (const TlsCase& c : cases) {
        ReadingAcceptor acceptor("hello", "world\n");
        ListenerHolder holder;
        Json::Value options;
        options["Ssl"] = c.ssl(cert);
        ASSERT_EQ(holder->init(8, 0, "127.0.0.1", options), 0) << c.what;
        ASSERT_EQ(holder->start(acceptor.proc(), nullptr, 0), 0) << c.what;
        unsigned short port = portOf(holder.listener);
        // With -verify_return_error a bad certificate ends the handshake, so getting the reply
        // proves that it was verified, under the name localhost although the client connects by
        // address. The -quiet option also keeps s_client running after its input ends, so it waits
        // for the reply and leaves when the reader closes. Its messages on stderr are dropped to
        // keep them out of the compared output.
        CommandResult r = runCommand("printf 'hello\\n' | timeout 20 openssl s_client -quiet -verify_return_error"
                                     " -verify_hostname localhost -CAfile " +
                                     cert.cert + " -connect 127.0.0.1:" + std::to_string(port) + " 2>/dev/null");
        EXPECT_EQ(r.out, "world\n") << c.what;
        ASSERT_EQ(acceptor.calls.count(), 1u) << c.what;
        EXPECT_EQ(acceptor.calls.at(0).sock->GetType(), Tessel::CSock::SOCK_TYPE_SSL_ASYNC) << c.what;
        // The marker has no newline, but the reader keeps all it got, so the newline sent by
        // printf is expected here.
        EXPECT_EQ(acceptor.received(0), "hello\n") << c.what;
    }
}

// "ProtocolsBan" really keeps the banned versions out.
TEST(ListenSvr, TlsBannedProtocolIsRefused)
{
    if (!haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    TestCert cert;
    ASSERT_TRUE(cert.ok);
    Json::Value options;
    options["Ssl"]["PemPath"] = cert.combined;
    // Written in lower case on purpose or not, the word has the same effect as TLSv1.3 in the mask
    // test, where it gives 32.
    options["Ssl"]["ProtocolsBan"] = "tlsv1.3";
    ReadingAcceptor acceptor("hello", "world\n");
    ListenerHolder holder;
    ASSERT_EQ(holder->init(8, 0, "127.0.0.1", options), 0);
    ASSERT_EQ(holder->start(acceptor.proc(), nullptr, 0), 0);
    const std::string client = "timeout 20 openssl s_client -quiet -CAfile " + cert.cert + " -connect 127.0.0.1:" +
                               std::to_string(portOf(holder.listener));
    // The flag makes the client offer TLS 1.3 only, so it cannot fall back to a version that is
    // allowed. The status is that of the last command in the pipe, the client.
    CommandResult banned = runCommand("printf 'hello\\n' | " + client + " -tls1_3 2>/dev/null");
    EXPECT_NE(banned.status, 0);
    EXPECT_EQ(banned.out, "");
    // The same listener then serves TLS 1.2, so the refusal came from the ban and not from a
    // broken setup, and a failed handshake does not end the listener.
    CommandResult allowed = runCommand("printf 'hello\\n' | " + client + " -tls1_2 2>/dev/null");
    EXPECT_EQ(allowed.out, "world\n");
}
