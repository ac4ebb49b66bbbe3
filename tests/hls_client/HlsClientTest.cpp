// The HLS pull client in process: URL rules, the component's operations,
// and a scripted server for redirects, refused replies, segments of another
// server and segments with discontinuities between them.
#include "support/EndingOwner.h"
#include "ScriptedHttpServer.h"

#include "Component/Component.h"
#include "Flumen/IHlsClient.h"
#include "Http/Hls/Client/HlsClientUrl.h"
#include "Tessel/NetHandler.h"
#include "media/PrivateFrameParser.h"
#include "support/MissingPeer.h"
#include "support/Ffprobe.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace Ostrel::Flumen;
using HlsClientTest::CScriptedHttpServer;

class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override { endAndWait(); }
    int handle_message(long, unsigned int msg, long) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(msg);
        m_cond.notify_all();
        return 0;
    }
    bool waitFor(unsigned int msg, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(m_messages.begin(), m_messages.end(), msg) != m_messages.end();
        });
    }
    size_t count(unsigned int msg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return size_t(std::count(m_messages.begin(), m_messages.end(), msg));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned int> m_messages;
};

class CFrameCounter {
public:
    void onFrame(int, Corsa::CMediaFrame& frame)
    {
        Host::PrivateFrameView view;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_parser.parse(frame.getBuffer(), frame.size(), view) != 0)
            ++m_bad;
        else if (Host::isVideoCodec(view.codec))
            ++m_video;
        else
            ++m_audio;
        m_cond.notify_all();
    }
    bool waitVideo(size_t n, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_video >= n; });
    }
    size_t video()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_video;
    }
    size_t bad()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bad;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    Host::CPrivateFrameParser m_parser;
    size_t m_video = 0, m_audio = 0, m_bad = 0;
};

// One client with its owner handler; closed and released at the end.
struct CPull {
    CPull()
    {
        initFlumenHlsClientComponent();
        client = Component::createComponentObject<IHlsClient>(IHlsClient::IFactory::iid(), "Local");
    }
    ~CPull()
    {
        if (client)
            client->close();
        client.reset();
    }
    int start(const std::string& url)
    {
        if (client->init(url.c_str(), owner->GetID(), IHlsClient::StatusProc(), nullptr) != 0)
            return -1;
        return client->attachDataProc(0, IHlsClient::FrameProc(&CFrameCounter::onFrame, &frames));
    }
    COwner ownerHandler;
    COwner* owner = &ownerHandler;
    Component::TComPtr<IHlsClient> client;
    CFrameCounter frames;
};

std::string playlist(int firstSequence, const std::vector<std::string>& uris, bool discontinuity = false)
{
    std::string text = "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:" +
                       std::to_string(firstSequence) + "\r\n";
    for (size_t i = 0; i < uris.size(); ++i) {
        if (discontinuity && i > 0)
            text += "#EXT-X-DISCONTINUITY\r\n";
        text += "#EXTINF:2.0,\r\n" + uris[i] + "\r\n";
    }
    return text;
}

TEST(HlsClientUrlTest, ReadsLiteralAddressesOnly)
{
    struct Case {
        const char* url;
        HlsUrlError error;
        bool tls;
        const char* ip;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"http://10.0.0.5/", HlsUrlError::none, false, "10.0.0.5", 80, "/"},
        {"https://10.0.0.5:8443/a.m3u8", HlsUrlError::none, true, "10.0.0.5", 8443, "/a.m3u8"},
        {"HTTP://127.0.0.1:8080/live/ch1_0.m3u8?x=1", HlsUrlError::none, false, "127.0.0.1", 8080,
         "/live/ch1_0.m3u8?x=1"},
        {"https://[::1]/a.m3u8", HlsUrlError::none, true, "::1", 443, "/a.m3u8"},
        {"http://[::1]:9000/a.m3u8", HlsUrlError::none, false, "::1", 9000, "/a.m3u8"},
        {"http://10.0.0.5", HlsUrlError::noPath, false, "", 0, ""},
        {"rtsp://10.0.0.5/a", HlsUrlError::scheme, false, "", 0, ""},
        {"http://camera.local/a.m3u8", HlsUrlError::address, false, "", 0, ""},
        {"http://user:p%40w@10.0.0.5/a.m3u8", HlsUrlError::userInfo, false, "", 0, ""},
        {"http://user:pw@camera.local/a.m3u8", HlsUrlError::userInfo, false, "", 0, ""},
        {"http://10.0.0.5:0/a", HlsUrlError::port, false, "", 0, ""},
        {"http://10.0.0.5:70000/a", HlsUrlError::port, false, "", 0, ""},
        {"http://10.0.0.5:/a", HlsUrlError::port, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        HlsClientUrl url;
        EXPECT_EQ(url.parse(c.url), c.error) << c.url;
        if (c.error != HlsUrlError::none)
            continue;
        EXPECT_EQ(url.tls, c.tls) << c.url;
        EXPECT_EQ(url.ip, c.ip) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
}

TEST(HlsClientUrlTest, SameOriginComparesSchemeAddressAndPort)
{
    HlsClientUrl base;
    ASSERT_EQ(base.parse("http://[::1]:8080/live/a.m3u8"), HlsUrlError::none);
    const std::pair<const char*, bool> cases[] = {
        {"http://[0:0:0:0:0:0:0:1]:8080/live/seg.ts", true},
        {"https://[::1]:8080/seg.ts", false},
        {"http://[::1]:8081/seg.ts", false},
        {"http://127.0.0.1:8080/seg.ts", false},
    };
    for (const auto& [text, same] : cases) {
        HlsClientUrl other;
        ASSERT_EQ(other.parse(text), HlsUrlError::none) << text;
        EXPECT_EQ(base.sameOrigin(other), same) << text;
    }
}

TEST(HlsClientMessageTest, ValuesStayOnTheWire)
{
    EXPECT_EQ(HlsClientMessage::failed, 0x2000u);
    EXPECT_EQ(HlsClientMessage::ready, 0x2001u);
}

TEST(HlsClientComponentTest, OperationsAroundClose)
{
    CPull pull;
    ASSERT_TRUE(pull.client);
    int value = 7;
    EXPECT_EQ(pull.client->setConfig(static_cast<HlsClientConfig>(42), nullptr, 0), 0);
    EXPECT_EQ(pull.client->setConfig(hlsClientConfigNone, &value, 4), 0);
    EXPECT_FALSE(pull.client->isChunkedType());
    EXPECT_EQ(pull.client->init(nullptr, pull.owner->GetID(), IHlsClient::StatusProc(), nullptr), -1);
    EXPECT_EQ(pull.client->init("rtsp://127.0.0.1/a", pull.owner->GetID(), IHlsClient::StatusProc(), nullptr), -1);
    EXPECT_EQ(pull.client->init("http://example.com/a.m3u8", pull.owner->GetID(), IHlsClient::StatusProc(), nullptr),
              -1);
    EXPECT_EQ(pull.client->play(5), -1); // nothing queued yet
    EXPECT_EQ(pull.client->close(), 0);
    EXPECT_EQ(pull.client->close(), -1);
    EXPECT_EQ(pull.client->play(0), -1);
    EXPECT_EQ(pull.client->attachDataProc(0, IHlsClient::FrameProc()), -1);
    EXPECT_FALSE(pull.client->isChunkedType());
}

TEST(HlsClientScriptedTest, FollowsFiveRedirectsAndRefusesTheSixth)
{
    CScriptedHttpServer server;
    ASSERT_TRUE(server.ok());
    for (int i = 0; i < 6; ++i)
        server.setReply("/r" + std::to_string(i),
                        "HTTP/1.1 302 Found\r\nLocation: " + server.url("/r" + std::to_string(i + 1)) +
                            "\r\nContent-Length: 0\r\n\r\n");
    server.setBody("/r6", playlist(0, {"seg0.ts"}));
    server.setBody("/r5x", playlist(0, {"seg0.ts"}));
    // From /r1 five redirects reach the playlist at /r6.
    {
        CPull pull;
        ASSERT_EQ(pull.start(server.url("/r1")), 0);
        EXPECT_TRUE(pull.owner->waitFor(HlsClientMessage::ready, 20000));
        EXPECT_EQ(pull.owner->count(HlsClientMessage::failed), 0u);
    }
    // From /r0 it would take six.
    {
        CPull pull;
        ASSERT_EQ(pull.start(server.url("/r0")), 0);
        EXPECT_TRUE(pull.owner->waitFor(HlsClientMessage::failed, 20000));
        EXPECT_EQ(pull.owner->count(HlsClientMessage::ready), 0u);
    }
}

// Replies whose bodies the client does not read, and empty segments, keep
// the requests going: each segment of the playlist is asked for in turn.
TEST(HlsClientScriptedTest, RedirectBodiesAndEmptySegmentsKeepTheQueueGoing)
{
    CScriptedHttpServer server;
    ASSERT_TRUE(server.ok());
    const std::string note = "<html>moved elsewhere, see the Location header</html>";
    server.setReply("/old.m3u8", "HTTP/1.1 302 Found\r\nLocation: " + server.url("/new.m3u8") +
                                     "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(note.size()) +
                                     "\r\n\r\n" + note);
    server.setBody("/new.m3u8", playlist(1, {"e1.ts", "e2.ts", "e3.ts"}));
    for (const char* seg : {"/e1.ts", "/e2.ts", "/e3.ts"})
        server.setReply(seg, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    CPull pull;
    ASSERT_EQ(pull.start(server.url("/old.m3u8")), 0);
    ASSERT_TRUE(pull.owner->waitFor(HlsClientMessage::ready, 20000));
    ASSERT_EQ(pull.client->play(0), 0);
    std::vector<std::string> asked;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
        asked = server.requests();
        if (std::find(asked.begin(), asked.end(), "/e3.ts") != asked.end())
            break;
        pull.owner->waitFor(HlsClientMessage::failed, 200);
    }
    const std::vector<std::string> start(asked.begin(), asked.begin() + std::min<size_t>(asked.size(), 5));
    EXPECT_EQ(start, (std::vector<std::string>{"/old.m3u8", "/new.m3u8", "/e1.ts", "/e2.ts", "/e3.ts"}));
    EXPECT_EQ(pull.owner->count(HlsClientMessage::failed), 0u);
}

TEST(HlsClientScriptedTest, RefusedRepliesEndThePull)
{
    CScriptedHttpServer server;
    ASSERT_TRUE(server.ok());
    server.setReply("/relative", "HTTP/1.1 302 Found\r\nLocation: /other.m3u8\r\nContent-Length: 0\r\n\r\n");
    server.setReply("/toname", "HTTP/1.1 301 Moved\r\nLocation: http://localhost/a.m3u8\r\nContent-Length: 0\r\n\r\n");
    server.setBody("/master.m3u8", "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1000\r\nlow.m3u8\r\n");
    server.setBody("/ranges.m3u8", "#EXTM3U\r\n#EXTINF:2,\r\n#EXT-X-BYTERANGE:1000@0\r\nall.ts\r\n");
    server.setReply("/huge.m3u8", "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n#EXTM3U\r\n" + std::string(39991, '#'));
    server.setReply("/bad.m3u8", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: x\r\n\r\nHELLO");
    // /missing.m3u8 is answered 404.
    for (const char* path : {"/missing.m3u8", "/relative", "/toname", "/master.m3u8", "/ranges.m3u8", "/huge.m3u8"}) {
        CPull pull;
        ASSERT_EQ(pull.start(server.url(path)), 0) << path;
        EXPECT_TRUE(pull.owner->waitFor(HlsClientMessage::failed, 20000)) << path;
        EXPECT_EQ(pull.owner->count(HlsClientMessage::ready), 0u) << path;
    }
}

// A server that takes the request and never answers: the pull fails once
// no reply came for the keep-alive time (60 s), and only then.
TEST(HlsClientScriptedTest, ServerThatStopsAnsweringFailsThePull)
{
    CScriptedHttpServer server;
    ASSERT_TRUE(server.ok());
    server.setBody("/live.m3u8", playlist(0, {"slow.ts"}));
    server.setReply("/slow.ts", ""); // taken, never answered
    CPull pull;
    ASSERT_EQ(pull.start(server.url("/live.m3u8")), 0);
    ASSERT_TRUE(pull.owner->waitFor(HlsClientMessage::ready, 20000));
    ASSERT_EQ(pull.client->play(0), 0);
    EXPECT_TRUE(pull.owner->waitFor(HlsClientMessage::failed, 120000));
    const std::vector<std::string> asked = server.requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/slow.ts"), asked.end());
}

TEST(HlsClientScriptedTest, SegmentOfAnotherServerIsNeverRequested)
{
    CScriptedHttpServer server, other;
    ASSERT_TRUE(server.ok() && other.ok());
    server.setBody("/live.m3u8", playlist(3, {other.url("/seg3.ts")}));
    CPull pull;
    ASSERT_EQ(pull.start(server.url("/live.m3u8")), 0);
    ASSERT_TRUE(pull.owner->waitFor(HlsClientMessage::ready, 20000));
    EXPECT_EQ(pull.client->play(0), -1);
    EXPECT_TRUE(other.requests().empty());
    for (const std::string& path : server.requests())
        EXPECT_EQ(path, "/live.m3u8");
}

TEST(HlsClientScriptedTest, SegmentsAcrossADiscontinuityKeepEveryFrame)
{
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
    TestSupport::CTempFolder dir("flumen-hls-client");
    // Three segments of separate muxer runs: continuity counters, tables
    // and time stamps all start again in each.
    size_t expectedVideo = 0;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "part" + std::to_string(i) + ".ts";
        std::string out;
        ASSERT_EQ(Host::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-g", "25",
                                    "-preset", "ultrafast", "-c:a", "aac", "-output_ts_offset", std::to_string(i * 100),
                                    "-f", "mpegts", dir.file(name)},
                                   out),
                  0)
            << out;
        TestSupport::ClipPacketCounts counts;
        ASSERT_TRUE(TestSupport::countClipPackets(dir.file(name), counts));
        expectedVideo += counts.video;
        names.push_back(name);
    }
    CScriptedHttpServer server;
    ASSERT_TRUE(server.ok());
    for (const std::string& name : names) {
        std::string bytes;
        ASSERT_TRUE(TestSupport::readFile(dir.file(name), bytes));
        server.setReply("/hls/" + name, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                                            std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
    }
    server.setBody("/hls/live.m3u8", playlist(10, names, true));
    CPull pull;
    ASSERT_EQ(pull.start(server.url("/hls/live.m3u8")), 0);
    ASSERT_TRUE(pull.owner->waitFor(HlsClientMessage::ready, 20000));
    ASSERT_EQ(pull.client->play(0), 0);
    // The last frame of the last segment goes out with the reply after it.
    EXPECT_TRUE(pull.frames.waitVideo(expectedVideo, 60000)) << pull.frames.video() << " of " << expectedVideo;
    EXPECT_EQ(pull.frames.bad(), 0u);
    EXPECT_EQ(pull.owner->count(HlsClientMessage::failed), 0u);
    EXPECT_FALSE(pull.client->isChunkedType());
}

} // namespace
