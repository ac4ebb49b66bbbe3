// Talk-back through the function interface: a back-channel handle (mode 2)
// on flumen-host sends G.711 private frames with put_audio once PLAY was
// answered, and the host's audio decoder writes them to its talk-back file.
#include "support/MissingPeer.h"
#include "Flumen/RtspClientApi.h"

#include "support/ServedHost.h"
#include "support/WaitUntil.h"

#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

#ifdef FLUMEN_HOST_BINARY

struct Talker {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> statuses;

    static void onState(int status, void* user)
    {
        auto* self = static_cast<Talker*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->statuses.push_back(status);
        self->cond.notify_all();
    }
    bool waitStatus(int status, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] {
            for (int s : statuses)
                if (s == status || s == STREAM_STATUS_FAILED)
                    return true;
            return false;
        }) && statuses.back() == status;
    }
};

// 20 ms of A-law silence as a private audio frame.
std::vector<uint8_t> alawFrame(uint32_t sequence)
{
    Corsa::COXFrame builder;
    builder.SetFrameType('A');
    builder.SetOXType(Corsa::OXAudioEncode::g711a);
    builder.SetAudioParams(1, Corsa::freq2freqcode(8000));
    builder.SetFrameSeq(sequence);
    builder.SetFramePts(sequence * 20);
    int headerLength = 0;
    const int payload = 160;
    int total = builder.SetLength(payload, headerLength);
    std::vector<uint8_t> frame(static_cast<size_t>(total), 0xD5);
    builder.Make(frame.data(), total);
    return frame;
}

uintmax_t fileSize(const std::string& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

TEST(ApiTalkBack, AudioReachesTheServersDecoder)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T0006", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    const std::string talkFile = host.configFile("talkback.audio");

    Talker talker;
    StreamHandlerParam param;
    param.stateProc = &Talker::onState;
    param.mode = 2;
    StreamClientHandle* handle = create_handler(&param, &talker);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(set_authorization(handle, "admin", host.password().c_str()), 0);
    StreamStartParam start;
    snprintf(start.url, sizeof start.url, "%s", host.url(1, 0, false).c_str());
    start.transport = STREAM_TRANSPORT_TCP;
    ASSERT_EQ(stream_start(handle, &start), 0);
    ASSERT_TRUE(talker.waitStatus(STREAM_STATUS_READY, 30s));

    // Before PLAY was answered nothing is sent.
    std::vector<uint8_t> early = alawFrame(0);
    put_audio(handle, early.data(), static_cast<int>(early.size()));

    StreamPlayParam play;
    ASSERT_EQ(stream_play(handle, &play), 0);
    ASSERT_TRUE(talker.waitStatus(STREAM_STATUS_PLAYING, 30s));

    // Shorter than a private header, or no data: dropped without a trace.
    unsigned char tiny[10] = {};
    put_audio(handle, tiny, sizeof tiny);
    put_audio(handle, nullptr, 100);
    for (uint32_t i = 1; i <= 50; ++i) {
        std::vector<uint8_t> frame = alawFrame(i);
        put_audio(handle, frame.data(), static_cast<int>(frame.size()));
        std::this_thread::sleep_for(20ms); // talk at its own pace
    }
    // The host's decoder keeps each frame whole.
    const uintmax_t frameSize = early.size();
    TestSupport::waitUntil([&] { return fileSize(talkFile) >= frameSize * 50; }, 20s);
    // What was put after PLAY (a late frame may be lost under load), and
    // nothing more: the early frame never left.
    EXPECT_GE(fileSize(talkFile), frameSize * 45);
    EXPECT_LE(fileSize(talkFile), frameSize * 50);

    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
