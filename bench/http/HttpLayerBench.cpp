// A typical player request parsed, a burst of requests cut, and a private
// media stream cut, each per iteration; bytes per second are reported.
#include "Corsa/PrintLog.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpSeparator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

using namespace Ostrel::Flumen;

namespace {

// Times parsing one request, and cutting a run of requests or of '$'-framed media, with Google
// Benchmark. Both cutting benchmarks build their input before the timed loop, then push it through
// feedAll into a separator. The BENCHMARK lines register the functions during static
// initialisation, so main only has to run them.
const std::string request = "GET /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                            "User-Agent: Lavf/59.27.100\r\nAccept: */*\r\nRange: bytes=0-\r\nConnection: close\r\n"
                            "Icy-MetaData: 1\r\nAuthorization: Digest username=\"u\", realm=\"r\", nonce=\"n\"\r\n\r\n";

void feedAll(Corsa::IStreamSeparator& sep, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        int room = 0;
        uint8_t* to = sep.getBuffer(room);
        // Without room no progress is possible, so the rest of the input is dropped rather than
        // looping forever.
        if (!to || room <= 0)
            return;
        const size_t n = std::min(bytes.size() - at, static_cast<size_t>(room));
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        int r = sep.separate(static_cast<unsigned>(n));
        int count = 0;
        // One read can hold several messages, so separate(0) cuts again from bytes already
        // buffered. The comma expression refreshes count before testing it; an error, no frames or
        // an empty buffer ends the loop.
        while (r >= 0 && (sep.getFrames(count), count > 0) && !sep.isBufferEmpty())
            r = sep.separate(0);
    }
}

void ParseRequest(benchmark::State& state)
{
    for (auto _ : state) {
        CHttpMsgParser parser;
        benchmark::DoNotOptimize(parser.parse(request));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(ParseRequest);

void CutRequests(benchmark::State& state)
{
    std::string burst;
    for (int i = 0; i < 64; ++i)
        burst += request;
    for (auto _ : state) {
        // Made anew each iteration so no leftover bytes carry over; its construction is part of
        // the measured time.
        CHttpSeparator sep;
        feedAll(sep, burst);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * burst.size()));
}
BENCHMARK(CutRequests);

void CutPrivateMedia(benchmark::State& state)
{
    std::string stream;
    const std::string payload(1400, 'v');
    for (int i = 0; i < 256; ++i) {
        stream += "$";
        // Added as a char, because a string literal holding only a NUL would append nothing.
        stream += '\0';
        const uint32_t n = static_cast<uint32_t>(payload.size());
        // Big-endian length of the payload alone: 1400 is 0x578, giving 00 00 05 78, and 1406
        // bytes per whole frame.
        stream += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
        stream += payload;
    }
    for (auto _ : state) {
        CHttpOxSeparator sep;
        feedAll(sep, stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(CutPrivateMedia);

} // namespace

int main(int argc, char** argv)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
