// MB/s of H.264 frames through the RTMP packer at chunk size 4096 (the
// payload is read once, when the chunks are collected), next to a plain
// memcpy of the same frames. Goal: at least 0.7 of memcpy's rate.
#include "Rtmp/Transformat/Frame2Rtmp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The frames and one output buffer for every benchmark, made before any
// benchmark allocates: where the heap puts them decides how fast memcpy
// runs (source and destination addresses), so both sides must see the same
// addresses whatever the packer allocates.
struct BenchData {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> out;
};

BenchData& data()
{
    static BenchData d = [] {
        BenchData b;
        for (int i = 0; i < 50; ++i) {
            const bool key = i % 25 == 0;
            std::vector<uint8_t> au(key ? 60000 : 18000);
            for (size_t k = 0; k < au.size(); ++k)
                au[k] = uint8_t(k * 31 + size_t(i) + 1) | 0x80; // no start codes inside
            au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = key ? 0x65 : 0x41;
            b.frames.push_back(std::move(au));
        }
        b.out.resize(128 * 1024);
        return b;
    }();
    return d;
}

const std::vector<std::vector<uint8_t>>& frames() { return data().frames; }

void BM_PackRtmp(benchmark::State& state)
{
    std::vector<uint8_t>& out = data().out;
    Ostrel::Flumen::CFrame2Rtmp packer;
    packer.SetChunkSize(4096);
    size_t bytes = 0;
    uint64_t ts = 0;
    for (auto _ : state) {
        for (const auto& f : frames()) {
            packer.PutFrame(f.data(), static_cast<uint32_t>(f.size()), ts += 40, 'P', 0, 0, 0);
            int dataType = 0;
            uint32_t written = 0;
            packer.GetFrame(out.data(), packer.GetPendingSize(), dataType, written);
            benchmark::DoNotOptimize(out.data());
            bytes += f.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PackRtmp);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t>& out = data().out;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& f : frames()) {
            std::memcpy(out.data(), f.data(), f.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            bytes += f.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy);

// Not a goal, a comparison: what a packer would cost at the least that
// found the NAL units before it wrote the first chunk (a bare memchr over
// each frame, then the frame copied in pieces of the chunk size, behind a
// header byte each). The packer finds them while it copies instead, and
// writes the lengths into the places it kept for them.
void BM_ScanThenCopy(benchmark::State& state)
{
    std::vector<uint8_t>& out = data().out;
    // A run-time chunk size: with a bound it could see, the compiler would
    // inline its own copy instead of the library's that the packer calls.
    const auto chunk = static_cast<size_t>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& f : frames()) {
            benchmark::DoNotOptimize(std::memchr(f.data() + 4, 0, f.size() - 4));
            uint8_t* p = out.data() + 12;
            for (size_t at = 0; at < f.size(); at += chunk) {
                const size_t n = std::min(chunk, f.size() - at);
                std::memcpy(p, f.data() + at, n);
                p += n + 1;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            bytes += f.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ScanThenCopy)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
