// Receive converters and new descriptions: a track given a receive
// procedure hands what arrives through the converter it makes (the pair
// fixed by the received form), and updateMedia reaches that converter and
// the RTP receiver of a track whose SDP changed.

#include "support/MissingPeer.h"
#include "FakeChannel.h"
#include "SessionFixture.h"

#include "Corsa/ITransformat.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Corsa;
using namespace SessionTest;

namespace {

// Marks every frame it passes on: "<n>|" in front of the bytes.
class CMarkingConverter : public ITransformat {
public:
    // Shared by all converters because create is static and has no object to write to. The tests
    // clear it before they configure a track, so that a size of 1 means one request by that track.
    static std::vector<std::pair<int, int>> pairs; // asked for
    // Unlike pairs this is not set back between tests: it runs on over every converter of the
    // process. The exact 1 and 2 expected below hold while no earlier test has had a converter
    // configured.
    static std::atomic<int> parameters;
    static ITransformat* create(int src, int dst)
    {
        pairs.emplace_back(src, dst);
        return new CMarkingConverter();
    }
    int setParameter(const TransformatParameterEx* p) override
    {
        if (p) ++parameters;
        return 0;
    }
    int putPacket(int, CMediaFrame& f) override
    {
        // The number belongs to this converter and starts at 1, so "1|one" then "2|two" shows that
        // both frames went through the same object, once each and in order.
        std::string mark = std::to_string(++m_count) + "|";
        CMediaFrame out(mark.size() + f.size());
        // Room for mark and payload: "1|" and "one" take 2 + 3 = 5 bytes. Just the bytes are
        // carried over; the type and time of f are not copied.
        out.append(mark.data(), mark.size());
        out.append(f.getBuffer(), f.size());
        m_out.push_back(out);
        return 1;
    }
    // Hands out the oldest queued frame with 0, or returns 1 and leaves out untouched once the
    // queue is empty, so a caller can drain it in a loop.
    int getPacket(int, CMediaFrame& out) override
    {
        if (m_out.empty()) return 1;
        out = m_out.front();
        m_out.erase(m_out.begin());
        return 0;
    }

private:
    int m_count = 0;
    std::vector<CMediaFrame> m_out;
};
std::vector<std::pair<int, int>> CMarkingConverter::pairs;
std::atomic<int> CMarkingConverter::parameters{0};

struct Texts {
    void onFrame(int, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        // Copied with an explicit length, since the frame's bytes carry no terminator and the text
        // must outlive the frame.
        got.emplace_back(reinterpret_cast<const char*>(f.getBuffer()), f.size());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    std::mutex m;
    std::vector<std::string> got;
};

// Null means the track could not be configured; the tests below use that as a result.
CMediaSession* receiving(CObserver& observer, int form, const TransformatCreateProc& proc, const char* sdp = "")
{
    return receivingSession(observer, 0, form, sdp, proc);
}

TEST(ReceiveConverter, PrivateStreamGoesThroughTheConverterOfItsPair)
{
    CMarkingConverter::pairs.clear();
    CObserver observer;
    CFakeChannel channel;
    CMediaSession* s = receiving(observer, formPrivateInterleaved, TransformatCreateProc(&CMarkingConverter::create));
    ASSERT_TRUE(s);
    ASSERT_EQ(1u, CMarkingConverter::pairs.size());
    EXPECT_EQ(std::make_pair(int(formPrivateInterleaved), int(formPrivateFrame)), CMarkingConverter::pairs[0]);
    EXPECT_EQ(1, CMarkingConverter::parameters.load()); // the configured SDP record
    Texts texts;
    s->attach(0, MediaFrameProc(&Texts::onFrame, &texts));
    s->setTransport(&channel);
    channel.deliver(0, reinterpret_cast<const uint8_t*>("one"), 3);
    channel.deliver(0, reinterpret_cast<const uint8_t*>("two"), 3);
    // Checked without waiting: deliver must have brought both frames through the converter to the
    // procedure by the time it returns.
    ASSERT_EQ(2u, texts.count());
    EXPECT_EQ("1|one", texts.got[0]);
    EXPECT_EQ("2|two", texts.got[1]);
    // A new description reaches the converter.
    TransformatParameterEx update;
    update.text = "v=0\r\ns=new\r\n";
    EXPECT_EQ(0, s->updateMedia(update));
    EXPECT_EQ(2, CMarkingConverter::parameters.load());
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
}

TEST(ReceiveConverter, PairsByFormAndFormsThatNeedOne)
{
    struct Row {
        int form;
        std::pair<int, int> pair; // {-1, -1}: no converter asked for
        bool configures;
    };
    const Row rows[] = {
        {formRtpPrivate, {formRtpPrivate, formPrivateStamped}, true},
        {formXPrivate, {formXPrivate, formPrivateStamped}, true},
        {formFlv, {formFlv, formPrivateFrame}, true},
        {formTs, {-1, -1}, true},
    };
    for (const Row& r : rows) {
        // Cleared for each row; otherwise the second row would find two pairs and fail the size
        // check.
        CMarkingConverter::pairs.clear();
        CObserver observer;
        // No transport or frame is needed here: the converter is asked for while the track is
        // being configured.
        CMediaSession* s = receiving(observer, r.form, TransformatCreateProc(&CMarkingConverter::create));
        EXPECT_EQ(r.configures, s != nullptr) << r.form;
        if (r.pair.first < 0) {
            EXPECT_TRUE(CMarkingConverter::pairs.empty()) << r.form;
        } else {
            ASSERT_EQ(1u, CMarkingConverter::pairs.size()) << r.form;
            EXPECT_EQ(r.pair, CMarkingConverter::pairs[0]) << r.form;
        }
        if (s) CMediaSession::destroy(s);
    }
    // FLV needs its converter: without a procedure the track cannot be received.
    CObserver observer;
    EXPECT_EQ(nullptr, receiving(observer, formFlv, TransformatCreateProc()));
    EXPECT_EQ(nullptr, receiving(observer, formRtp, TransformatCreateProc(), "v=0\r\n")); // no media to read
}

TEST(ReceiveConverter, NewSdpChangesWhatTheRtpTrackAccepts)
{
    std::vector<CMediaFrame> clip;
    if (!loadClip("h264_aac.mp4", clip, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // The payload type stands in the m=, rtpmap and fmtp lines and must agree in all three. The
    // control name stays trackID=0, so both descriptions speak of the same track.
    auto sdpFor = [](int pt) {
        std::string n = std::to_string(pt);
        return "v=0\r\ns=pt\r\nt=0 0\r\nm=video 0 RTP/AVP " + n + "\r\na=rtpmap:" + n +
               " H264/90000\r\na=fmtp:" + n + " packetization-mode=1\r\na=control:trackID=0\r\n";
    };
    CObserver observer;
    CFakeChannel channel;
    std::string first = sdpFor(96);
    CMediaSession* s = receiving(observer, formRtp, TransformatCreateProc(), first.c_str());
    ASSERT_TRUE(s);
    Texts texts;
    s->attach(0, MediaFrameProc(&Texts::onFrame, &texts));
    s->setTransport(&channel);
    // Sends payload type 97 from the start, while the session is first configured for 96.
    CRtpH264Packetizer packer(97);
    // Sends the clip's frames in [from, to), cut off at the clip's end. One packer serves both
    // calls, so its state carries on. A failed ASSERT leaves just this lambda, not the test.
    auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i < clip.size(); ++i) {
            // Audio frames are skipped, as the track and the packer are for H.264 alone.
            if (clip[i].getType() == 'A') continue;
            PrivateFrameView view;
            ASSERT_EQ(0, readPrivateFrame(clip[i], view));
            packer.packetize(view.es.data, packer.timestampFromMs(static_cast<int64_t>(clip[i].getPts())),
                             [&](std::span<const uint8_t> p) { channel.deliver(0, p.data(), p.size()); });
        }
    };
    feed(0, 10);
    EXPECT_EQ(0u, texts.count()); // payload type 97 is not this track's
    std::string second = sdpFor(97);
    TransformatParameterEx update;
    update.text = second;
    EXPECT_EQ(0, s->updateMedia(update));
    feed(10, clip.size());
    // A lower bound with a wait, not an exact count: the range still includes audio frames that
    // feed skips, and frames may come out after deliver has returned.
    EXPECT_TRUE(waitFor([&] { return texts.count() > 5; }, 5000)) << texts.count();
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
}

} // namespace
