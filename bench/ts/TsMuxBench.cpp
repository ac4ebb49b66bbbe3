// MB/s of media through the TS muxer (and the PS muxer), each next to a
// memcpy of the same frames into a buffer of the same size, so the cost over
// copying reads as a ratio. Frames: a 25 fps H.264-like stream at about
// 4 Mbit/s (key frame of 60 kB every 25, others 18 kB) with 48 kHz AAC.
#include "Corsa/Ps/PsMuxer.h"
#include "Corsa/Ts/TsMuxer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

struct Frame {
    Corsa::EsCodec codec;
    bool key;
    int64_t pts;
    std::vector<uint8_t> data;
};

const std::vector<Frame>& frames()
{
    static const std::vector<Frame> f = [] {
        std::vector<Frame> v;
        for (int i = 0; i < 250; ++i) {
            const bool key = i % 25 == 0;
            std::vector<uint8_t> au(key ? 60000 : 18000);
            for (size_t k = 0; k < au.size(); ++k)
                au[k] = uint8_t(k * 31 + size_t(i));
            au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = key ? 0x65 : 0x41;
            v.push_back({Corsa::EsCodec::h264, key, int64_t(i) * 3600, au});
            for (int a = 0; a < 2; ++a) {
                std::vector<uint8_t> adts(300, 0x5A);
                v.push_back({Corsa::EsCodec::aac, true, int64_t(i) * 3600 + a * 1920, adts});
            }
        }
        return v;
    }();
    return f;
}

size_t mediaBytes()
{
    size_t n = 0;
    for (const auto& f : frames())
        n += f.data.size();
    return n;
}

void BM_TsMux(benchmark::State& state)
{
    Corsa::CTsMuxer mux;
    mux.setStreams(Corsa::EsCodec::h264, Corsa::EsCodec::aac);
    std::vector<uint8_t> out;
    out.reserve(mediaBytes() * 11 / 10 + 65536);
    for (auto _ : state) {
        out.clear();
        for (const auto& f : frames())
            mux.writeFrame({f.codec, f.key, f.pts, -1, f.data}, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mediaBytes()));
}
BENCHMARK(BM_TsMux);

void BM_PsMux(benchmark::State& state)
{
    Corsa::CPsMuxer mux;
    mux.setStreams(Corsa::EsCodec::h264, Corsa::EsCodec::aac);
    std::vector<uint8_t> out;
    out.reserve(mediaBytes() * 11 / 10 + 65536);
    for (auto _ : state) {
        out.clear();
        for (const auto& f : frames())
            mux.writeFrame({f.codec, f.key, f.pts, -1, f.data}, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mediaBytes()));
}
BENCHMARK(BM_PsMux);

void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<uint8_t> out(mediaBytes() * 11 / 10 + 65536);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& f : frames()) {
            std::memcpy(out.data() + at, f.data.data(), f.data.size());
            at += f.data.size();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mediaBytes()));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();
