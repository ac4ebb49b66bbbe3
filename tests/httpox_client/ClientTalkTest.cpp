// Talk back over the private HTTP protocol: the component pushes G.711
// A-law frames of a clip to flumen-host's "/live/talk" channel, whose sink
// appends what arrives to <config>/httpox-talk.frames; ffmpeg decodes it.
#include "Flumen/IHttpStreamClient.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/WaitForZero.h"
#include "support/TestMedia.h"

#include "Component/Component.h"
#include "Corsa/OXFrame.h"
#include "Tessel/NetHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Handlers of the test still alive (they delete themselves on the reactor).
std::atomic<int> g_liveHandlers{0};

constexpr uint32_t encodePcma = 14;
// The track of the talk audio in the server's description.
constexpr int talkTrack = 5;

// The owner: notices of the client.
class CTalkOwner : public Tessel::CNetHandler {
public:
    CTalkOwner() { ++g_liveHandlers; }
    int handle_close(Tessel::CNetHandler*) override
    {
        delete this;
        --g_liveHandlers;
        return 0;
    }
    int handle_message(long, unsigned int msg, long param) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (msg == HttpClientNotice::playAnswered || msg == HttpClientNotice::streamStarted)
            m_playing = true;
        if (msg == HttpClientNotice::failed)
            m_failure = static_cast<uint32_t>(param);
        m_cond.notify_all();
        return 0;
    }
    bool waitPlaying(std::chrono::milliseconds deadline)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_cond.wait_for(guard, deadline, [&] { return m_playing || m_failure != 0; });
        return m_playing && m_failure == 0;
    }
    uint32_t failure()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_failure;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_playing = false;
    uint32_t m_failure = 0;
};

uintmax_t sizeOf(const std::string& path)
{
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// The private frames of a file of frames written back to back.
std::vector<Memory::CPacket> splitFrames(const std::string& bytes)
{
    std::vector<Memory::CPacket> frames;
    size_t at = 0;
    while (bytes.size() - at >= Corsa::OXLayout::headerSize) {
        uint32_t total = 0;
        memcpy(&total, bytes.data() + at + Corsa::OXLayout::offTotalLength, sizeof total);
        if (total < Corsa::OXLayout::headerSize || total > bytes.size() - at)
            break;
        Memory::CPacket packet(total);
        packet.append(bytes.data() + at, total);
        frames.push_back(packet);
        at += total;
    }
    return frames;
}

} // namespace

#ifdef FLUMEN_HOST_BINARY

TEST(ClientTalkServedHost, G711TalkReachesTheHostsSink)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    const std::string clip = TestSupport::testMediaFile("g711a.wav");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error)) << error;
    ASSERT_GT(frames.size(), 10u);
    uintmax_t sent = 0;
    for (const Corsa::CMediaFrame& frame : frames)
        sent += frame.size();

    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T4104", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    const std::string talkFile = host.configFile("httpox-talk.frames");

    initFlumenHttpStreamClientComponent();
    auto client = Component::createComponentObject<IHttpStreamClient>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(client);
    auto* owner = new CTalkOwner();
    HttpOxServerInfo server;
    server.ip = "127.0.0.1";
    server.port = static_cast<uint16_t>(host.httpPort());
    ASSERT_EQ(client->setConfig(HttpoxclientConfigServerInfo, &server, sizeof server), 0);
    HttpOxAuthorization auth;
    auth.user = "admin";
    auth.password = host.password();
    auth.wsse = false;
    ASSERT_EQ(client->setConfig(HttpoxclientConfigAuthorization, &auth, sizeof auth), 0);
    uint32_t privateFrames = 0;
    ASSERT_EQ(client->setConfig(HttpoxclientConfigPacketType, &privateFrames, sizeof privateFrames), 0);

    const char* url = "/live/talk.xav?channel=1";
    ASSERT_EQ(client->initStreamMode(url, 1, 2, 0, nullptr), 0);
    AudioEncodeInfo talk;
    talk.valid = 1;
    talk.channelCount = 1;
    talk.tracks[0].configured = 1;
    talk.tracks[0].initialised = 1;
    talk.tracks[0].channelNo = 0;
    talk.tracks[0].encodeType = encodePcma;
    talk.tracks[0].sampleRate = 8000;
    talk.tracks[0].audioChannels = 1;
    ASSERT_EQ(client->initSdp(false, talk, nullptr), 0);
    ASSERT_EQ(client->init(url, owner->GetID(), Tessel::CSock::SOCK_TYPE_TCP, IHttpStreamClient::MsgProc(), nullptr),
              0);
    ASSERT_TRUE(owner->waitPlaying(std::chrono::seconds(20))) << "failure " << std::hex << owner->failure();

    int refused = 0;
    for (Corsa::CMediaFrame& frame : frames)
        refused += client->put_frame(talkTrack, frame, nullptr) != 0;
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(client->close(), 0);
    client.reset();
    owner->Close();
    // The sink's file is complete once the server ended the session; wait (bounded) for it.
    for (int i = 0; i < 300 && sizeOf(talkFile) < sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(sizeOf(talkFile), sent);

    std::string bytes;
    ASSERT_TRUE(TestSupport::readFile(talkFile, bytes));
    std::vector<Memory::CPacket> received = splitFrames(bytes);
    EXPECT_EQ(received.size(), frames.size());
    TestSupport::CTempFolder out("httpox-talk");
    const std::string alaw = out.file("talk.alaw");
    ASSERT_TRUE(TestSupport::writePrivateFrames(received, alaw, error)) << error;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(alaw, info, "alaw"));
    EXPECT_EQ(info["streams"][0]["codec_name"].asString(), "pcm_alaw") << info.toStyledString();
    EXPECT_GT(TestSupport::countDecodedFrames(alaw, "a:0", "alaw"), 0);
    EXPECT_TRUE(host.healthy(why)) << why;
    EXPECT_TRUE(TestSupport::waitForZero(g_liveHandlers, std::chrono::seconds(5)));
}

#endif
