// The host's WebRTC stream: a channel's viewers take their frames through
// the channel's two stream taps (attached to the live stream once, however
// many viewers; the hand-out shared out over the sender threads), each
// viewer every frame once, in order, stamped as the
// stream's own frame (type, frame clock, sequence, the same bytes); a
// stopped viewer gets nothing more, and the last one leaves the stream
// without consumers.
#include "components/RtcStreamComponents.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"
#include "support/OneStreamInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Host;

namespace {

ElementaryFrame videoFrame(int i)
{
    ElementaryFrame f;
    f.codec = MediaCodec::h264;
    f.key = i % 5 == 0;
    f.ptsUs = 40000LL * i;
    f.data = {0, 0, 0, 1, static_cast<uint8_t>(f.key ? 0x65 : 0x41), static_cast<uint8_t>(i), 7, 7};
    f.data.resize(64 + static_cast<size_t>(i) * 11, static_cast<uint8_t>(i));
    return f;
}

// What a frame handed to a viewer says of itself.
struct Seen {
    int type;
    uint64_t pts;
    int32_t sequence;
    const uint8_t* bytes;
    size_t size;
    bool operator==(const Seen&) const = default;
};

Seen seen(const Corsa::CMediaFrame& f)
{
    return {f.getType(), f.getPts(), f.getSequence(), f.getBuffer(), f.size()};
}

struct Viewer {
    std::vector<Seen> got;
    void onFrame(int, Corsa::CMediaFrame& frame) { got.push_back(seen(frame)); }
    Ostrel::Flumen::IRtcStream::FrameProc proc() { return Ostrel::Flumen::IRtcStream::FrameProc(&Viewer::onFrame, this); }
};

struct Direct {
    std::vector<Seen> got;
    void onFrame(const HostFrame& frame) { got.push_back(seen(toMediaFrame(frame))); }
};

} // namespace

TEST(RtcStreamTaps, EveryViewerGetsEveryFrameAsTheStreamStampedIt)
{
    CLiveStream stream(0, 0);
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h264, 320, 240, 25, 0};
    ASSERT_EQ(stream.openFed("fed", info), 0);
    TestSupport::COneStreamInputs inputs(&stream);
    CTalkbackDecoder talk((std::filesystem::temp_directory_path() / "rtc-taps-talk.raw").string());
    CRtcStreamFactory factory(inputs, talk);
    EXPECT_EQ(factory.create("live/ch2_0"), nullptr); // no such channel

    // The stream's own frames, as the other protocols take them.
    Direct direct;
    ASSERT_EQ(stream.attach(HostFrameProc(&Direct::onFrame, &direct)), CLiveStream::attachDone);

    // More than one share of a hand-out: the viewers are reached on
    // several sender threads.
    const int viewers = static_cast<int>(CRtcStreamFactory::viewersPerShare()) * 2 + 3;
    // Ended as the library ends them.
    struct End {
        void operator()(Ostrel::Flumen::IRtcStream* s) const { s->destroy(); }
    };
    std::vector<std::unique_ptr<Ostrel::Flumen::IRtcStream, End>> streams;
    std::vector<Viewer> seenBy(viewers);
    for (int i = 0; i < viewers; ++i) {
        auto* made = dynamic_cast<Ostrel::Flumen::IRtcStream*>(factory.create("live/ch1_0"));
        ASSERT_NE(made, nullptr);
        streams.emplace_back(made);
        ASSERT_TRUE(made->start(seenBy[size_t(i)].proc()));
    }
    // The direct consumer and the two taps, whatever the number of viewers.
    EXPECT_EQ(stream.consumers(), 3);

    constexpr int frames = 12, stopAfter = 7;
    for (int f = 0; f < frames; ++f) {
        if (f == stopAfter) streams[0]->stop(seenBy[0].proc());
        ASSERT_TRUE(stream.feed(videoFrame(f)));
    }
    ASSERT_EQ(direct.got.size(), size_t(frames));
    for (int i = 0; i < viewers; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Seen> expected(direct.got.begin(), direct.got.begin() + (i == 0 ? stopAfter : frames));
        EXPECT_EQ(seenBy[size_t(i)].got, expected);
    }
    streams.clear(); // each viewer's end stops it
    EXPECT_EQ(stream.consumers(), 1);
    stream.detach(HostFrameProc(&Direct::onFrame, &direct));
    stream.close();
}
