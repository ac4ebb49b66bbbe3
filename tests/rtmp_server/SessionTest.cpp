// RTMP server sessions in the test process: what a player is sent and in
// which order, recordings with pause, seek and their end, publishing into
// the host's sink, statistics and stops, and hostile input.
#include "ServerFixture.h"

#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Utils/AMF0Serializer.h"

#include <chrono>
#include <random>
#include <thread>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

// The start series of a play, up to its first media tag (excluded).
bool startSeries(CClient& client, std::vector<Got>& seen)
{
    return client.until([](const Got& g) { return g.media() && g.unit.bytes.size() > 12 && g.unit.bytes[12] != 0; },
                        &seen);
}

// The names of the series, one word per message: control events, status codes, data handlers, tags.
std::vector<std::string> namesOf(const std::vector<Got>& seen)
{
    std::vector<std::string> names;
    for (const Got& g : seen) {
        if (g.media())
            names.push_back(std::string(g.unit.tag == RtmpFrameTag::video ? "video" : "audio") +
                            (g.unit.bytes[12] == 0 ? "-header" : ""));
        else if (g.userControl != 0xFFFF)
            names.push_back("uc" + std::to_string(g.userControl));
        else if (!g.code.empty())
            names.push_back(g.code);
        else if (!g.handler.empty())
            names.push_back(g.handler);
        else if (g.unit.head.messageType == RtmpMessageType::setChunkSize)
            names.push_back("chunk-size");
    }
    return names;
}

const Got* findHandler(const std::vector<Got>& seen, const std::string& handler, int nth = 0)
{
    for (const Got& g : seen)
        if (g.handler == handler && nth-- == 0) return &g;
    return nullptr;
}

} // namespace

// A live play: connect's answers, then after "play" the start series of a
// live stream, then media; the audio metadata names AAC by its FLV id 10.
TEST_F(ServerTest, LivePlaySendsStartSeriesThenMedia)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    std::vector<Got> connectReplies;
    ASSERT_TRUE(client.connect("live", &connectReplies));
    std::vector<std::string> first;
    for (const Got& g : connectReplies) first.push_back(std::to_string(g.unit.head.messageType));
    EXPECT_EQ(first, (std::vector<std::string>{"5", "6", "4", "20"})) << "WinAckSize, PeerBW, StreamBegin, _result";
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("1"));
    std::vector<Got> seen;
    ASSERT_TRUE(startSeries(client, seen));
    const std::vector<std::string> expected = {"chunk-size", "uc0", "NetStream.Play.Reset", "NetStream.Play.Start",
                                               "|RtmpSampleAccess", "onMetaData", "video-header", "onMetaData",
                                               "audio-header"};
    std::vector<std::string> names = namesOf(seen);
    // onBWDone may still be in flight before the series.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);
    const Got* video = findHandler(seen, "onMetaData", 0);
    const Got* audio = findHandler(seen, "onMetaData", 1);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(21u, video->unit.head.chunkStreamId);
    EXPECT_EQ(640u, static_cast<uint32_t>(const_cast<Variant&>(video->data)["width"]));
    EXPECT_EQ(10, static_cast<int>(const_cast<Variant&>(audio->data)["audiocodecid"]));
    EXPECT_EQ(48000, static_cast<int>(const_cast<Variant&>(audio->data)["audiosamplerate"]));
    int media = 0;
    ASSERT_TRUE(client.until([&](const Got& g) { return g.media() && ++media >= 50; }));
}
