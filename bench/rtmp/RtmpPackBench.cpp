// MB/s of H.264 frames through the RTMP packer at chunk size 4096 (the
// payload is copied once, when the chunks are collected), next to a plain
// memcpy of the same frames. Goal: at least 0.7 of memcpy's rate.
#include "Rtmp/Transformat/Frame2Rtmp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const std::vector<std::vector<uint8_t>>& frames()
{
    static const std::vector<std::vector<uint8_t>> f = [] {
        std::vector<std::vector<uint8_t>> v;
        for (int i = 0; i < 50; ++i) {
            const bool key = i % 25 == 0;
            std::vector<uint8_t> au(key ? 60000 : 18000);
            for (size_t k = 0; k < au.size(); ++k)
                au[k] = uint8_t(k * 31 + size_t(i) + 1) | 0x80; // no start codes inside
            au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = key ? 0x65 : 0x41;
            v.push_back(std::move(au));
        }
        return v;
    }();
    return f;
}

void BM_PackRtmp(benchmark::State& state)
{
    Ostrel::Flumen::CFrame2Rtmp packer;
    packer.SetChunkSize(4096);
    std::vector<uint8_t> out(128 * 1024);
    size_t bytes = 0;
    uint64_t ts = 0;
    for (auto _ : state) {
        for (const auto& f : frames()) {
            packer.PutFrame(f.data(), static_cast<uint32_t>(f.size()), ts += 40, 'P', 0, 0, 0);
            int dataType = 0;
            const uint32_t n = packer.GetPendingSize();
            packer.GetFrame(out.data(), n, dataType);
            benchmark::DoNotOptimize(out.data());
            bytes += f.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PackRtmp);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> out(128 * 1024);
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

// Not a goal, a floor: the least any packer costs that must find the NAL
// units before it can write the first chunk header (the message length
// depends on them), with a bare memchr over each frame and then the frame
// copied in pieces of the chunk size, behind a header byte each.
void BM_ScanThenCopy(benchmark::State& state)
{
    std::vector<uint8_t> out(128 * 1024);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& f : frames()) {
            benchmark::DoNotOptimize(std::memchr(f.data() + 4, 0, f.size() - 4));
            uint8_t* p = out.data() + 12;
            for (size_t at = 0; at < f.size(); at += 4096) {
                const size_t n = std::min<size_t>(4096, f.size() - at);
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
BENCHMARK(BM_ScanThenCopy);

} // namespace

BENCHMARK_MAIN();
