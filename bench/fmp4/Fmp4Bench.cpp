// MB/s of media through the fMP4 transformat (form 12, a fragment per key
// frame) and through the TS muxer, on the same 25 fps H.264-like stream at
// about 4 Mbit/s with 48 kHz AAC (the frames of bench_ts).
#include "Corsa/Codec/Aac.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Ts/TsMuxer.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Frame {
    Corsa::EsCodec codec;
    bool key;
    int64_t pts90;
    std::vector<uint8_t> data;    // elementary stream
    Corsa::CMediaFrame privateFrame;
};

Corsa::CMediaFrame makePrivate(int type, const std::vector<uint8_t>& payload, uint64_t ms)
{
    Corsa::COXFrame builder;
    builder.SetFrameType(type);
    int headerLen = 0;
    const int total = builder.SetLength(static_cast<int>(payload.size()), headerLen);
    Corsa::CMediaFrame f(static_cast<size_t>(total));
    f.setSize(static_cast<size_t>(total));
    std::copy(payload.begin(), payload.end(), f.getBuffer() + headerLen);
    builder.Make(f.getBuffer(), total);
    f.setType(type);
    f.setPts(ms, 0);
    return f;
}

const std::vector<Frame>& frames()
{
    static const std::vector<Frame> f = [] {
        std::vector<Frame> v;
        Corsa::AacConfig aac;
        aac.sampleRate = 48000;
        aac.sampleRateIndex = 3;
        aac.channels = 1;
        for (int i = 0; i < 250; ++i) {
            const bool key = i % 25 == 0;
            std::vector<uint8_t> au(key ? 60000 : 18000);
            for (size_t k = 0; k < au.size(); ++k)
                au[k] = uint8_t(k * 31 + size_t(i) + 1);
            au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = key ? 0x65 : 0x41;
            Corsa::CMediaFrame video = makePrivate(key ? 'I' : 'P', au, uint64_t(i) * 40);
            if (key)
                video.setSlice(Corsa::sliceFirst);
            v.push_back({Corsa::EsCodec::h264, key, int64_t(i) * 3600, au, video});
            for (int a = 0; a < 2; ++a) {
                std::vector<uint8_t> adts(300, 0x5A);
                Corsa::writeAdtsHeader(aac, adts.size() - Corsa::adtsHeaderSize, adts.data());
                const uint64_t ms = uint64_t(i) * 40 + uint64_t(a) * 20;
                v.push_back({Corsa::EsCodec::aac, true, int64_t(i) * 3600 + a * 1800, adts, makePrivate('A', adts, ms)});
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

const char* sdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=bench\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                  "a=rtpmap:96 H264/90000\r\na=framerate:25\r\nm=audio 0 RTP/AVP 97\r\n"
                  "a=rtpmap:97 MPEG4-GENERIC/48000/1\r\n";

void BM_Fmp4Fragment(benchmark::State& state)
{
    size_t outBytes = 0;
    for (auto _ : state) {
        Ostrel::Flumen::COX2Fmp4Transformat t(0, 12);
        Corsa::TransformatParameterEx param;
        param.text = sdp;
        t.setParameter(&param);
        Corsa::CMediaFrame out;
        for (const auto& f : frames()) {
            Corsa::CMediaFrame in = f.privateFrame;
            const int index = f.codec == Corsa::EsCodec::h264 ? 0 : 1;
            if (t.putPacket(index, in) == 1)
                while (t.getPacket(index, out) == 0)
                    outBytes += out.size();
        }
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mediaBytes()));
}
BENCHMARK(BM_Fmp4Fragment);

void BM_TsMuxSameFrames(benchmark::State& state)
{
    Corsa::CTsMuxer mux;
    mux.setStreams(Corsa::EsCodec::h264, Corsa::EsCodec::aac);
    std::vector<uint8_t> out;
    out.reserve(mediaBytes() * 11 / 10 + 65536);
    for (auto _ : state) {
        out.clear();
        for (const auto& f : frames())
            mux.writeFrame({f.codec, f.key, f.pts90, -1, f.data}, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mediaBytes()));
}
BENCHMARK(BM_TsMuxSameFrames);

} // namespace

BENCHMARK_MAIN();
