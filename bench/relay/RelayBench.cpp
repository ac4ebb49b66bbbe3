// MB/s of H.264 through the relay converters (0 -> 2 with "tcpHeadParam" 2,
// then the length-prefixed separator and 2 -> 0) against memcpy of the same
// bytes into a fresh frame buffer per frame, as a converter must make one.
// Argument 1: every round starts with its input out of the caches (what a
// relay sees of frames an encoder or socket wrote a while ago); 0: in cache.
#include "Corsa/IStreamParseCreater.h"
#include "Flumen/SdpMaker.h"
#include "Tool/Transformat/MediaSeparatorFactory.h"
#include "Tool/Transformat/MediaTransformat.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Takes [data, data + n) out of every cache level, outside the timing.
void evict(const void* data, size_t n)
{
#if defined(__x86_64__) || defined(__i386__)
    const auto* p = static_cast<const char*>(data);
    for (size_t i = 0; i < n; i += 64) __builtin_ia32_clflush(p + i);
    if (n) __builtin_ia32_clflush(p + n - 1);
    __builtin_ia32_mfence();
#else
    // Elsewhere: walk a buffer twice the size of a large last-level cache.
    static std::vector<uint8_t> sweep(64u << 20);
    for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
    benchmark::DoNotOptimize(sweep.data());
    (void)data, (void)n;
#endif
}

void evictFrames(const std::vector<Corsa::CMediaFrame>& frames)
{
    for (const auto& f : frames) evict(f.getBuffer(), f.size());
}

struct Clip {
    std::vector<Corsa::CMediaFrame> frames;
    std::vector<uint8_t> wire;
    size_t bytes = 0;
};

struct Entry {
    VideoEncodeInfo video;
    RtpPackConfig rtp;
    MediaConfig e;
    Entry(int direction, int src, int dst)
    {
        video.valid = 1;
        video.encodeType = 2;
        rtp.pt = 96;
        rtp.tcpHeadParam = 2;
        e.direction = direction;
        e.srcType = src;
        e.dstType = dst;
        e.mediaType = RelayMediaType::video;
        e.encodeInfo = &video;
        e.packConfig = &rtp;
        e.packConfigLen = 72;
        e.packType = RelayPackType::rtp;
    }
};

void sendAll(CMediaTransformat& out, std::vector<Corsa::CMediaFrame>& frames, std::vector<uint8_t>* wire)
{
    for (auto& f : frames) {
        int index = 0;
        Corsa::CMediaFrame packet;
        if (out.putPacket(index, f) == 1 && out.getPacket(index, packet) == 0 && wire)
            wire->insert(wire->end(), packet.getBuffer(), packet.getBuffer() + packet.size());
        benchmark::DoNotOptimize(packet.getBuffer());
    }
}

const Clip* clip()
{
    static std::unique_ptr<Clip> c = [] {
        auto clip = std::make_unique<Clip>();
        std::string path = TestSupport::testMediaFile("h264_aac.mp4");
        std::string error;
        if (path.empty() || !TestSupport::readMediaFrames(path, clip->frames, error)) return std::unique_ptr<Clip>();
        clip->frames.erase(std::remove_if(clip->frames.begin(), clip->frames.end(),
                                          [](const Corsa::CMediaFrame& f) { return f.getType() == 'A'; }),
                           clip->frames.end());
        for (auto& f : clip->frames) clip->bytes += f.size();
        Corsa::initCorsaParseCreaterComponent();
        Entry e(RelayDirection::out, 0, RelayFormat::interleavedRtp);
        CMediaTransformat out;
        out.setParameterMode(CMediaTransformat::parameterRelay);
        out.configMedia(&e.e, 1);
        sendAll(out, clip->frames, &clip->wire);
        return clip;
    }();
    return c.get();
}

void BM_RelaySendLengthPrefixedRtp(benchmark::State& state)
{
    const Clip* c = clip();
    if (!c) return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    std::vector<Corsa::CMediaFrame> frames = c->frames;
    Entry e(RelayDirection::out, 0, RelayFormat::interleavedRtp);
    CMediaTransformat out;
    out.setParameterMode(CMediaTransformat::parameterRelay);
    out.configMedia(&e.e, 1);
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictFrames(frames);
            state.ResumeTiming();
        }
        sendAll(out, frames, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c->bytes));
}

void BM_RelayReceiveLengthPrefixedRtp(benchmark::State& state)
{
    const Clip* c = clip();
    if (!c) return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    Entry e(RelayDirection::in, RelayFormat::interleavedRtp, 0);
    std::unique_ptr<Corsa::IStreamSeparator> sep(CMediaSeparatorFactory::createSeparator(RelayFormat::lengthPrefixedRtp));
    size_t produced = 0;
    const bool cold = state.range(0) != 0;
    std::unique_ptr<CMediaTransformat> in;
    for (auto _ : state) {
        // A fresh receiver each round: the same sequence numbers again would
        // be dropped as duplicates. The last round's goes here too, outside
        // the timing, as its making does.
        state.PauseTiming();
        in.reset();
        in = std::make_unique<CMediaTransformat>();
        in->setParameterMode(CMediaTransformat::parameterDefault);
        in->configMedia(&e.e, 1);
        if (cold) evict(c->wire.data(), c->wire.size());
        state.ResumeTiming();
        size_t at = 0;
        while (at < c->wire.size()) {
            int room = 0;
            uint8_t* buf = sep->getBuffer(room);
            size_t n = std::min(c->wire.size() - at, std::min<size_t>(static_cast<size_t>(room), 16384));
            std::memcpy(buf, c->wire.data() + at, n);
            at += n;
            int r = sep->separate(static_cast<unsigned>(n));
            int count = 0;
            auto* frames = sep->getFrames(count);
            // One read's packets go in under one hold of the converter, each
            // where the separator cut it, as the connector puts them.
            CMediaTransformat::Batch batch(*in);
            for (int i = 0; i < r && i < count; ++i) {
                int index = 0;
                if (batch.putPacket(index, frames[i].frame) != 1) continue;
                Corsa::CMediaFrame f;
                while (in->getPacket(index, f) == 0) ++produced;
            }
        }
    }
    state.counters["frames_per_round"] = static_cast<double>(produced) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c->bytes));
}

void BM_MemcpySameBytes(benchmark::State& state)
{
    const Clip* c = clip();
    if (!c) return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictFrames(c->frames);
            state.ResumeTiming();
        }
        for (const auto& f : c->frames) {
            Corsa::CMediaFrame copy(f.size());
            copy.append(f.getBuffer(), f.size());
            benchmark::DoNotOptimize(copy.getBuffer());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c->bytes));
}

} // namespace

BENCHMARK(BM_RelaySendLengthPrefixedRtp)->Arg(1)->Arg(0);
BENCHMARK(BM_RelayReceiveLengthPrefixedRtp)->Arg(1)->Arg(0);
BENCHMARK(BM_MemcpySameBytes)->Arg(1)->Arg(0);
BENCHMARK_MAIN();
