// The HLS service inside the test process, for the bounds a host cannot
// reach from its command line: the session caps (total and per address).
#include "Http/Hls/Server/HlsConfig.h"
#include "support/ServedHost.h"

#include "Flumen/HlsService.h"
#include "Fundus/Error.h"
#include "Http/Hls/Server/HlsSession.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "WebApp/IWebApp.h"
#include "support/LoopbackPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The reply head a raw client receives within waitMs (empty when none).
std::string replyHead(Tessel::CSockStream& sock, int waitMs)
{
    std::string text;
    char buf[1024];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Ends at the blank line, at the deadline or on a receive error, and returns what came so far,
    // so a cut head is possible and the checks on the text must show it. A read that brings more
    // than the head leaves those bytes in the text too.
    while (std::chrono::steady_clock::now() < end && text.find("\r\n\r\n") == std::string::npos) {
        int n = sock.Recv(buf, sizeof buf);
        if (n < 0) break;
        // Zero is taken as nothing there yet, so the loop waits a little and asks again; only a
        // negative result gives up before the deadline.
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// True only when the connect call returns 0. The port is narrowed to 16 bits, so callers check
// that they got a real one first.
bool connectTo(Tessel::CSockStream& sock, int port)
{
    return sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 5000) == 0;
}

// Runs the same two clients once for each cap, set to 1. The first client is answered 401 and
// stays connected, so its session still counts when the second one asks.
TEST(HlsInProcess, SessionsBeyondTheCapGet503AndLoginAsksWith401)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough as the lambdas capture nothing. A failed ASSERT in
        // one of them returns from the lambda only, not from the test.
        void (*setCap)(CHlsService*);
    };
    const Case cases[] = {
        {"in total",
         [](CHlsService* service) {
             // This option is given the address of a 64-bit value and the per-address one below
             // that of a 32-bit value. No size goes with the pointer, so the variable's type has
             // to stay the one the option takes.
             uint64_t cap = 1;
             ASSERT_EQ(service->setConfig(HlsConfigMaxSessionConns, &cap), 0);
         }},
        {"per address",
         [](CHlsService* service) {
             int32_t cap = 1;
             ASSERT_EQ(service->setConfig(HlsConfigMaxSessionsPerAddress, &cap), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHlsService* service = CHlsService::instance();
        HlsAuthConfig auth;
        auth.authtype = HlsAuthType::digest;
        ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
        c.setCap(service);
        // The service answers on this port and on the next one. The second client connects to port
        // + 1, so the cap is shown to count the sessions of both ports together.
        const int port = TestSupport::freeTcpPortPair();
        ASSERT_GT(port, 0);
        ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);

        const std::string request = "GET /live/ch9_0.m3u8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        Tessel::CSockStream first, second;
        ASSERT_TRUE(connectTo(first, port));
        ASSERT_GT(first.Send_n(request.data(), request.size(), 2000000), 0);
        const std::string challenge = replyHead(first, 5000);
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // reply begins with this status line. The other tests here use the same form.
        EXPECT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << challenge;
        EXPECT_NE(challenge.find("Content-Length: 0\r\n"), std::string::npos) << challenge;
        EXPECT_NE(challenge.find("WWW-Authenticate: Digest"), std::string::npos) << challenge;
        // Keep-alive matters for what follows: if this connection closed after the 401, its place
        // under the cap could be free again before the second client asks.
        EXPECT_NE(challenge.find("Connection: keep-alive\r\n"), std::string::npos) << challenge;

        // The first session waits for its credentials: the next one is over the cap.
        ASSERT_TRUE(connectTo(second, port + 1));
        ASSERT_GT(second.Send_n(request.data(), request.size(), 2000000), 0);
        const std::string refused = replyHead(second, 5000);
        EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
        // Unlike the login challenge, the refusal ends the connection.
        EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;

        EXPECT_EQ(service->stop(), 0);
        // The settings belong to one object for the whole process. Without the reset the total cap
        // of 1 would still hold in the per-address case, which could then pass for the wrong
        // reason, and in the tests after it.
        CHlsConfig::instance()->reset();
    }
}

// The whole replies (head and Content-Length body) that arrive within waitMs.
std::vector<std::string> replyHeads(Tessel::CSockStream& sock, size_t wanted, int waitMs)
{
    std::vector<std::string> heads;
    std::string text;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Each round first tries to cut a whole reply from what has already come and reads only when
    // there is none, so several replies brought by one read are all returned without waiting for
    // more bytes.
    while (heads.size() < wanted && std::chrono::steady_clock::now() < end) {
        size_t cut = text.find("\r\n\r\n");
        if (cut != std::string::npos) {
            std::string head = text.substr(0, cut + 4);
            size_t body = 0;
            // A head without this line counts as having no body. The name with its colon and space
            // is 16 characters long, so the number starts at `at + 16`, and stoul stops at the
            // line end.
            size_t at = head.find("Content-Length: ");
            if (at != std::string::npos) body = std::stoul(head.substr(at + 16));
            // With a head of 100 bytes and Content-Length 50, cut is 96 and the reply is whole
            // from 150 bytes on. Until then the loop falls through to read more, and then finds
            // the same head again.
            if (text.size() >= cut + 4 + body) {
                heads.push_back(text.substr(0, cut + 4 + body));
                text.erase(0, cut + 4 + body);
                continue;
            }
        }
        int n = sock.Recv(buf, sizeof buf);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    // May hold fewer than wanted after a timeout or an error, so callers check the size. Bytes
    // beyond the wanted replies go with this call's local text: ask for all the replies that can
    // already be on their way.
    return heads;
}

// Requests sent in one write, the first among them included, are each
// answered, in the order they came.
TEST(HlsInProcess, PipelinedRequestsInTheFirstReadAreAllAnsweredInOrder)
{
    const std::string cross = "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Without credentials this request is answered 401, while the cross-domain file is served with
    // 200 before any login. The differing statuses are what make the order of the answers visible.
    const std::string playlist = "GET /live/ch9_0.m3u8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* name;
        std::string firstWrite;
        // Empty when the first write already holds every request whole.
        std::string secondWrite;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"two in one write", cross + playlist, "", {"200", "401"}},
        {"three in one write", cross + cross + playlist, "", {"200", "200", "401"}},
        // The last one is cut: the connection's next read completes it.
        {"the last one split", cross + playlist.substr(0, 20), playlist.substr(20), {"200", "401"}},
    };
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = HlsAuthType::digest;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    // Each case gets a connection of its own on the one running service, so the first read of a
    // connection is tested every time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tessel::CSockStream sock;
        ASSERT_TRUE(connectTo(sock, port));
        ASSERT_GT(sock.Send_n(c.firstWrite.data(), c.firstWrite.size(), 2000000), 0);
        if (!c.secondWrite.empty()) {
            // Only once the first answer is out is the split request's rest sent.
            std::vector<std::string> early = replyHeads(sock, 1, 5000);
            ASSERT_EQ(early.size(), 1u);
            EXPECT_EQ(early[0].rfind("HTTP/1.1 " + c.statuses[0], 0), 0u) << early[0];
            // The first 20 characters end right after /live/ch9_0.m3u8, so this write begins with
            // the space before HTTP/1.1. On its own it is no request: the service must have kept
            // the earlier part to answer 401.
            ASSERT_GT(sock.Send_n(c.secondWrite.data(), c.secondWrite.size(), 2000000), 0);
            std::vector<std::string> rest = replyHeads(sock, c.statuses.size() - 1, 5000);
            ASSERT_EQ(rest.size(), c.statuses.size() - 1);
            // Status 0 was checked on the early reply, so `rest` runs one behind the list of
            // statuses.
            for (size_t i = 1; i < c.statuses.size(); ++i)
                EXPECT_EQ(rest[i - 1].rfind("HTTP/1.1 " + c.statuses[i], 0), 0u) << rest[i - 1];
            continue;
        }
        std::vector<std::string> heads = replyHeads(sock, c.statuses.size(), 5000);
        ASSERT_EQ(heads.size(), c.statuses.size());
        for (size_t i = 0; i < heads.size(); ++i)
            EXPECT_EQ(heads[i].rfind("HTTP/1.1 " + c.statuses[i], 0), 0u) << i << ": " << heads[i];
    }
    EXPECT_EQ(service->stop(), 0);
    CHlsConfig::instance()->reset();
}

// The CORS lines of a kept-alive connection's replies are the setting in
// force when each request came: a change between two requests shows in the
// next reply, and each origin gets its own lines.
TEST(HlsInProcess, CorsLinesFollowTheSettingBetweenRequestsOfOneConnection)
{
    const std::string named = "http://app.test:9000";
    auto request = [](const std::string& origin) {
        return "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\n\r\n";
    };
    const std::string anyLine = "Access-Control-Allow-Origin: *\r\n";
    // Both lines are in one text so that the search also fixes that they stand next to each other
    // in this order.
    const std::string namedLine = "Access-Control-Allow-Origin: " + named + "\r\nAccess-Control-Allow-Credentials: true\r\n";
    // Expected where the answer depends on the origin, so that a cache keeps the replies apart.
    // With a plain "*" each origin gets the same lines and the header must be missing.
    const std::string vary = "Vary: Origin\r\n";
    // One request: the reply must contain `present` and must not contain `absent`.
    struct Step {
        const char* setting; // null: left as it is
        std::string origin;
        std::string present;
        std::string absent;
    };
    const Step steps[] = {
        {nullptr, named, anyLine, vary},
        {nullptr, "http://other.test", anyLine, vary},
        {"http://app.test:9000", named, namedLine + "Access-Control-Expose-Headers: ", anyLine},
        {nullptr, "http://other.test", vary, "Access-Control-Allow-Origin"},
        {"* http://app.test:9000", "http://other.test", anyLine, "Credentials"},
        {nullptr, "HTTP://APP.test:9000", namedLine, anyLine},
        {"*", named, anyLine, vary},
    };
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth; // the cross-domain file is served before any login
    auth.authtype = HlsAuthType::digest;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    Tessel::CSockStream sock;
    ASSERT_TRUE(connectTo(sock, port));
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.setting ? step.setting : "(same)") + " / " + step.origin);
        if (step.setting) {
            std::string text = step.setting;
            ASSERT_EQ(service->setConfig(HlsConfigCorsOrigins, text.data()), 0);
        }
        // The same socket carries every step, so lines fixed when the connection was made would
        // fail at the third one.
        const std::string text = request(step.origin);
        ASSERT_GT(sock.Send_n(text.data(), text.size(), 2000000), 0);
        const std::vector<std::string> replies = replyHeads(sock, 1, 5000);
        ASSERT_EQ(replies.size(), 1u);
        const std::string& reply = replies[0];
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find(step.present), std::string::npos) << reply;
        EXPECT_EQ(reply.find(step.absent), std::string::npos) << reply;
    }
    EXPECT_EQ(service->stop(), 0);
    CHlsConfig::instance()->reset();
}

// A host observer that records every report, made once per connection.
class RecordingObserver : public IHlsSessionObserver {
public:
    // Nothing to free: the test that uses this observer holds it as a static object.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return {}; }
    int notifyResponse(ResponseInfo& info) override
    {
        // Reports may come from a thread of the service while the test waits or reads, so the list
        // is touched only under this mutex.
        std::lock_guard<std::mutex> g(mutex);
        // The texts are copied into strings, so a report stays readable after the call. A null
        // pointer becomes an empty text, as a std::string must not be built from null.
        reports.push_back({info.kind, info.length, info.clientIp ? info.clientIp : "",
                           info.streamKey ? info.streamKey : ""});
        changed.notify_all();
        return 0;
    }
    struct Report {
        int kind;
        int length;
        std::string ip;
        std::string key;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> reports;
};

class RecordingObserverFactory : public IHlsSessionObserver::IFactory {
public:
    // Registers itself under the interface's id for as long as it lives, so it has to exist before
    // the first connection comes and has to outlast the test's requests.
    explicit RecordingObserverFactory(RecordingObserver& observer) : m_observer(observer) { registerFactory(iid()); }
    ~RecordingObserverFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    // Makes nothing without a socket: the observer is handed out by the overload below, which also
    // notes the handle.
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int socketHandle) override
    {
        std::lock_guard<std::mutex> g(m_observer.mutex);
        handles.push_back(socketHandle);
        // Every connection gets the same observer, so all reports end up in one list.
        return &m_observer;
    }
    // One entry for each create call with a socket; guarded by the observer's mutex, not by one of
    // its own.
    std::vector<int> handles;

private:
    RecordingObserver& m_observer;
};

TEST(HlsInProcess, HostObserverHearsOfEveryFinishedReply)
{
    // Sessions keep their observer until they are deleted, after the test.
    static RecordingObserver observer;
    RecordingObserverFactory factory(observer);
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = HlsAuthType::digest;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);

    // Two requests on one connection: two reports are expected, but only one observer made.
    const std::string requests = "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                 "GET /live/ch9_0.m3u8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Tessel::CSockStream sock;
    ASSERT_TRUE(connectTo(sock, port));
    ASSERT_GT(sock.Send_n(requests.data(), requests.size(), 2000000), 0);
    std::vector<std::string> replies = replyHeads(sock, 2, 5000);
    ASSERT_EQ(replies.size(), 2u);
    {
        std::unique_lock<std::mutex> g(observer.mutex);
        // The client can have both replies before the service has reported them, so the test waits
        // for the reports rather than reading the list at once.
        ASSERT_TRUE(observer.changed.wait_for(g, std::chrono::seconds(5), [&] { return observer.reports.size() >= 2; }));
        // Cross-domain text (4), then the login challenge (2: no content).
        const int kinds[] = {4, 2};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(observer.reports[i].kind, kinds[i]);
            // The reported length covers head and body. replyHeads returns whole replies, so the
            // sizes can be compared directly.
            EXPECT_EQ(observer.reports[i].length, static_cast<int>(replies[i].size()));
            EXPECT_EQ(observer.reports[i].ip, "127.0.0.1");
        }
        // The stream key is the request's path without the .m3u8 ending.
        EXPECT_EQ(observer.reports[1].key, "/live/ch9_0");
    }
    {
        std::lock_guard<std::mutex> g(observer.mutex);
        ASSERT_EQ(factory.handles.size(), 1u);
        EXPECT_GT(factory.handles[0], 0);
    }
    EXPECT_EQ(service->stop(), 0);
    CHlsConfig::instance()->reset();
}

// An observer that overrides nothing fails its report with the reserved error.
TEST(HlsInProcess, ObserverDefaultBodyRefuses)
{
    struct Bare : IHlsSessionObserver {
        void destroy() override {}
        Fundus::CVersion getVersion() override { return {}; }
    } bare;
    IHlsSessionObserver::ResponseInfo info;
    // Cleared first so that the error checked below can only come from this call.
    Fundus::setLastError(0);
    EXPECT_EQ(bare.notifyResponse(info), -1);
    EXPECT_EQ(Fundus::getLastError(), 0x10030010);
    EXPECT_FALSE(bare.rev_func1());
}

// The host's web server as the HLS service sees it: it keeps what is offered.
class FakeWebApp : public WebApp::IWebApp {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return {}; }
    int SetPortReuseFdCallback(NewFdProc newConnect, ProbeProc probe) override
    {
        // Counts the calls so that a second offer would show, and keeps both callbacks for the
        // test to call as a web server would.
        ++offers;
        handOver = newConnect;
        this->probe = probe;
        return 0;
    }
    int offers = 0;
    NewFdProc handOver;
    ProbeProc probe;
};

class FakeWebAppFactory : public WebApp::IWebApp::IFactory {
public:
    explicit FakeWebAppFactory(FakeWebApp& app) : m_app(app) { registerFactory(iid()); }
    ~FakeWebAppFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    // Always the one app of the test, so whoever creates the interface reaches the object whose
    // fields are checked.
    Component::IUnknown* create() override { return &m_app; }

private:
    FakeWebApp& m_app;
};

const std::string crossDomainRequest = "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Bit 1 of portservice: the web server is offered, once per process, a
// probe and a hand-over of connections it accepted; a handed-over
// connection is served like one of the HLS ports' own.
TEST(HlsInProcess, PortSharingIsOfferedOnceAndHandedOverConnectionsAreServed)
{
    // Static because the service object lives on after the test body, while the factory's
    // registration ends with it.
    static FakeWebApp app;
    FakeWebAppFactory factory(app);
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = HlsAuthType::digest;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    uint32_t ports = HlsPortService::ownPorts | HlsPortService::webAppShare;
    ASSERT_EQ(service->setConfig(HlsConfigPortService, &ports), 0);
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    // Starting again while running succeeds and must not repeat the offer, which the count of 1
    // below checks.
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    EXPECT_EQ(app.offers, 1);
    ASSERT_FALSE(app.probe.empty());
    ASSERT_FALSE(app.handOver.empty());

    const std::string playlist = "GET /live/ch9_0.m3u8 HTTP/1.1\r\n\r\n";
    const std::string page = "GET /index.html HTTP/1.1\r\n\r\n";
    // The three answers of the probe: 0 for a playlist request, -1 for a page that is not the
    // service's, -2 for a text that stops before the request line is complete (the 20 characters
    // up to .m3u8).
    EXPECT_EQ(app.probe(playlist.c_str(), static_cast<int>(playlist.size())), 0);
    EXPECT_EQ(app.probe(page.c_str(), static_cast<int>(page.size())), -1);
    EXPECT_EQ(app.probe("GET /live/ch9_0.m3u8", 20), -2);

    Tessel::CSockStream accepted, client;
    ASSERT_TRUE(TestSupport::openLoopbackPair(accepted, client));
    // Takes the handle out of `accepted`, so that its destructor does not close a connection that
    // the service is about to own.
    const int fd = accepted.Detach();
    ASSERT_GE(fd, 0);
    // The client never writes anything here. The request reaches the service only through these
    // arguments, as bytes a web server had already read and that cannot be read from the socket
    // again.
    EXPECT_EQ(app.handOver(fd, crossDomainRequest.c_str(), static_cast<int>(crossDomainRequest.size())), 0);
    std::vector<std::string> replies = replyHeads(client, 1, 5000);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << replies[0];
    // Not a connection: refused and left to the caller.
    EXPECT_EQ(service->addNewConnect(-1, crossDomainRequest.c_str(), 10), -1);
    // The request's bytes are required as well: a null text is refused whatever the handle.
    EXPECT_EQ(service->addNewConnect(fd, nullptr, 10), -1);

    EXPECT_EQ(service->stop(), 0);
    // A stopped service takes no connections, even with arguments it would accept while running.
    EXPECT_EQ(service->addNewConnect(fd, crossDomainRequest.c_str(), 10), -1);
    CHlsConfig::instance()->reset();
}

// The reverse direction: a first request another service's probe claims
// goes to that service's hand-over whole, and no HLS session is made.
TEST(HlsInProcess, ProbedRequestsGoToTheOtherServicesHandOver)
{
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = HlsAuthType::digest;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    using Probe = Fundus::TFunction2<int, const char*, int>;
    using HandOver = Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>;
    // Claims every request. The plus sign turns the lambda into a plain function pointer, which
    // the function type is built from.
    const Probe probe(+[](const char*, int) { return 0; });
    EXPECT_EQ(service->setPortReuseCallback(0, probe, HandOver()), -1); // no server yet
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    EXPECT_EQ(service->setPortReuseCallback(1, probe, HandOver()), -1); // no TLS server

    struct Taken {
        std::mutex mutex;
        std::condition_variable changed;
        std::string text;
        Memory::TSharedPtr<Tessel::CSock> sock;
    };
    // Static because the hand-over captures nothing: a lambda that becomes a plain function
    // pointer can reach only variables of static lifetime.
    static Taken taken;
    const HandOver handOver(+[](Memory::TSharedPtr<Tessel::CSock>& sock, const char* bytes, int length) {
        std::lock_guard<std::mutex> g(taken.mutex);
        // Taken with the given length, not up to a zero byte, so the comparison below shows
        // exactly what was handed over.
        taken.text.assign(bytes, static_cast<size_t>(length));
        // Holding a reference keeps the connection's socket alive after the hand-over has
        // returned.
        taken.sock = sock;
        taken.changed.notify_all();
        return 0;
    });
    ASSERT_EQ(service->setPortReuseCallback(0, probe, handOver), 0);
    CHlsSession::getSessionCount(); // the peak of earlier sessions is reset
    const std::string request = "GET /other/page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Tessel::CSockStream sock;
    ASSERT_TRUE(connectTo(sock, port));
    ASSERT_GT(sock.Send_n(request.data(), request.size(), 2000000), 0);
    {
        std::unique_lock<std::mutex> g(taken.mutex);
        ASSERT_TRUE(taken.changed.wait_for(g, std::chrono::seconds(5), [] { return !taken.text.empty(); }));
        EXPECT_EQ(taken.text, request);
        ASSERT_TRUE(taken.sock);
        // Lets the socket go here; in a static object it would otherwise be held until the process
        // ends.
        taken.sock.reset();
    }
    // The count is a peak since the call before the request, so 0 shows that not even a
    // short-lived session was made.
    EXPECT_EQ(CHlsSession::getSessionCount(), 0u);
    EXPECT_EQ(service->stop(), 0);
    CHlsConfig::instance()->reset();
}

} // namespace

// A kept-alive player between two fetches is a connection and a parser: the
// request separator's buffer and table, the send queue's room and the texts
// of its replies go once a reply is out, also after a long head and a read
// that brought more requests than the separator's first table holds.
TEST(HlsInProcess, IdleKeptAliveSessionHoldsOnlyItsSmallState)
{
    // Closing is left to the test, which owns the session and deletes it itself at the end; an
    // observer that deleted it too would free it twice.
    struct Observer : ISessionObserver {
        void closeSession(CHlsSession*) override {}
    } observer;
    auto server = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;
    ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
    Memory::TSharedPtr<Tessel::CSock> sock = server;
    auto* session = new CHlsSession(&observer, true);
    // Below the 6000 characters of the long head's User-Agent, so a session that kept the buffer
    // of that head would go over the limit.
    constexpr size_t idleBytes = 4096;
    // The reply reaches the client before the channel's read has ended and
    // let its buffer go: the idle size is waited for, not assumed at once.
    auto idleSoon = [session] {
        // At most 500 waits of 10 ms, about 5 seconds. The size is returned even if it is still
        // too large, and the caller's check then reports it.
        for (int i = 0; i < 500 && session->heldBytes() > idleBytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return session->heldBytes();
    };
    const std::string cross = "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string longHead =
        "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(6000, 'a') + "\r\n\r\n";
    struct Step {
        const char* name;
        std::string write;
        size_t replies;
    };
    const Step steps[] = {
        {"a second request", cross, 1},
        {"a head longer than the first buffer", longHead, 1},
        {"nine requests in one write", [&] {
             std::string all;
             for (int i = 0; i < 9; ++i) all += cross;
             return all;
         }(), 9},
    };
    // The first request is passed in as text, not sent by the client, just as when a connection is
    // handed over after its first read. The later ones go through the socket.
    ASSERT_EQ(session->process(sock, "/crossdomain.xml", cross.c_str()), 0);
    ASSERT_EQ(replyHeads(client, 1, 5000).size(), 1u);
    // The baseline: after each later step the idle size must come back to exactly this value, not
    // just stay under the limit.
    const size_t firstIdle = idleSoon();
    EXPECT_LE(firstIdle, idleBytes);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_GT(client.Send_n(step.write.data(), step.write.size(), 2000000), 0);
        std::vector<std::string> replies = replyHeads(client, step.replies, 5000);
        ASSERT_EQ(replies.size(), step.replies);
        for (const std::string& r : replies) EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
        const size_t idle = idleSoon();
        EXPECT_LE(idle, idleBytes);
        // Nothing piles up from request to request.
        EXPECT_EQ(idle, firstIdle);
    }
    // The session is ended before it is deleted. No service runs in this test, so nothing else
    // does either of the two.
    session->cleanup();
    delete session;
}
