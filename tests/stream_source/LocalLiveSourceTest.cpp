#include "support/MissingPeer.h"
#include "FrameBuilder.h"
#include "LiveSourceHost.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransformatParameter.h"
#include "StreamSource/LiveChannelMemory.h"
#include "StreamSource/LocalLiveStreamSource.h"
#include "StreamSource/SourceSettings.h"
#include "support/TestMedia.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// What a media session sees of a source: its events and frames.
class CSessionProbe {
public:
    struct Frame {
        int index;
        int type;
        int sequence;
    };

    int onEvent(int event, const Corsa::TransformatParameter* record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_texts.push_back(record ? record->text : "");
        m_changed.notify_all();
        return 0;
    }
    int onFrame(int index, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back({index, frame.getType(), frame.getSequence()});
        m_changed.notify_all();
        return 0;
    }
    Corsa::SourceEventProc eventProc() { return Corsa::SourceEventProc(&CSessionProbe::onEvent, this); }
    Corsa::SourceFrameProc frameProc() { return Corsa::SourceFrameProc(&CSessionProbe::onFrame, this); }

    // The text of the first event of that number after `from` events, waited for.
    bool waitEvent(int event, std::string& text, size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (size_t i = from; i < m_events.size(); ++i) {
                if (m_events[i] == event) {
                    text = m_texts[i];
                    return true;
                }
            }
            return false;
        });
    }
    bool waitFrames(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= count; });
    }
    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // Without waiting: how many events of that number came so far, and the text of the last.
    int eventsNow(int event, std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (size_t i = 0; i < m_events.size(); ++i) {
            if (m_events[i] == event) {
                text = m_texts[i];
                ++n;
            }
        }
        return n;
    }
    size_t eventCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_events;
    std::vector<std::string> m_texts;
    std::vector<Frame> m_frames;
};

class LocalLiveSource : public StreamSourceTest::CLiveSourceTest {
protected:
    void TearDown() override { setStreamSourceSettings(StreamSourceSettings()); }

    CLocalLiveStreamSource* make(int subtype = 0, const char* srcId = "cam/realmonitor?channel=1&subtype=0")
    {
        CLocalLiveStreamSource* src = CLocalLiveStreamSource::create(1, subtype, srcId);
        if (src)
            src->SetChannelNo(1);
        return src;
    }
};

int mediaCount(const std::string& sdp, const char* type)
{
    Corsa::CSdpParser p;
    if (p.attach(sdp.c_str()) < 0)
        return -1;
    int n = 0; // the media the source sends (the back channel is the client's)
    for (int i = 0; i < p.getMediaTotal(); ++i)
        n += p.getMedia(i)->type == type && p.getSendRecvAttr(i) != Corsa::sdpSendOnly ? 1 : 0;
    return n;
}

} // namespace

TEST(LocalLiveSourceCreate, RefusesBadArguments)
{
    EXPECT_EQ(CLocalLiveStreamSource::create(0, 0, "cam/realmonitor?channel=0"), nullptr);
    EXPECT_EQ(CLocalLiveStreamSource::create(1, 0, nullptr), nullptr);
    CLocalLiveStreamSource* src = CLocalLiveStreamSource::create(1, 0, "x");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->SetChannelNo(0), -1);
    CSessionProbe probe;
    EXPECT_EQ(src->start(probe.frameProc()), -1); // no SDP yet
    EXPECT_EQ(src->enableOneMedia(5), 0);
    EXPECT_EQ(src->disableOneMedia(5), 0);
    EXPECT_EQ(src->enableOneMedia(6), -1);
    src->destroy();
}

TEST_F(LocalLiveSource, StreamsWithSdpFromFirstFrames)
{
    CLocalLiveStreamSource* src = make();
    ASSERT_NE(src, nullptr);
    CSessionProbe probe;
    ASSERT_EQ(src->init(probe.eventProc()), 0);
    std::string sdp, ready;
    ASSERT_TRUE(probe.waitEvent(0, sdp));
    ASSERT_TRUE(probe.waitEvent(12, ready));
    EXPECT_EQ(sdp, ready);
    EXPECT_EQ(mediaCount(sdp, "video"), 1) << sdp;
    EXPECT_EQ(mediaCount(sdp, "audio"), 1) << sdp;
    EXPECT_NE(sdp.find("sprop-parameter-sets="), std::string::npos);
    EXPECT_NE(sdp.find("MPEG4-GENERIC"), std::string::npos);
    EXPECT_EQ(src->setIFrame(), 0);
    ASSERT_EQ(src->start(probe.frameProc()), 0);
    ASSERT_TRUE(probe.waitFrames(40));
    src->stop();
    const auto frames = probe.frames();
    const size_t stopped = frames.size();
    bool video = false, audio = false;
    for (const auto& f : frames) {
        if (f.type == 'A') {
            EXPECT_EQ(f.index, 1);
            audio = true;
        } else {
            EXPECT_EQ(f.index, 0);
            video = true;
        }
    }
    EXPECT_TRUE(video && audio);
    EXPECT_EQ(probe.frames().size(), stopped); // nothing after stop returned
    std::string info;
    EXPECT_EQ(src->getErrinfo(info, nullptr), 0);
    EXPECT_NE(info.find("videoinitcount:"), std::string::npos);
    src->destroy();
}

TEST_F(LocalLiveSource, EncodeConfigurationChangeRebuildsSdp)
{
    CLocalLiveStreamSource* src = make();
    ASSERT_NE(src, nullptr);
    CSessionProbe probe;
    ASSERT_EQ(src->init(probe.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(probe.waitEvent(0, sdp));
    ASSERT_EQ(src->start(probe.frameProc()), 0);
    Json::Value streams;
    ASSERT_TRUE(m_host.encode.getRealEncode(0, streams));
    const size_t before = probe.eventCount();
    m_host.encode.setRealEncode(0, streams); // the same again: nothing happens
    streams[0]["AudioEnable"] = false;
    ASSERT_TRUE(m_host.encode.setRealEncode(0, streams));
    std::string rebuilt;
    ASSERT_TRUE(probe.waitEvent(2, rebuilt, before));
    EXPECT_EQ(mediaCount(rebuilt, "video"), 1) << rebuilt;
    EXPECT_EQ(mediaCount(rebuilt, "audio"), 0) << rebuilt;
    // Frames keep flowing; once the new description holds, only video.
    const size_t seen = probe.frames().size();
    ASSERT_TRUE(probe.waitFrames(seen + 30));
    const auto frames = probe.frames();
    for (size_t i = seen + 5; i < frames.size(); ++i)
        EXPECT_NE(frames[i].type, 'A') << i;
    src->stop();
    src->destroy();
}

// Two viewers' sources of one stream share its settings record and the
// descriptions learnt from its frames: a change reaches both, each judging
// it against the settings it had, and leaves the shared copy as it was.
TEST_F(LocalLiveSource, EncodeConfigurationChangeReachesEverySourceOfTheStream)
{
    CLocalLiveStreamSource* first = make();
    CLocalLiveStreamSource* second = make();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CSessionProbe one, two;
    ASSERT_EQ(first->init(one.eventProc()), 0);
    ASSERT_EQ(second->init(two.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(one.waitEvent(0, sdp));
    ASSERT_TRUE(two.waitEvent(0, sdp));
    // Both learnt the same descriptions: one copy between them.
    const auto learnt = first->encodingNow();
    EXPECT_EQ(learnt.get(), second->encodingNow().get());
    EXPECT_TRUE(learnt->video.valid);
    EXPECT_TRUE(learnt->audio.valid);
    EXPECT_FALSE(learnt->video.keyInfo.empty());
    Json::Value streams;
    ASSERT_TRUE(m_host.encode.getRealEncode(0, streams));
    const size_t beforeOne = one.eventCount();
    const size_t beforeTwo = two.eventCount();
    streams[0]["AudioEnable"] = false;
    ASSERT_TRUE(m_host.encode.setRealEncode(0, streams));
    std::string rebuilt;
    ASSERT_TRUE(one.waitEvent(2, rebuilt, beforeOne));
    EXPECT_EQ(mediaCount(rebuilt, "audio"), 0) << rebuilt;
    ASSERT_TRUE(two.waitEvent(2, rebuilt, beforeTwo));
    EXPECT_EQ(mediaCount(rebuilt, "audio"), 0) << rebuilt;
    // Described anew, they again share one copy of the descriptions, without audio.
    const auto encoding = first->encodingNow();
    EXPECT_EQ(encoding.get(), second->encodingNow().get());
    EXPECT_TRUE(encoding->video.valid);
    EXPECT_FALSE(encoding->audio.valid);
    first->destroy();
    second->destroy();
}

TEST_F(LocalLiveSource, StartUpCacheBeginsWithKeyFrame)
{
    StreamSourceSettings settings;
    settings.lowLatencyMask = 8;
    settings.cacheNum = 0;
    setStreamSourceSettings(settings);
    CLocalLiveStreamSource* src = make();
    ASSERT_NE(src, nullptr);
    CSessionProbe early;
    ASSERT_EQ(src->init(early.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(early.waitEvent(0, sdp));
    // Ask for a key frame and let the frames after it pile up before the
    // session starts.
    ASSERT_EQ(src->setIFrame(), 0);
    TestSupport::waitUntil([&] { return src->cachedFrames() >= 5; }, std::chrono::seconds(20));
    ASSERT_GE(src->cachedFrames(), 5u);
    CSessionProbe late;
    ASSERT_EQ(src->start(late.frameProc()), 0);
    ASSERT_TRUE(late.waitFrames(20));
    src->stop();
    const auto frames = late.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().type, 'I');
    EXPECT_EQ(frames.front().index, 0);
    src->destroy();
}

// The encoder's first frames (a key frame, then audio: the SDP is complete
// only with both) came before the session started the source; the session
// still gets every one of them, in order, and then the live frames; the
// frames kept for it are let go once handed over.
TEST_F(LocalLiveSource, FramesTheSdpWasLearntFromReachTheSession)
{
    CLocalLiveStreamSource* src = make();
    ASSERT_NE(src, nullptr);
    CSessionProbe probe;
    ASSERT_EQ(src->init(probe.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(probe.waitEvent(12, sdp));
    TestSupport::waitUntil([&] { return src->holdsFramesBeforeStart(); }, std::chrono::seconds(20));
    ASSERT_TRUE(src->holdsFramesBeforeStart());
    EXPECT_FALSE(src->holdsUndescribedFrames()); // routed on with the SDP
    ASSERT_EQ(src->start(probe.frameProc()), 0);
    ASSERT_TRUE(probe.waitFrames(60));
    // Handed over, the kept frames are let go; live frames follow them.
    EXPECT_FALSE(src->holdsFramesBeforeStart());
    src->stop();
    const auto frames = probe.frames();
    ASSERT_GE(frames.size(), 60u);
    EXPECT_EQ(frames.front().type, 'I');
    EXPECT_EQ(frames.front().index, 0);
    EXPECT_EQ(frames.front().sequence, 0); // the stream's very first frame
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, frames[i - 1].sequence + 1) << "frame " << i << ": a gap or a repeat";
    src->destroy();
}

namespace {

std::string spropLine(const std::string& sdp)
{
    const size_t at = sdp.find("sprop-parameter-sets=");
    return at == std::string::npos ? std::string() : sdp.substr(at, sdp.find_first_of(";\r\n", at) - at);
}

} // namespace

// A viewer joining a channel that plays gets its description from what the
// channel's sources last saw, inside init: it does not wait for the
// encoder's next key frame. It then takes live frames like any other.
TEST_F(LocalLiveSource, ASourceJoiningAPlayingChannelDescribesItAtOnce)
{
    CLocalLiveStreamSource* first = make();
    ASSERT_NE(first, nullptr);
    CSessionProbe playing;
    ASSERT_EQ(first->init(playing.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(playing.waitEvent(12, sdp));
    ASSERT_EQ(first->start(playing.frameProc()), 0);
    ASSERT_TRUE(playing.waitFrames(10));

    CLocalLiveStreamSource* second = make();
    ASSERT_NE(second, nullptr);
    CSessionProbe joining;
    ASSERT_EQ(second->init(joining.eventProc()), 0);
    std::string described, ready;
    EXPECT_EQ(joining.eventsNow(0, described), 1);
    EXPECT_EQ(joining.eventsNow(12, ready), 1);
    EXPECT_EQ(second->sdpState(), 2);
    EXPECT_EQ(mediaCount(described, "video"), 1) << described;
    EXPECT_EQ(mediaCount(described, "audio"), 1) << described;
    EXPECT_FALSE(spropLine(described).empty()) << described;
    EXPECT_EQ(spropLine(described), spropLine(sdp));
    EXPECT_EQ(described, sdp); // the channel's one SDP text

    ASSERT_EQ(second->start(joining.frameProc()), 0);
    ASSERT_TRUE(joining.waitFrames(20));
    second->stop();
    first->stop();
    // Described once: the encoder's frames that came meanwhile did not describe it again.
    EXPECT_EQ(joining.eventsNow(0, described), 1);
    const auto frames = joining.frames();
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, frames[i - 1].sequence + 1) << "frame " << i << ": a gap or a repeat";
    second->destroy();
    first->destroy();

    // Nobody plays the channel now: a new source learns from the encoder again.
    CLocalLiveStreamSource* later = make();
    ASSERT_NE(later, nullptr);
    CSessionProbe fresh;
    ASSERT_EQ(later->init(fresh.eventProc()), 0);
    std::string text;
    ASSERT_TRUE(fresh.waitEvent(0, text));
    later->stop();
    later->destroy();
}

TEST_F(LocalLiveSource, StreamTypeWithoutConfigurationFails)
{
    CLocalLiveStreamSource* src = make(6, "cam/realmonitor?channel=1&subtype=6");
    ASSERT_NE(src, nullptr);
    CSessionProbe probe;
    EXPECT_EQ(src->init(probe.eventProc()), -1);
    std::string info;
    src->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[subtype invalid]"), std::string::npos) << info;
    src->destroy();
}

namespace {

Memory::CPacket encoderPacket(std::vector<uint8_t> bytes, uint8_t kind, int frameType)
{
    Memory::CPacket p(bytes.size(), sizeof(MergePacketInfo));
    p.append(bytes.data(), bytes.size());
    auto* info = static_cast<MergePacketInfo*>(p.getExtraData());
    info->kind = kind;
    info->firstPiece = 1;
    info->lastPiece = 1;
    info->frameType = frameType;
    info->frameLength = static_cast<uint32_t>(bytes.size());
    return p;
}

} // namespace

TEST(LocalLiveSourceFrames, BadPacketsAreCountedNotDelivered)
{
    CLocalLiveStreamSource* src = CLocalLiveStreamSource::create(1, 0, "cam/realmonitor?channel=1&subtype=0");
    ASSERT_NE(src, nullptr);
    auto bytes = StreamSourceTest::makeFrameBytes(0xFD, 0, {0x80, 0, 40, 30, 0x81, 25, 2, 25}, {0, 0, 0, 1, 0x65});
    bytes[12] += 1; // the length field no longer matches
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += bytes[i];
    bytes[23] = static_cast<uint8_t>(sum);
    Memory::CPacket mismatch = encoderPacket(bytes, 'V', 'I');
    src->on_video_proc(0, mismatch);
    std::string info;
    src->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[frame:Frame Size Invalid]"), std::string::npos) << info;

    Memory::CPacket junk = encoderPacket(std::vector<uint8_t>(40, 7), 'V', 'I');
    src->on_video_proc(0, junk);
    src->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[frame:Frame No AV Flag]"), std::string::npos) << info;

    Memory::CPacket noRecord(8);
    src->on_video_proc(0, noRecord); // no packet record: refused
    Memory::CPacket audio = encoderPacket(std::vector<uint8_t>(10, 1), 'A', 'A');
    src->on_audio_proc(0, audio);
    EXPECT_EQ(src->sdpState(), 0);
    src->destroy();
}

TEST_F(LocalLiveSource, TalkStreamDescribesItsBackChannelAtOnce)
{
    CLocalLiveStreamSource* src = make(5, "cam/realmonitor?channel=1&subtype=5");
    ASSERT_NE(src, nullptr);
    CSessionProbe probe;
    ASSERT_EQ(src->init(probe.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(probe.waitEvent(0, sdp));
    EXPECT_NE(sdp.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=control:trackID=5"), std::string::npos);
    EXPECT_EQ(src->sdpState(), 2);
    src->stop();
    src->destroy();
}


// The sources of one encoder share its reference: the one that looked it up
// going away leaves the others playing, and a key frame can still be asked for.
TEST_F(LocalLiveSource, ASourceLeavingTheSharedEncoderLeavesTheOthersPlaying)
{
    CLocalLiveStreamSource* first = make();
    CLocalLiveStreamSource* second = make();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CSessionProbe one, two;
    ASSERT_EQ(first->init(one.eventProc()), 0);
    ASSERT_EQ(second->init(two.eventProc()), 0);
    std::string sdp;
    ASSERT_TRUE(one.waitEvent(12, sdp));
    ASSERT_TRUE(two.waitEvent(12, sdp));
    ASSERT_EQ(first->start(one.frameProc()), 0);
    ASSERT_EQ(second->start(two.frameProc()), 0);
    ASSERT_TRUE(two.waitFrames(5));
    first->stop();
    first->destroy();
    const size_t seen = two.frames().size();
    EXPECT_EQ(second->setIFrame(), 0);
    ASSERT_TRUE(two.waitFrames(seen + 20));
    second->stop();
    const auto frames = two.frames();
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, frames[i - 1].sequence + 1) << "frame " << i << ": a gap or a repeat";
    second->destroy();
}
