// The live sources of a stream keep one copy of its encode descriptions;
// descriptions that differ in any field are copies of their own.
#include "StreamSource/LiveEncodingPool.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ostrel::Flumen;

namespace {

// Builds a new object on every call, so equal results share no address and a match in the pool has
// to come from the contents.
LiveEncoding learnt()
{
    LiveEncoding e;
    e.video.valid = 1;
    e.video.width = 1280;
    e.video.height = 720;
    e.video.encodeType = 2;
    e.video.frameRate = 25;
    // The length is given because the bytes contain zeros: taken as a C string, the literal would
    // end at once and keyInfo would be empty.
    e.video.keyInfo = std::string("\0\0\0\1\x67\x42\0\x1f\0\0\0\1\x68\xce", 14);
    e.audio.valid = 1;
    e.audio.tracks[0].configured = 1;
    e.audio.tracks[0].initialised = 1;
    e.audio.tracks[0].channelNo = 0;
    e.audio.tracks[0].encodeType = 26;
    e.audio.tracks[0].sampleRate = 48000;
    return e;
}

} // namespace

TEST(LiveEncodingPool, EqualDescriptionsShareOneCopy)
{
    const auto first = shareLiveEncoding(learnt());
    const auto second = shareLiveEncoding(learnt());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(*first == learnt());
}

TEST(LiveEncodingPool, ADifferenceInAnyFieldIsACopyOfItsOwn)
{
    // Held through the loop, so that the unchanged description is still in use while the changed
    // ones are shared.
    const auto shared = shareLiveEncoding(learnt());
    // The list reaches the reserved fields, the last byte of keyInfo and tracks that learnt()
    // leaves alone, places a comparison could easily pass over.
    const struct {
        const char* field;
        std::function<void(LiveEncoding&)> change;
    } cases[] = {
        {"video.valid", [](LiveEncoding& e) { e.video.valid = 0; }},
        {"video.height", [](LiveEncoding& e) { e.video.height = 1080; }},
        {"video.svcFlag", [](LiveEncoding& e) { e.video.svcFlag = 1; }},
        {"video.keyInfoFlag2", [](LiveEncoding& e) { e.video.keyInfoFlag2 = 1; }},
        {"video.encryptType", [](LiveEncoding& e) { e.video.encryptType = FrameEncryptType::custom; }},
        {"video.reserved64", [](LiveEncoding& e) { e.video.reserved64[3] = 1; }},
        {"video.keyInfo", [](LiveEncoding& e) { e.video.keyInfo.back() = '\xcf'; }},
        {"audio.valid", [](LiveEncoding& e) { e.audio.valid = 0; }},
        {"audio.channelCount", [](LiveEncoding& e) { e.audio.channelCount = 2; }},
        {"audio.tracks[0].sampleRate", [](LiveEncoding& e) { e.audio.tracks[0].sampleRate = 8000; }},
        {"audio.tracks[4].channelNo", [](LiveEncoding& e) { e.audio.tracks[4].channelNo = 3; }},
        {"audio.tracks[1].reserved32", [](LiveEncoding& e) { e.audio.tracks[1].reserved32[0] = 1; }},
    };
    for (const auto& c : cases) {
        LiveEncoding changed = learnt();
        c.change(changed);
        // Shows first that the comparison sees the change; the equality checks below rely on it.
        EXPECT_FALSE(changed == learnt()) << c.field;
        const auto own = shareLiveEncoding(changed);
        EXPECT_NE(own.get(), shared.get()) << c.field;
        EXPECT_TRUE(*own == changed) << c.field;
        EXPECT_TRUE(*shared == learnt()) << c.field; // the shared copy is never edited
    }
}

TEST(LiveEncodingPool, DescriptionsNobodyHoldsAreNotKept)
{
    LiveEncoding e = learnt();
    e.video.width = 640;
    // The returned pointer is a temporary that dies at the end of this statement; an owning
    // reference inside the pool would keep the object alive and fail the next line.
    std::weak_ptr<const LiveEncoding> gone = shareLiveEncoding(e);
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(*shareLiveEncoding(e) == e);
}
