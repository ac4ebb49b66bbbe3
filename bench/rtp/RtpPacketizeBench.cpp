// Cost of H.264 RTP packetizing over copying: both benchmarks move the same
// access units (one 60 kB key frame and 24 inter frames of 6 kB, as a 25
// fps stream at about 1.4 Mbit/s gives) and report bytes per second.

#include "Corsa/Rtp/RtpPacketizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> makeGop()
{
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> gop;
  auto frame = [&](uint8_t nalHeader, size_t size) {
    std::vector<uint8_t> f = {0, 0, 0, 1, nalHeader};
    // Bytes 1..255 only: no start codes inside the slice.
    for (size_t i = 0; i < size; ++i) f.push_back(static_cast<uint8_t>(1 + rng() % 255));
    return f;
  };
  gop.push_back(frame(0x65, 60000));
  for (int i = 0; i < 24; ++i) gop.push_back(frame(0x41, 6000));
  return gop;
}

size_t gopBytes(const std::vector<std::vector<uint8_t>>& gop)
{
  size_t n = 0;
  for (const auto& f : gop) n += f.size();
  return n;
}

void BM_H264Packetize(benchmark::State& state)
{
  auto gop = makeGop();
  Corsa::CRtpH264Packetizer p(96);
  size_t sent = 0;
  Corsa::RtpPacketSink sink = [&](std::span<const uint8_t> packet) { sent += packet.size(); };
  uint32_t ts = 0;
  for (auto _ : state) {
    for (const auto& f : gop) {
      p.packetize(f, ts, sink);
      ts += 3600;
    }
    benchmark::DoNotOptimize(sent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gopBytes(gop)));
}

void BM_Memcpy(benchmark::State& state)
{
  auto gop = makeGop();
  std::vector<uint8_t> out(70000);
  for (auto _ : state) {
    for (const auto& f : gop) {
      memcpy(out.data(), f.data(), f.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gopBytes(gop)));
}

BENCHMARK(BM_H264Packetize);
BENCHMARK(BM_Memcpy);

}  // namespace

BENCHMARK_MAIN();
