#include "StreamSource/LiveEncodingPool.h"

#include "Corsa/SharedPool.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace Ostrel::Flumen {

namespace {

// A field added to a description must be compared below.
static_assert(sizeof(VideoEncodeInfo) == 96 + sizeof(std::string), "compare every field of VideoEncodeInfo");
static_assert(sizeof(AudioTrackInfo) == 64, "compare every field of AudioTrackInfo");
static_assert(sizeof(AudioEncodeInfo) == 8 + maxAudioTracks * sizeof(AudioTrackInfo),
              "compare every field of AudioEncodeInfo");

template <class T, size_t n>
bool sameArray(const T (&a)[n], const T (&b)[n])
{
    return std::equal(std::begin(a), std::end(a), std::begin(b));
}

bool sameVideo(const VideoEncodeInfo& a, const VideoEncodeInfo& b)
{
    return a.valid == b.valid && a.width == b.width && a.height == b.height && a.gop == b.gop &&
           a.encodeType == b.encodeType && a.frameRate == b.frameRate && a.svcFlag == b.svcFlag &&
           a.keyInfoFlag2 == b.keyInfoFlag2 && a.encryptType == b.encryptType && sameArray(a.reserved16, b.reserved16) &&
           sameArray(a.reserved32, b.reserved32) && sameArray(a.reserved64, b.reserved64) && a.keyInfo == b.keyInfo;
}

bool sameTrack(const AudioTrackInfo& a, const AudioTrackInfo& b)
{
    return a.configured == b.configured && a.initialised == b.initialised && a.channelNo == b.channelNo &&
           a.encodeType == b.encodeType && a.sampleRate == b.sampleRate && a.audioChannels == b.audioChannels &&
           a.encryptType == b.encryptType && sameArray(a.reserved16, b.reserved16) &&
           sameArray(a.reserved32, b.reserved32) && sameArray(a.reserved64, b.reserved64);
}

bool sameAudio(const AudioEncodeInfo& a, const AudioEncodeInfo& b)
{
    if (a.valid != b.valid || a.channelCount != b.channelCount)
        return false;
    for (int i = 0; i < maxAudioTracks; ++i)
        if (!sameTrack(a.tracks[i], b.tracks[i]))
            return false;
    return true;
}

// A device has a few streams: their pictures and parameter sets tell them apart.
struct EncodingHash {
    size_t operator()(const LiveEncoding& e) const
    {
        size_t h = std::hash<std::string>()(e.video.keyInfo);
        for (const uint32_t v : {e.video.width, e.video.height, e.video.encodeType, uint32_t(e.audio.valid)})
            h = h * 31 + v;
        return h;
    }
};

} // namespace

bool operator==(const LiveEncoding& a, const LiveEncoding& b) { return sameVideo(a.video, b.video) && sameAudio(a.audio, b.audio); }

std::shared_ptr<const LiveEncoding> shareLiveEncoding(const LiveEncoding& encoding)
{
    static auto* pool = new Corsa::TSharedPool<LiveEncoding, EncodingHash>(); // outlives holders destroyed at exit
    return pool->share(encoding);
}

} // namespace Ostrel::Flumen
