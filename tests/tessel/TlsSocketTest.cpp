/*
 * Exercises the TLS acceptor and stream classes over loopback, against the openssl program as the
 * foreign peer and against each other. The tests share one certificate set, g_pki, made once for
 * the suite. Many run a TlsEchoServer, whose callback accepts, reads, answers and closes; others
 * use runClient, which waits for a stream's connect report and then exchanges one line. Callbacks
 * pass results to the test body through atomics or under a mutex, and the body polls them with
 * waitFor. A handler has to be ended before the sockets and locals its callbacks use go away.
 */
#include "support/MissingPeer.h"
#include "TesselTestUtil.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

// Stays null when there is no openssl program; SetUp checks it before a test body dereferences it.
TestPki* g_pki = nullptr;

// Makes the certificates once per suite, because that starts several openssl processes, and checks
// before each test that they are there.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (haveOpenssl())
            g_pki = new TestPki();
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }
    void SetUp() override
    {
        // No openssl program leaves g_pki null, a failed command leaves ok false. A skip or fatal
        // failure in SetUp keeps googletest from running the body, so the bodies use g_pki
        // unchecked.
        if (!g_pki || !g_pki->ok)
            FLUMEN_SKIP_OR_FAIL() << "openssl program missing or could not make test certificates";
    }
};

// TLS listener that answers "ECHO:<line>" and then closes the connection.
class TlsEchoServer : public FuncHandler {
public:
    // Keeps only a reference, so the acceptor must outlive this server; the tests declare it
    // first.
    explicit TlsEchoServer(CSslAsyncAcceptor& acc) : acceptor(acc) {}
    int Start()
    {
        if (acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false) != 0)
            return -1;
        // Port 0 let the system choose, so the real port is read back here, before any caller
        // needs it to connect.
        port = localPort(acceptor);
        return RegisterSock(&acceptor, 0x801, 0);
    }
    ~TlsEchoServer() override
    {
        // The handler ends first, because handle_input uses the acceptor, the stream list and the
        // counters.
        closeAndWait();
        RemoveSock(&acceptor);
        std::lock_guard<std::mutex> l(mutex);
        for (auto& s : streams)
            RemoveSock(s.get());
    }
    int handle_input(int fd) override
    {
        if (fd == acceptor.GetHandle()) {
            std::shared_ptr<CSslAsyncStream> s(acceptor.Accept());
            // No stream is not counted as a failure; the callback just waits for the next signal.
            if (!s)
                return 0;
            EXPECT_EQ(s->GetType(), CSock::SOCK_TYPE_SSL_ASYNC);
            {
                // The list owns the stream while it is registered, since RegisterSock below gets a
                // bare pointer.
                std::lock_guard<std::mutex> l(mutex);
                streams.push_back(s);
            }
            RegisterSock(s.get(), MASK_READ, 0);
            return 0;
        }
        std::shared_ptr<CSslAsyncStream> s;
        {
            std::lock_guard<std::mutex> l(mutex);
            // The copy in s keeps the stream alive after the lock is dropped. There is no early
            // exit, so if two entries had the same handle the later one would be taken.
            for (auto& c : streams)
                if (c->GetHandle() == fd)
                    s = c;
        }
        if (!s)
            return 0;
        char buf[4096];
        // Positive is data, negative is the end of the stream or a failed handshake, and zero
        // means nothing to read yet, which falls through to the return.
        int n = s->Recv(buf, sizeof(buf));
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
            // A line may come in pieces, so bytes are gathered until a newline is in: "hello\n" is
            // answered with "ECHO:hello\n". The buffer belongs to the whole server and is not
            // cleared, so one server suits one talking client.
            if (received.find('\n') != std::string::npos) {
                std::string reply = "ECHO:" + received;
                s->Send_n(reply.data(), reply.size(), 2000000);
                finish(s);
            }
        } else if (n < 0) {
            // Reached by a peer that sends no valid handshake, stays silent past the handshake
            // timeout, or leaves before its line is answered.
            ++failures;
            finish(s);
        }
        return 0;
    }
    // Deregisters while the stream still has its descriptor, then closes it. The count goes up
    // last, so a test that sees it knows the close is done. The stream itself stays in the list
    // until the server is destroyed.
    void finish(const std::shared_ptr<CSslAsyncStream>& s)
    {
        RemoveSock(s.get());
        s->Close();
        ++ended;
    }

    CSslAsyncAcceptor& acceptor;
    unsigned short port = 0;
    // Guards streams only; received is touched by handle_input alone.
    std::mutex mutex;
    std::vector<std::shared_ptr<CSslAsyncStream>> streams;
    std::string received;
    std::atomic<int> ended{0}, failures{0};
};

// Returns what the command wrote to standard output, read to end of file. A pipe that cannot be
// opened gives an empty string, just like a silent command, and the exit status is dropped, so
// callers judge by the text.
std::string runCapture(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// openssl s_server answering each line reversed; the port is read from its
// "ACCEPT" line.
class SServer {
public:
    explicit SServer(const std::string& args)
    {
        // Port 0 avoids clashes with other listeners, -naccept 1 ends the server after one
        // connection, and timeout ends it if no client comes. Standard error is merged in so that
        // the ACCEPT line is seen on either stream.
        std::string cmd = "timeout 30 openssl s_server -accept 127.0.0.1:0 -naccept 1 -rev " + args +
                          " </dev/null 2>&1";
        m_pipe = popen(cmd.c_str(), "r");
        char line[512];
        // Blocks until the ACCEPT line or the end of output. A server that cannot start ends its
        // output, so port stays 0, which the test checks.
        while (m_pipe && fgets(line, sizeof(line), m_pipe)) {
            if (std::strncmp(line, "ACCEPT", 6) == 0) {
                const char* colon = std::strrchr(line, ':');
                if (colon)
                    port = static_cast<unsigned short>(std::atoi(colon + 1));
                break;
            }
        }
    }
    ~SServer()
    {
        // pclose waits for the command to exit; its timeout bounds that wait.
        if (m_pipe)
            pclose(m_pipe);
    }
    unsigned short port = 0;

private:
    FILE* m_pipe;
};

// 99 stands for "no report came". It cannot be mistaken for a connect status, which these tests
// see as 0 for connected, -1 for failed and -2 for still under way.
struct ClientResult {
    int statusAtOutput = 99;
    int outputs = 0;
    std::string reply;
};

// Connects with the given set-up, waits for the reactor's one report and
// (when connected) sends a line and reads the reversed reply.
ClientResult runClient(unsigned short port, const std::function<void(CSslAsyncStream&)>& setup)
{
    ClientResult r;
    FuncHandler h;
    CSslAsyncStream s;
    // Runs before Connect, so that CA, host name and verify options are in place when the
    // handshake starts.
    setup(s);
    std::atomic<int> outputs{0};
    std::atomic<int> status{99};
    h.onOutput = [&](int) {
        // The status is stored before the count goes up, so whoever sees a count above 0 also
        // finds a reported status.
        status = s.GetConnectStatus();
        ++outputs;
    };
    if (s.Connect(CSockAddrStorage("127.0.0.1", port)) != 0)
        return r;
    h.RegisterSock(&s, CNetHandler::MASK_WRITE, 10000000);
    waitFor([&] { return outputs.load() > 0; }, 15000);
    // Leaves time for a wrong second report to arrive, so that outputs would show 2 instead of
    // hiding it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.outputs = outputs.load();
    r.statusAtOutput = status.load();
    if (r.statusAtOutput == 0) {
        EXPECT_EQ(s.Send_n("tessel\n", 7, 2000000), 7);
        // The stream is polled by hand, as only the write mask was registered. Zero means try
        // again; a newline or a negative result ends the wait.
        waitFor([&] {
            char b[256];
            int n = s.Recv(b, sizeof(b));
            if (n > 0)
                r.reply.append(b, static_cast<size_t>(n));
            return r.reply.find('\n') != std::string::npos || n < 0;
        });
    }
    h.RemoveSock(&s);
    s.Close();
    return r;
}

} // namespace

// Each round loads the certificate in another way and lets openssl s_client verify the server and
// exchange a line. The inner scope destroys server and acceptor before the descriptor count is
// compared, so a leak shows with the form that caused it.
TEST_F(TlsTest, ServerSpeaksToOpensslClientWithEachCertificateForm)
{
    enum Form { FullPemPaths, OnePemFile, X509Object, X509WithPassword };
    for (Form form : {FullPemPaths, OnePemFile, X509Object, X509WithPassword}) {
        SCOPED_TRACE(form);
        int fdsBefore = baselineFdCount();
        {
            CSslAsyncAcceptor acceptor;
            switch (form) {
            case FullPemPaths:
                ASSERT_EQ(acceptor.SetFullPemPath(g_pki->serverCert.c_str(), g_pki->serverKey.c_str()), 0);
                break;
            case OnePemFile:
                ASSERT_EQ(acceptor.SetPemPath(g_pki->serverFull.c_str()), 0);
                break;
            case X509Object: {
                auto* x = new CSslX509();
                ASSERT_EQ(x->SetCert(g_pki->serverCert.c_str(), g_pki->serverKey.c_str()), 0);
                ASSERT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_CERT, 2, x), 0); // kept by the acceptor
                break;
            }
            case X509WithPassword: {
                auto* x = new CSslX509();
                const std::string& pw = g_pki->keyPassword;
                // A failed load must leave the object usable: the encrypted key is tried without a
                // password, then with a wrong one, and the same object must then load it with the
                // right one.
                EXPECT_NE(x->SetCert(g_pki->serverCert.c_str(), g_pki->serverKeyEncrypted.c_str()), 0);
                EXPECT_NE(x->SetCert(g_pki->serverCert.c_str(), g_pki->serverKeyEncrypted.c_str(), "wrong", 5), 0);
                ASSERT_EQ(x->SetCert(g_pki->serverCert.c_str(), g_pki->serverKeyEncrypted.c_str(), pw.data(),
                                     static_cast<int>(pw.size())), 0);
                ASSERT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_CERT, 2, x), 0);
                break;
            }
            }
            int ms = 5000;
            // These options go in before server.Start() opens the listener. The client must still
            // get through, so the round also shows that they leave a workable set-up.
            EXPECT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, &ms), 0);
            EXPECT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_SESSION_REUSE, 1, nullptr), 0);
            EXPECT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_BAN_PROTOCOLS, 2 | 4 | 8, nullptr), 0);
            TlsEchoServer server(acceptor);
            ASSERT_EQ(server.Start(), 0);
            // With -verify_return_error a bad chain ends the connection, so an echoed line also
            // proves that the certificate was accepted. -quiet keeps s_client from leaving at the
            // end of its input, before the reply is in.
            std::string out = runCapture("printf 'hello\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                         std::to_string(server.port) + " -CAfile " + g_pki->caCert +
                                         " -verify_return_error -servername localhost -quiet 2>/dev/null");
            EXPECT_NE(out.find("ECHO:hello"), std::string::npos) << out;
            // The client can have printed the reply before the server's callback reaches finish,
            // hence the wait.
            EXPECT_TRUE(waitFor([&] { return server.ended.load() == 1; }));
            EXPECT_EQ(server.failures.load(), 0);
        }
        EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
    }
}

// Bad settings have to be refused by the setter itself, not show up later in a handshake. The
// valid cipher rule and key algorithm are the counter-check that these options are not refused
// wholesale.
TEST_F(TlsTest, AcceptorRefusesBadSettings)
{
    CSslAsyncAcceptor acceptor;
    EXPECT_LT(acceptor.SetPemPath("/nonexistent/file.pem"), 0);
    EXPECT_LT(acceptor.SetPemPath(nullptr), 0);
    EXPECT_LT(acceptor.SetFullPemPath(g_pki->serverCert.c_str(), g_pki->caCert.c_str()), 0); // not its key
    EXPECT_LT(acceptor.SetFullPemPath("", ""), 0);
    CSslX509 empty;
    EXPECT_LT(acceptor.SetOption(CSslAsyncAcceptor::OPT_CERT, 2, &empty), 0); // not loaded: caller keeps it
    EXPECT_LT(acceptor.SetOption(CSslAsyncAcceptor::OPT_CERT, 1, nullptr), 0);
    const char* rule = "NOT-A-CIPHER";
    EXPECT_LT(acceptor.SetOption(CSslAsyncAcceptor::OPT_CIPHERS, 1, rule, static_cast<int>(strlen(rule))), 0);
    const char* good = "ECDHE+AESGCM";
    EXPECT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_CIPHERS, 1, good, static_cast<int>(strlen(good))), 0);
    EXPECT_LT(acceptor.SetOption(CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, nullptr), 0);
    EXPECT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_KEY_ALGORITHM, 0, "EC"), 0);
    EXPECT_LT(acceptor.SetOption(99, 0, nullptr), 0);
    CSslX509 x;
    EXPECT_NE(x.SetCert("/nonexistent", "/nonexistent"), 0);
    EXPECT_NE(x.SetCert(g_pki->serverCert.c_str(), g_pki->caCert.c_str()), 0);
}

TEST_F(TlsTest, ClientVerifiesChainAndNameAgainstOpensslServer)
{
    // setup runs on the fresh stream before it connects; expectStatus is what the one connect
    // report must carry.
    struct Case {
        const char* name;
        std::function<void(CSslAsyncStream&)> setup;
        int expectStatus;
    };
    std::string ca = g_pki->caCert;
    std::vector<Case> cases = {
        {"trusted CA and matching name",
         [&](CSslAsyncStream& s) {
             ASSERT_EQ(s.SetPemPath(ca.c_str()), 0);
             s.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "localhost");
         },
         0},
        {"trusted CA, address checked without a name",
         [&](CSslAsyncStream& s) { ASSERT_EQ(s.SetPemPath(ca.c_str()), 0); }, 0},
        {"trusted CA, wrong name",
         [&](CSslAsyncStream& s) {
             ASSERT_EQ(s.SetPemPath(ca.c_str()), 0);
             // The chain is good here, so the name check alone must fail the connection.
             s.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "other.example");
         },
         -1},
        {"system store does not know the test CA",
         [&](CSslAsyncStream& s) { s.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "localhost"); }, -1},
        {"verification turned off explicitly",
         [&](CSslAsyncStream& s) { s.SetOption(CSslAsyncStream::OPT_NO_VERIFY, 1, nullptr); }, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since it takes one connection and then ends.
        SServer server("-cert " + g_pki->serverCert + " -key " + g_pki->serverKey);
        ASSERT_NE(server.port, 0);
        ClientResult r = runClient(server.port, c.setup);
        EXPECT_EQ(r.outputs, 1);
        EXPECT_EQ(r.statusAtOutput, c.expectStatus);
        if (c.expectStatus == 0) {
            // The server reverses the text and keeps the newline last: "tessel\n" comes back as
            // "lesset\n".
            EXPECT_EQ(r.reply, "lesset\n");
        }
    }
    CSslAsyncStream s;
    EXPECT_LT(s.SetPemPath("/nonexistent/ca.pem"), 0);
}

// Each block pairs our side with a peer that never completes TLS and expects a reported failure,
// not a hang. The descriptor count at the end covers all the blocks.
TEST_F(TlsTest, GarbageSilenceAndPlainPeersFailCleanly)
{
    int fdsBefore = baselineFdCount();
    {
        CSslAsyncAcceptor acceptor;
        ASSERT_EQ(acceptor.SetPemPath(g_pki->serverFull.c_str()), 0);
        // Kept short because the silent peer is only given up when this runs out.
        int ms = 300;
        ASSERT_EQ(acceptor.SetOption(CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, &ms), 0);
        TlsEchoServer server(acceptor);
        ASSERT_EQ(server.Start(), 0);

        // A handshake of garbage.
        CSockStream garbage;
        ASSERT_EQ(garbage.ConnectEx(CSockAddrStorage("127.0.0.1", server.port), true, 2000), 0);
        // 0x16 is the content type of a TLS handshake record, so the first byte looks right, but
        // the same value in the version and length fields makes no valid header.
        std::string junk(600, '\x16');
        junk += "GET / HTTP/1.1\r\n\r\n";
        garbage.Send_n(junk.data(), junk.size(), 1000000);
        // A peer that connects and says nothing (half-open handshake).
        CSockStream silent;
        ASSERT_EQ(silent.ConnectEx(CSockAddrStorage("127.0.0.1", server.port), true, 2000), 0);
        ASSERT_TRUE(waitFor([&] { return server.failures.load() == 2; }));
        // Both were closed by the server.
        char b[64];
        // Zero only means nothing has come yet, so the wait is for a negative result.
        EXPECT_TRUE(waitFor([&] { return garbage.Recv(b, sizeof(b)) < 0; }));
        EXPECT_TRUE(waitFor([&] { return silent.Recv(b, sizeof(b)) < 0; }));
    }
    {
        // A TLS client talking to a plain server that answers garbage.
        CSockAcceptor plain;
        ASSERT_EQ(plain.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
        // Needs its own thread because runClient blocks this one until the client has its report.
        // It is joined before plain, which it uses by reference, goes out of scope.
        std::thread answer([&] {
            CSockStream s;
            if (!waitFor([&] { return plain.Accept(s, nullptr) == 0; }))
                return;
            char b[1024];
            // Waits for the client's first handshake bytes, so that the garbage arrives as the
            // answer to them.
            waitFor([&] { return s.Recv(b, sizeof(b)) != 0; });
            s.Send_n("HTTP/1.0 400 Bad\r\n\r\n", 20, 1000000);
            // Holds the socket open a little, so that the client meets the garbage and not merely
            // a closed connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        ClientResult r = runClient(localPort(plain), [](CSslAsyncStream& s) {
            // With verification off, a certificate check cannot be what fails this connection.
            s.SetOption(CSslAsyncStream::OPT_NO_VERIFY, 1, nullptr);
        });
        answer.join();
        EXPECT_EQ(r.outputs, 1);
        EXPECT_EQ(r.statusAtOutput, -1);
    }
    {
        // Refused connection: reported once as failed.
        CSockAcceptor a;
        // Opening and closing a listener yields a port that was free a moment ago, so a connect to
        // it should be refused.
        a.Open(CSockAddrStorage("127.0.0.1", 0), false);
        unsigned short port = localPort(a);
        a.Close();
        ClientResult r = runClient(port, [](CSslAsyncStream&) {});
        EXPECT_EQ(r.outputs, 1);
        EXPECT_EQ(r.statusAtOutput, -1);
    }
    EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
}

// Both ends ours: a reader that takes only a few bytes per callback must
// still get everything, although OpenSSL holds the rest of a record that
// the descriptor no longer signals.
TEST_F(TlsTest, SmallReadsDrainWholeRecords)
{
    CSslAsyncAcceptor acceptor;
    ASSERT_EQ(acceptor.SetFullPemPath(g_pki->serverCert.c_str(), g_pki->serverKey.c_str()), 0);
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    // A TLS record carries at most 16384 bytes of data, so this takes at least 64 records, and at
    // 100 bytes a read at least 10486 callbacks.
    constexpr size_t kTotal = 1 << 20;
    std::string payload(kTotal, '\0');
    // 100-byte reads do not line up with the 26-letter cycle, so two neighbouring reads that
    // changed places would show in the comparison.
    for (size_t i = 0; i < kTotal; ++i)
        payload[i] = static_cast<char>('a' + i % 26);

    FuncHandler server;
    std::shared_ptr<CSslAsyncStream> served;
    std::atomic<bool> sent{false};
    server.onInput = [&](int fd) {
        if (fd == acceptor.GetHandle()) {
            served.reset(acceptor.Accept());
            if (served)
                server.RegisterSock(served.get(), CNetHandler::MASK_READ, 0);
            return;
        }
        // The client sends no data of its own, so it is the finished handshake that brings this
        // callback. The exchange lets the payload go out once, however many signals follow.
        if (!sent.exchange(true)) { // handshake over: send everything
            EXPECT_EQ(served->Send_n(payload.data(), payload.size(), 10000000), static_cast<int>(kTotal));
        }
    };
    ASSERT_EQ(server.RegisterSock(&acceptor, 0x801, 0), 0);

    FuncHandler client;
    CSslAsyncStream stream;
    ASSERT_EQ(stream.SetPemPath(g_pki->caCert.c_str()), 0);
    stream.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "localhost");
    // Guards got, which the client's callback appends to while the test body checks its size.
    std::mutex m;
    std::string got;
    std::atomic<int> status{99};
    client.onOutput = [&](int) { status = stream.GetConnectStatus(); };
    client.onInput = [&](int) {
        char b[100];
        int n = stream.Recv(b, sizeof(b)); // one small read per callback
        if (n > 0) {
            std::lock_guard<std::mutex> l(m);
            got.append(b, static_cast<size_t>(n));
        }
    };
    ASSERT_EQ(stream.Connect(CSockAddrStorage("127.0.0.1", localPort(acceptor))), 0);
    ASSERT_EQ(client.RegisterSock(&stream, CNetHandler::MASK_WRITE | CNetHandler::MASK_READ, 0), 0);
    ASSERT_TRUE(waitFor([&] { return status.load() != 99; }));
    ASSERT_EQ(status.load(), 0);
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(m); return got.size() >= kTotal; }, 30000));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte.
    EXPECT_TRUE(got == payload);
    // End the handlers before their sockets go.
    client.closeAndWait();
    // The callbacks refer to locals declared after their handlers, such as served and stream,
    // which would otherwise be destroyed first.
    server.closeAndWait();
}

// The blocking-style stream drives its handshake itself (no reactor on the
// client side) and waits in Recv_n.
TEST_F(TlsTest, BlockingStreamWithoutReactor)
{
    CSslAsyncAcceptor acceptor;
    ASSERT_EQ(acceptor.SetPemPath(g_pki->serverFull.c_str()), 0);
    TlsEchoServer server(acceptor);
    ASSERT_EQ(server.Start(), 0);
    CSslStream s;
    EXPECT_EQ(s.GetType(), CSock::SOCK_TYPE_SSL);
    ASSERT_EQ(s.SetPemPath(g_pki->caCert.c_str()), 0);
    ASSERT_EQ(s.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "localhost"), 0);
    ASSERT_EQ(s.Connect(CSockAddrStorage("127.0.0.1", server.port)), 0);
    int status = -2;
    // -2 means still under way. Each poll moves the handshake on, as nothing else does so on this
    // side.
    ASSERT_TRUE(waitFor([&] { status = s.GetConnectStatus(); return status != -2; }));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(s.Send_n("x\n", 2, 2000000), 2);
    std::string got;
    char buf[64];
    // A read may bring only part of the line; ten rounds bound the loop if the newline never
    // comes.
    for (int i = 0; i < 10 && got.find('\n') == std::string::npos; ++i) {
        int n = s.Recv_n(buf, sizeof(buf), 10000);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "ECHO:x\n");
    // The server closed after answering: end of stream reads as negative.
    EXPECT_TRUE(waitFor([&] { return s.Recv_n(buf, sizeof(buf), 100) < 0; }));
}

// Writing on after the peer has gone must fail, not raise SIGPIPE (which
// would end the host's process: the signal keeps its default action here).
TEST_F(TlsTest, WritingToAGonePeerFailsWithoutSignal)
{
    CSslAsyncAcceptor acceptor;
    ASSERT_EQ(acceptor.SetPemPath(g_pki->serverFull.c_str()), 0);
    TlsEchoServer server(acceptor);
    ASSERT_EQ(server.Start(), 0);
    CSslStream s;
    ASSERT_EQ(s.SetPemPath(g_pki->caCert.c_str()), 0);
    ASSERT_EQ(s.SetOption(CSslAsyncStream::OPT_HOST_NAME, 0, "localhost"), 0);
    ASSERT_EQ(s.Connect(CSockAddrStorage("127.0.0.1", server.port)), 0);
    int status = -2;
    ASSERT_TRUE(waitFor([&] { status = s.GetConnectStatus(); return status != -2; }));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(s.Send_n("x\n", 2, 2000000), 2);
    char buf[64];
    // Reading the end of the stream first makes sure that the server has closed before the writes
    // begin.
    ASSERT_TRUE(waitFor([&] { return s.Recv_n(buf, sizeof(buf), 100) < 0; }));
    // Set explicitly, because a SIGPIPE that the process already ignored would hide a raised one.
    std::signal(SIGPIPE, SIG_DFL);
    const std::string block(16384, 'y');
    int last = 0;
    // Early writes may still fit the local socket buffer before the peer's reset is known, so up
    // to 200 blocks, about 3.3 MB, are tried until one fails.
    for (int i = 0; i < 200 && last >= 0; ++i)
        last = s.Send(block.data(), block.size());
    EXPECT_EQ(last, -1);
}

// Every TLS stream, accepted or connected, sends with Nagle off: otherwise
// the second small record of a flight (the server's session tickets, a
// reply's header and body) waits for the peer's delayed ACK, and each new
// connection's first reply comes tens of milliseconds late.
TEST_F(TlsTest, StreamsSendSmallRecordsAtOnce)
{
    // Gives 1 for on, 0 for off and -1 if the option cannot be read, so a failed query passes for
    // neither.
    auto noDelayOf = [](const CSock& sock) {
        int on = -1;
        socklen_t size = sizeof(on);
        if (getsockopt(sock.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0)
            return -1;
        return on != 0 ? 1 : 0;
    };
    CSslAsyncAcceptor acceptor;
    ASSERT_EQ(acceptor.SetPemPath(g_pki->serverFull.c_str()), 0);
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    const struct {
        const char* name;
        std::unique_ptr<CSslAsyncStream> client;
    } cases[] = {
        {"reactor-driven stream", std::make_unique<CSslAsyncStream>()},
        {"blocking-style stream", std::make_unique<CSslStream>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.client->Connect(CSockAddrStorage("127.0.0.1", localPort(acceptor))), 0);
        // Checked as soon as Connect returns, without waiting for the handshake, whose own records
        // should already go out undelayed.
        EXPECT_EQ(noDelayOf(*c.client), 1);
        std::unique_ptr<CSslAsyncStream> served;
        ASSERT_TRUE(waitFor([&] {
            // Accept can return null before the connection is in, so it is polled until it yields
            // a stream.
            served.reset(acceptor.Accept());
            return served != nullptr;
        }));
        EXPECT_EQ(noDelayOf(*served), 1);
        served->Close();
        c.client->Close();
    }
}
