// MB/s of H.264 through the relay converters (0 -> 2 with "tcpHeadParam" 2,
// then the length-prefixed separator and 2 -> 0) against memcpy.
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
    for (auto _ : state) sendAll(out, frames, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c->bytes));
}

void BM_RelayReceiveLengthPrefixedRtp(benchmark::State& state)
{
    const Clip* c = clip();
    if (!c) return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    Entry e(RelayDirection::in, RelayFormat::interleavedRtp, 0);
    std::unique_ptr<Corsa::IStreamSeparator> sep(CMediaSeparatorFactory::createSeparator(RelayFormat::lengthPrefixedRtp));
    size_t produced = 0;
    for (auto _ : state) {
        // A fresh receiver each round: the same sequence numbers again would
        // be dropped as duplicates.
        state.PauseTiming();
        auto in = std::make_unique<CMediaTransformat>();
        in->setParameterMode(CMediaTransformat::parameterDefault);
        in->configMedia(&e.e, 1);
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
            for (int i = 0; i < r && i < count; ++i) {
                int index = 0;
                Corsa::CMediaFrame packet = frames[i].frame;
                if (in->putPacket(index, packet) != 1) continue;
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
    std::vector<uint8_t> to(c->wire.size() + 65536);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& f : c->frames) {
            std::memcpy(to.data() + at, f.getBuffer(), f.size());
            at += f.size();
        }
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c->bytes));
}

} // namespace

BENCHMARK(BM_RelaySendLengthPrefixedRtp);
BENCHMARK(BM_RelayReceiveLengthPrefixedRtp);
BENCHMARK(BM_MemcpySameBytes);
BENCHMARK_MAIN();
