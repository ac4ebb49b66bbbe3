// The exported class against a scripted server: the request URLs a track's
// control attribute gives, header edits and options on the wire, the host's
// own messages, pause and resume, and the stream checker it drives.
#include "ClassTestSupport.h"

#include "Flumen/ISessionState.h"
#include "Flumen/IStreamChecker.h"
#include "support/HostWatchers.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "Fundus/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace ClassTest;
using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

// Counts the header lines called name, to show that a header was not sent twice. The CRLF put
// before the name ties a match to the start of a line, so "Content-Length" does not match inside
// "X-Content-Length". The match is case-sensitive and also runs through the body.
int headerCount(const std::string& text, const std::string& name)
{
    int n = 0;
    // Searching on from at + 1 steps past the match just counted; starting again from at would
    // find the same one for ever.
    for (size_t at = text.find("\r\n" + name + ":"); at != std::string::npos;
         at = text.find("\r\n" + name + ":", at + 1))
        ++n;
    return n;
}

std::string requestUrl(const std::string& text)
{
    size_t start = text.find(' ');
    size_t end = text.find(' ', start + 1);
    return text.substr(start + 1, end - start - 1);
}

// The video section always comes first, so it is track 0 and the audio, when there is one, is
// track 1. An empty audio control leaves the whole section out and gives a description with one
// track.
std::string sdpWithControls(const std::string& video, const std::string& audio)
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fake\r\nt=0 0\r\n"
                      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:" +
                      video + "\r\n";
    if (!audio.empty())
        sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:" + audio + "\r\n";
    return sdp;
}

// A well-behaved server whose description and Content-Base a test chooses.
struct Behaviour {
    std::string sdp = sdpWithControls("trackID=0", "trackID=1");
    // Left empty, no Content-Base line is sent at all, which is a different case for the client
    // than a header with an empty value.
    std::string contentBase;
    std::function<std::string(const CFakeServer::Request&)> override;

    // Gives the override the first word, then answers by method. The fields are read anew for each
    // request, so a test sets them before start() to have them hold from the first request on.
    std::string answer(const CFakeServer::Request& r)
    {
        if (override) {
            std::string a = override(r);
            // "<default>" hands the request back to the scripted answers below. Whatever else the
            // override returns goes out as it is, the empty string included.
            if (a != "<default>")
                return a;
        }
        if (r.method == "OPTIONS")
            return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n");
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK",
                         "Content-Type: application/sdp\r\n" +
                             (contentBase.empty() ? std::string() : "Content-Base: " + contentBase + "\r\n"),
                         sdp);
        // The client's own Transport line is sent back, so whatever channels it asked for count as
        // granted. The session id 42 must match the one in the later answers.
        if (r.method == "SETUP")
            return reply(r, "200 OK",
                         "Transport: " + headerValue(r.text, "Transport") + "\r\nSession: 42;timeout=60\r\n");
        if (r.method == "PLAY" || r.method == "PAUSE" || r.method == "TEARDOWN" || r.method == "GET_PARAMETER")
            return reply(r, "200 OK", "Session: 42\r\n");
        return "";
    }
};

class ClassFakeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler goes through this to behaviour on each request instead of copying it, so a
        // test can change the script after the server is up. TrackUrl needs that, because its
        // description contains the server's URL.
        server = std::make_unique<CFakeServer>([this](const CFakeServer::Request& r) { return behaviour.answer(r); });
    }

    // The order matters: the session is closed and its engine waited for while the server still
    // exists, so the last requests still have a peer. A test that has closed the session itself is
    // no problem, as the reference is then empty.
    void TearDown() override
    {
        session.close();
        EXPECT_TRUE(waitEnginesGone(10s));
        server.reset();
    }

    // Runs configure between create and init, so that options are in place before the first
    // request is built. A failed ASSERT in here or in configure leaves just that function; the
    // test body goes on.
    void start(std::function<void(CRtspClientSession&)> configure = {})
    {
        CRtspClientSession* made = CRtspClientSession::create(1, false);
        ASSERT_NE(made, nullptr);
        // Stored before configure and init run, so TearDown closes the session even when one of
        // them fails.
        session = CHandleRef(made);
        if (configure)
            configure(*made);
        ASSERT_EQ(made->init(server->url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    }

    // Takes the session to the playing state. play() waits for the ready message, and the tests
    // that pause or stop afterwards rely on the PLAY having been answered.
    void playAll()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        ASSERT_EQ(session->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    }

    // Returns copies in the order the server lists them, so an index counts within one method:
    // requestsOf("PLAY")[1] is the second PLAY, whatever came between the two.
    std::vector<CFakeServer::Request> requestsOf(const std::string& method)
    {
        std::vector<CFakeServer::Request> out;
        for (auto& r : server->requests())
            if (r.method == method)
                out.push_back(r);
        return out;
    }

    // Waits until the server has seen n requests of a method.
    bool waitMethod(const std::string& method, size_t n)
    {
        // With 20 ms a round, 500 rounds put the limit at about 10 s, the same as the waits on the
        // owner.
        for (int i = 0; i < 500; ++i) {
            if (requestsOf(method).size() >= n)
                return true;
            // Waits for one request more than there are now, of whatever method, and then counts
            // again. A request that slips in between the count and this wait costs one round of 20
            // ms at most, as the next round finds it.
            server->waitRequests(server->requests().size() + 1, 20ms);
        }
        return false;
    }

    // A closable, movable reference to a handle.
    class CHandleRef {
    public:
        CHandleRef() = default;
        explicit CHandleRef(CRtspClientSession* s) : m_s(s) {}
        CRtspClientSession* operator->() const { return m_s; }
        CRtspClientSession& operator*() const { return *m_s; }
        // Forgets the pointer after closing, so a second call does nothing; tests close early and
        // TearDown closes again. No destructor closes the session, which is why start() can assign
        // from a temporary without ending it.
        void close()
        {
            if (m_s)
                m_s->close();
            m_s = nullptr;
        }

    private:
        CRtspClientSession* m_s = nullptr;
    };

    // Declared before server, whose handler reads it: members are destroyed in reverse order, so
    // the handler never outlives its script.
    Behaviour behaviour;
    std::unique_ptr<CFakeServer> server;
    COwner owner;
    CHandleRef session;
};

// ---- track URLs

struct UrlCase {
    const char* name;
    std::string video, audio; // control attributes; "<base>" stands for the server's URL
    std::string contentBase;  // "" none; "<base>" as above
    std::string setupVideo;   // expected SETUP / TEARDOWN URL of track 0 ("<base>" substituted)
};

// ClassFakeServer derives from the plain Test class, so the parameter has to come in through
// WithParamInterface.
class TrackUrl : public ClassFakeServer, public ::testing::WithParamInterface<UrlCase> {};

// Replaces each "<base>" (6 characters) with the server's URL, which is known only at run time:
// "<base>/media/v" becomes the URL followed by "/media/v". The search starts over from the front
// each time, so base must not contain the marker itself or the loop would not end.
std::string substitute(std::string text, const std::string& base)
{
    for (size_t at = text.find("<base>"); at != std::string::npos; at = text.find("<base>"))
        text.replace(at, 6, base);
    return text;
}

// The TEARDOWN of track 0 must go to the very URL its SETUP used. The first SETUP is taken as the
// video's, since video comes first in the description.
TEST_P(TrackUrl, ControlGivesTheSetupAndTeardownUrl)
{
    const UrlCase& c = GetParam();
    std::string base = server->url();
    // The server has been listening since SetUp, so its URL is known here, and the description is
    // in place before start() sends the first request.
    behaviour.sdp = sdpWithControls(substitute(c.video, base), c.audio.empty() ? "" : substitute(c.audio, base));
    behaviour.contentBase = substitute(c.contentBase, base);
    start();
    playAll();
    auto setups = requestsOf("SETUP");
    ASSERT_GE(setups.size(), 1u);
    std::string expected = substitute(c.setupVideo, base);
    EXPECT_EQ(requestUrl(setups[0].text), expected);
    ASSERT_EQ(session->stop(0), 0);
    ASSERT_TRUE(waitMethod("TEARDOWN", 1));
    EXPECT_EQ(requestUrl(requestsOf("TEARDOWN")[0].text), expected);
}

// A relative control is joined to the Content-Base if there is one, else to the request URL: "v"
// under "<base>/media/" gives "<base>/media/v". An absolute control stands as it is, even beside a
// Content-Base, and "*" means the session URL itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackUrl,
    ::testing::Values(UrlCase{"Relative", "trackID=0", "trackID=1", "", "<base>/trackID=0"},
                      UrlCase{"RelativeToContentBase", "v", "a", "<base>/media/", "<base>/media/v"},
                      UrlCase{"Absolute", "<base>/elsewhere/v0", "<base>/elsewhere/a0", "", "<base>/elsewhere/v0"},
                      UrlCase{"AbsoluteUnderContentBase", "<base>/elsewhere/v0", "a", "<base>/media/",
                              "<base>/elsewhere/v0"},
                      UrlCase{"Star", "*", "", "", "<base>"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// The counterpart of stop(0) in the track tests: with -1 the TEARDOWN names the session's URL,
// without a track part.
TEST_F(ClassFakeServer, StopOfTheSessionUsesTheSessionUrl)
{
    start();
    playAll();
    ASSERT_EQ(session->stop(-1), 0);
    ASSERT_TRUE(waitMethod("TEARDOWN", 1));
    EXPECT_EQ(requestUrl(requestsOf("TEARDOWN")[0].text), server->url());
}

// ---- what options and header edits put on the wire

TEST_F(ClassFakeServer, OptionsAndHeaderEditsReachTheRequests)
{
    start([](CRtspClientSession& s) {
        uint8_t on = 1;
        ASSERT_EQ(s.setConfig(clientConfigGetExtraError, &on, 1), 0);
        ASSERT_EQ(s.setConfig(clientConfigSessionTracerEnable, &on, 1), 0); // traced, without a host sink
        int32_t level = 2;
        ASSERT_EQ(s.setConfig(clientConfigTraceLevel, &level, 4), 0);
        RtspClientStreamInfo info{};
        info.requestInfo = "req-1";
        info.streamId = "stream-9";
        ASSERT_EQ(setRecord(s, clientConfigStreamInfo, info), 0);
        ASSERT_EQ(s.setConfig(clientConfigOnvifBackChannel, nullptr, 0), 0);
        // The first argument picks the requests that get the header. The loop below pins both
        // values used here: 4 puts X-Play on PLAY alone, 10 puts X-Every on each request.
        ASSERT_EQ(s.setRtspMsgHeadField(4, "X-Play", "one", 'r'), 0);
        ASSERT_EQ(s.setRtspMsgHeadField(10, "X-Every", "e", 'r'), 0);
        RtspClientFirstRequest first{};
        first.startCseq = 100;
        ASSERT_EQ(setRecord(s, clientConfigFirstRequest, first), 0);
    });
    playAll();
    auto all = server->requests();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].cseq, 100);
    for (const auto& r : all) {
        EXPECT_EQ(headerValue(r.text, "ExtraError"), "support") << r.method;
        EXPECT_EQ(headerValue(r.text, "TraceLevel"), "TraceDebug") << r.method;
        EXPECT_EQ(headerValue(r.text, "x-pcs-request-id"), "req-1") << r.method;
        EXPECT_EQ(headerValue(r.text, "x-pcs-stream-id"), "stream-9") << r.method;
        EXPECT_EQ(headerValue(r.text, "X-Every"), "e") << r.method;
        // A header that is absent reads as an empty string, so for the other methods this checks
        // that X-Play did not leak into them.
        EXPECT_EQ(headerValue(r.text, "X-Play"), r.method == "PLAY" ? "one" : "") << r.method;
    }
    EXPECT_EQ(headerValue(requestsOf("DESCRIBE")[0].text, "Require"), "www.onvif.org/ver20/backchannel");

    CRtspClientSession::RtspConnectInfo info{};
    ASSERT_EQ(session->getConnectInfo(info), 0);
    // The strings are built from pointer and length, so the check holds whether or not the fields
    // end in a null.
    EXPECT_EQ(std::string(info.requestId, static_cast<size_t>(info.requestIdLength)), "req-1");
    EXPECT_EQ(std::string(info.remoteAddr, static_cast<size_t>(info.remoteAddrLength)), "127.0.0.1");
    EXPECT_EQ(info.remotePort, server->port());
    EXPECT_NE(info.localPort, 0);
}

// Sets the option in the middle of a session. The requests up to PLAY used the old numbering, and
// the very next one, PAUSE, must already carry 500.
TEST_F(ClassFakeServer, FirstRequestOptionResetsTheCounterAtOnce)
{
    start();
    playAll();
    RtspClientFirstRequest first{};
    first.startCseq = 500;
    ASSERT_EQ(setRecord(*session, clientConfigFirstRequest, first), 0);
    ASSERT_EQ(session->pause(), 0);
    ASSERT_TRUE(waitMethod("PAUSE", 1));
    EXPECT_EQ(requestsOf("PAUSE")[0].cseq, 500);
}

TEST_F(ClassFakeServer, UserMessagesCarryTheirBodies)
{
    start();
    playAll();
    // Straight on the channel: one Content-Length, the newest length.
    ASSERT_EQ(session->sendRtspUserMsg(9, "a: 1\r\n"), 0);
    // The longer second body shows up a stale length: "a: 1" with its CRLF is 6 bytes, "longer:
    // 12345" with its CRLF is 15. The checks below want one Content-Length in each request,
    // holding 6 and then 15.
    ASSERT_EQ(session->sendRtspUserMsg(9, "longer: 12345\r\n"), 0);
    // Through the request path, with its own content type.
    ASSERT_EQ(session->sendRtspUserMsgExt(9, "Request: x", 10), 0);
    // Method 9 goes out as GET_PARAMETER, so all three messages are waited for under that name
    // before their order is looked at.
    ASSERT_TRUE(waitMethod("GET_PARAMETER", 3));
    auto params = requestsOf("GET_PARAMETER");
    EXPECT_EQ(headerCount(params[0].text, "Content-Length"), 1);
    EXPECT_EQ(headerValue(params[0].text, "Content-Length"), "6");
    EXPECT_EQ(headerCount(params[1].text, "Content-Length"), 1);
    EXPECT_EQ(headerValue(params[1].text, "Content-Length"), "15");
    // The third message is found by its content type. The flag makes the test fail if no request
    // carried that type, where the loop alone would pass without checking anything.
    bool sawExt = false;
    for (const auto& p : params) {
        if (headerValue(p.text, "Content-Type") != "text/parameters")
            continue;
        sawExt = true;
        // The blank line is part of the search, so the text must stand at the very start of the
        // body and not in a header.
        EXPECT_NE(p.text.find("\r\n\r\nRequest: x"), std::string::npos);
        // The user messages' lengths stayed with them.
        EXPECT_EQ(headerValue(p.text, "Content-Length"), "10");
    }
    EXPECT_TRUE(sawExt);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// Follows three PLAY requests: the first carries a Range, the one after a pause carries none, and
// the one after setPlayInfo carries the range and scale just given.
TEST_F(ClassFakeServer, PauseThenPlayCarriesNoRangeUnlessGiven)
{
    start();
    playAll();
    EXPECT_FALSE(headerValue(requestsOf("PLAY")[0].text, "Range").empty());
    ASSERT_EQ(session->pause(), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PAUSE, 10s));
    ASSERT_EQ(session->play(-1), 0);
    // Waiting on the server for the second PLAY makes index 1 valid in the next line; the owner's
    // play message had already come once for the first.
    ASSERT_TRUE(waitMethod("PLAY", 2));
    EXPECT_TRUE(headerValue(requestsOf("PLAY")[1].text, "Range").empty());
    Corsa::RangeInfo range;
    range.type = Corsa::rangeNpt;
    range.value.npt.start = 10.0;
    range.value.npt.end = -1.0;
    ASSERT_EQ(session->setPlayInfo(range, 2.0f, true), 0);
    ASSERT_EQ(session->play(-1), 0);
    ASSERT_TRUE(waitMethod("PLAY", 3));
    // Copied into a string of its own, because the vector requestsOf returns is gone at the end of
    // this statement.
    std::string third = requestsOf("PLAY")[2].text;
    EXPECT_NE(headerValue(third, "Range").find("npt=10"), std::string::npos) << third;
    EXPECT_NE(headerValue(third, "Scale").find("2"), std::string::npos) << third;
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// ---- the host's stream checker

using TestSupport::CCheckerFactory;
using TestSupport::CRecordingChecker;

TEST_F(ClassFakeServer, StreamCheckerIsDrivenAndHoldsTheSessionUntilItEnds)
{
    CRecordingChecker checker;
    // Must exist before start(), since the time-out option makes the checker while configure runs;
    // the factory's recorded values are checked straight after.
    CCheckerFactory factory(checker);
    start([](CRtspClientSession& s) {
        int32_t timeout = 7;
        ASSERT_EQ(s.setConfig(clientConfigStreamTimeout, &timeout, 4), 0);
        ASSERT_EQ(s.setConfig(clientConfigStreamTimeout, &timeout, 4), 0); // made once
    });
    EXPECT_EQ(factory.timeout, 7);
    EXPECT_EQ(factory.sessionId, session->getId());
    playAll();
    EXPECT_TRUE(checker.called("start"));
    EXPECT_TRUE(checker.called("resume"));
    ASSERT_EQ(session->pause(), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PAUSE, 10s));
    EXPECT_TRUE(checker.called("pause"));

    // The checker's time-out reaches the owner; the session stays usable.
    checker.proc()(nullptr);
    // The code arrives as a long and is compared as 32 unsigned bits, so a value with the top bit
    // set does not fail for its sign.
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_STREAM_TIMEOUT, 10s, &code));
    EXPECT_EQ(static_cast<uint32_t>(code), rtspCodeTimeout);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    // Read before close(), which empties the reference; the id is needed afterwards to name the
    // engine to the releaser.
    long engineId = session->getId();
    session.close();
    EXPECT_TRUE(checker.called("stop"));
    // The engine waits for the checker's end.
    std::this_thread::sleep_for(100ms);
    // The pause gives an engine that does not wait the time to go, so a count of 1 shows that the
    // checker is holding it. The notice below then lets it end.
    EXPECT_EQ(CRtspClientSessionImpl::liveSessions(), 1);
    checker.releaser.NotifySerial(engineId, 1, 0, 0);
    EXPECT_TRUE(waitEnginesGone(10s));
}

// The reverse of the test above: stopCheck reports failure, so the engine must not wait for an end
// notice. No notice is sent here, and the engine still has to be gone within 10 s.
TEST_F(ClassFakeServer, CheckerThatFailsToStopDoesNotHoldTheSession)
{
    CRecordingChecker checker;
    checker.stopResult = -1;
    CCheckerFactory factory(checker);
    start([](CRtspClientSession& s) {
        int32_t timeout = 3;
        ASSERT_EQ(s.setConfig(clientConfigStreamTimeout, &timeout, 4), 0);
    });
    playAll();
    session.close();
    EXPECT_TRUE(checker.called("stop"));
    EXPECT_TRUE(waitEnginesGone(10s));
}

TEST(StreamCheckerDefaults, AnswerWithTheReservedError)
{
    class CNothing : public IStreamChecker {
    public:
        // Does nothing because the object lives on the stack, where deleting it would be an error.
        // Apart from this and getVersion nothing is overridden, so the calls below run the
        // interface's own defaults.
        void destroy() override {}
        Fundus::CVersion getVersion() override { return Fundus::CVersion("Nothing", 1, 0, 0, "", ""); }
    } checker;
    for (int (IStreamChecker::*op)() : {&IStreamChecker::pauseCheck, &IStreamChecker::resumeCheck,
                                        &IStreamChecker::stopCheck, &IStreamChecker::consumeStream,
                                        &IStreamChecker::getTimerId}) {
        // Cleared before each call, or the error left by the previous method would let the next
        // one pass without setting it.
        Fundus::setLastError(0);
        EXPECT_EQ((checker.*op)(), -1);
        EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    }
    Fundus::setLastError(0);
    EXPECT_EQ(checker.startCheck(IStreamChecker::TimeoutProc()), -1);
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_FALSE(checker.rev_func26());
    EXPECT_FALSE(checker.rev_func1());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    EXPECT_STREQ(IStreamChecker::IFactory::iid(), "IStreamChecker");
}

// Needs neither server nor init: with no checker factory set up by the test, the option is still
// accepted, and closing a session that never connected must still let its engine go.
TEST(StreamCheckerDefaults, WithoutAHostFactoryTheSessionRunsWithoutOne)
{
    CRtspClientSession* session = CRtspClientSession::create(1, false);
    int32_t timeout = 5;
    EXPECT_EQ(session->setConfig(clientConfigStreamTimeout, &timeout, 4), 0);
    session->close();
    EXPECT_TRUE(waitEnginesGone(10s));
}

} // namespace

namespace {

TEST_F(ClassFakeServer, MilestonePeerSkipsSha256Challenges)
{
    // Refuses a DESCRIBE without credentials and offers two challenges, Digest with SHA-256 first
    // and Basic second. The retry carries an Authorization header and so falls through to the
    // scripted answer.
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "DESCRIBE" && headerValue(r.text, "Authorization").empty())
            return reply(r, "401 Unauthorized",
                         "WWW-Authenticate: Digest realm=\"fake\", nonce=\"n1\", algorithm=SHA-256\r\n"
                         "WWW-Authenticate: Basic realm=\"fake\"\r\n");
        return std::string("<default>");
    };
    start([](CRtspClientSession& s) {
        uint8_t on = 1;
        ASSERT_EQ(s.setConfig(clientConfigPeerMileStone, &on, 1), 0);
        s.setAuthorization("user", "pass");
    });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    auto describes = requestsOf("DESCRIBE");
    // Exactly two: the refused one and the one with credentials. A third would mean that the
    // client had tried the SHA-256 challenge before Basic.
    ASSERT_EQ(describes.size(), 2u);
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix "Basic ".
    EXPECT_EQ(headerValue(describes[1].text, "Authorization").rfind("Basic ", 0), 0u) << describes[1].text;
    // The description the host reads carries the milestone frame rate.
    char text[4096];
    // Goes in as the size of the buffer and is used afterwards as the length of the text written
    // there.
    int length = sizeof text;
    ASSERT_EQ(session->getSdpInfo(text, length), 0);
    // The scripted description has no framerate line, so finding one shows that the client added
    // it.
    EXPECT_NE(std::string(text, static_cast<size_t>(length)).find("a=framerate:0.000000"), std::string::npos);
}

} // namespace

namespace {

TEST_F(ClassFakeServer, KeepAliveOptionsChooseMethodAndWholeSeconds)
{
    start([](CRtspClientSession& s) {
        int32_t method = 9, interval = 10000; // 10 ms rounds up to one second
        ASSERT_EQ(s.setConfig(clientConfigKeepAliveMethod, &method, 4), 0);
        ASSERT_EQ(s.setConfig(clientConfigKeepAliveInterval, &interval, 4), 0);
    });
    playAll();
    auto playedAt = std::chrono::steady_clock::now();
    // With one second between keep-alives, two of them come about two seconds after play, well
    // inside the 6 s allowed below.
    ASSERT_TRUE(waitMethod("GET_PARAMETER", 2));
    EXPECT_LT(std::chrono::steady_clock::now() - playedAt, 6s);
    // A single OPTIONS shows that the keep-alives went out with the chosen method and not as
    // further OPTIONS.
    EXPECT_TRUE(requestsOf("OPTIONS").size() == 1u); // only the first request
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

} // namespace

// ---- lost-frame reports the host asked for

namespace {

// The host's session-state reporter: counts the lost-frame statistics the
// session hands it. Its state outlives the test body, since the engine lets
// its reporter go on the reactor after the close.
struct LossSeen {
    // Guards the counters, which the reporter writes and the test reads while it waits on changed.
    std::mutex mutex;
    std::condition_variable changed;
    int reports = 0;
    uint32_t lostCount = 0;
};

// One shared instance, because the factory makes reporters without arguments and the test has no
// pointer to them. It keeps its values for the life of the process, so the test clears it first.
LossSeen& lossSeen()
{
    static LossSeen seen;
    return seen;
}

class CLossReporter : public ISessionState {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CLossReporter", 1, 0, 0, "", ""); }
    bool addLostFrameCalc(const LostFrameStat& stat) override
    {
        LossSeen& seen = lossSeen();
        std::lock_guard hold(seen.mutex);
        ++seen.reports;
        seen.lostCount += stat.lostCount;
        seen.changed.notify_all();
        return true;
    }

private:
    // Private, so that a reporter can be neither a local object nor deleted from outside;
    // destroy() is the way to end it.
    ~CLossReporter() override = default;
};

class CLossReporterFactory : public ISessionState::IFactory {
public:
    const char* getClassID() override { return "Flumen::CClientSessState"; }
    Component::IUnknown* create() override { return new CLossReporter(); }
};

// One interleaved RTP packet of channel 0 (H.264, one NAL unit, marker set).
std::string interleavedRtp(uint16_t seq, uint32_t timestamp)
{
    // 0x80 is RTP version 2 with no extras. 0xE0 is the marker bit (0x80) plus payload type 96
    // (0x60), the type the description maps to H264. The sequence number follows with its high
    // byte first.
    std::string rtp = {'\x80', '\xE0', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF)};
    for (int i = 0; i < 4; ++i)
        rtp += static_cast<char>(timestamp >> (24 - 8 * i));
    rtp += std::string("\x12\x34\x56\x78", 4);
    // 0x41 opens a NAL unit of type 1 (0x41 & 0x1F), a slice of a non-IDR picture; the bytes after
    // it are filler.
    rtp += std::string("\x41\x9A\x02", 3) + std::string(40, '\x11');
    // The frame is '$', channel 0 and a 16-bit length, high byte first. The packet has 12 header
    // and 43 payload bytes, 55 in all, so the length goes out as 0x00 0x37. The explicit count of
    // 2 keeps the zero byte, which would otherwise end the literal.
    return std::string("$\0", 2) + static_cast<char>(rtp.size() >> 8) + static_cast<char>(rtp.size() & 0xFF) + rtp;
}

// A host that asks for lost-frame reports (event bit 8, every second) hears
// of the packets the server's stream lost.
TEST_F(ClassFakeServer, LostPacketsReachTheReporterTheHostAskedFor)
{
    // Static because the local struct below uses it in its destructor, and a local class cannot
    // reach an automatic variable of the function around it.
    static CLossReporterFactory factory;
    ASSERT_TRUE(factory.registerFactory(ISessionState::IFactory::iid()));
    // Unregisters however the body ends, a failed ASSERT included. That happens before TearDown
    // closes the session.
    struct Unregister {
        ~Unregister() { factory.unregisterFactory(ISessionState::IFactory::iid()); }
    } unregister;
    {
        std::lock_guard hold(lossSeen().mutex);
        lossSeen().reports = 0;
        lossSeen().lostCount = 0;
    }
    start([](CRtspClientSession& s) {
        RtspClientStreamInfo info{};
        info.eventmask = 8;
        info.lostDuration = 1;
        ASSERT_EQ(setRecord(s, clientConfigStreamInfo, info), 0);
    });
    playAll();
    // Every third packet is missing.
    std::string stream;
    // Leaves out 2, 5, 8 and so on up to 59: 20 of the 60 packets. A gap shows only once a later
    // packet arrives, so 19 can be noticed, the last being 56. The step of 3600 is 40 ms on the 90
    // kHz clock.
    for (uint16_t seq = 0; seq < 60; ++seq)
        if (seq % 3 != 2)
            stream += interleavedRtp(seq, 3600u * seq);
    server->sendRaw(stream);
    LossSeen& seen = lossSeen();
    std::unique_lock hold(seen.mutex);
    // The predicate runs with the mutex held and also catches a report that came before the wait
    // began. The 15 s leave ample room for the one-second interval.
    EXPECT_TRUE(seen.changed.wait_for(hold, 15s, [&] { return seen.reports > 0; }));
    // Checks for some loss and not an exact count, as the first report need not cover the whole
    // burst. The lock is still held for this read.
    EXPECT_GT(seen.lostCount, 0u);
}

} // namespace
