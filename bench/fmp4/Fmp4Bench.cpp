// MB/s of media through the fMP4 transformat (form 12, a fragment per key
// frame, private frames in, fragments out) and through TS muxing, on the
// same private frames: the H.264+AAC test clip (FLUMEN_TEST_MEDIA) played
// ten times over on one rising clock, so that one converter serves a 40 s
// stream as it would in a session. Each side reads the private frames in
// the timed loop. TS is measured twice: the muxer alone through its own
// private-frame reader, appending to one buffer kept across rounds; and the
// converter a TS session packs with, which hands out output frames as the
// fMP4 transformat does (chunks of seven TS packets, as the HLS TS stores
// configure it, or one chunk per frame). Neither side copies the frame
// values it is given; output frames are dropped once counted.
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "Corsa/Ts/TsMuxer.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int plays = 10;

struct Stream {
    std::vector<Corsa::CMediaFrame> frames; // private frames, key frames marked to start a fragment
    size_t mediaBytes = 0;                  // of the elementary streams in them
};

Stream* stream()
{
    static const std::unique_ptr<Stream> s = []() -> std::unique_ptr<Stream> {
        const std::string path = TestSupport::testMediaFile("h264_aac.mp4");
        std::vector<Corsa::CMediaFrame> clip;
        std::string error;
        if (path.empty() || !TestSupport::readMediaFrames(path, clip, error) || clip.empty())
            return nullptr;
        uint64_t last = 0;
        for (const auto& f : clip)
            last = std::max(last, f.getPts(0));
        // The next play starts a video frame after the last frame of this one.
        const uint64_t period = (last / 40 + 1) * 40;
        auto out = std::make_unique<Stream>();
        for (int play = 0; play < plays; ++play)
            for (Corsa::CMediaFrame f : clip) {
                f.setPts(f.getPts(0) + uint64_t(play) * period, 0);
                if (Corsa::FrameType::isKey(f.getType()))
                    f.setSlice(Corsa::sliceFirst);
                Corsa::PrivateFrameView view;
                if (Corsa::readPrivateFrame(f, view) != 0)
                    return nullptr;
                out->frames.push_back(f);
                out->mediaBytes += view.es.data.size();
            }
        return out;
    }();
    return s.get();
}

const char* sdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=bench\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                  "a=rtpmap:96 H264/90000\r\na=framerate:25\r\nm=audio 0 RTP/AVP 97\r\n"
                  "a=rtpmap:97 MPEG4-GENERIC/48000/1\r\n";

void BM_Fmp4Fragment(benchmark::State& state)
{
    Stream* s = stream();
    if (!s)
        return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    size_t outBytes = 0;
    for (auto _ : state) {
        Ostrel::Flumen::COX2Fmp4Transformat t(0, 12);
        Corsa::TransformatParameterEx param;
        param.text = sdp;
        t.setParameter(&param);
        Corsa::CMediaFrame out;
        for (auto& f : s->frames) {
            const int index = Corsa::FrameType::isVideo(f.getType()) ? 0 : 1;
            if (t.putPacket(index, f) == 1)
                while (t.getPacket(index, out) == 0)
                    outBytes += out.size();
        }
        int index = 0;
        if (t.isCacheData(index))
            while (t.getPacket(index, out) == 0)
                outBytes += out.size();
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->mediaBytes));
}
BENCHMARK(BM_Fmp4Fragment);

// Rounds of TS muxing into one buffer kept across rounds; writeAll(mux, out)
// writes the stream once.
template <class WriteAll>
void muxRounds(benchmark::State& state, const Stream& s, WriteAll writeAll)
{
    Corsa::CTsMuxer mux;
    mux.setStreams(Corsa::EsCodec::h264, Corsa::EsCodec::aac);
    std::vector<uint8_t> out;
    out.reserve(s.mediaBytes * 11 / 10 + 65536);
    for (auto _ : state) {
        out.clear();
        writeAll(mux, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.mediaBytes));
}

void BM_TsMuxSameFrames(benchmark::State& state)
{
    const Stream* s = stream();
    if (!s)
        return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    muxRounds(state, *s, [s](Corsa::CTsMuxer& mux, std::vector<uint8_t>& out) {
        for (const auto& f : s->frames) {
            Corsa::PrivateFrameView view;
            if (Corsa::readPrivateFrame(f, view) == 0)
                mux.writeFrame(view.es, out);
        }
    });
}
BENCHMARK(BM_TsMuxSameFrames);

// The TS session's converter: private frames in, output frames out, with
// the largest chunk given (1460: seven TS packets, as the HLS TS stores ask
// for; 16 MB: one chunk per frame).
void BM_TsSessionChunks(benchmark::State& state)
{
    const Stream* s = stream();
    if (!s)
        return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    size_t outBytes = 0;
    std::vector<Corsa::CMediaFrame> chunks;
    for (auto _ : state) {
        Corsa::CTsFrameMuxer mux;
        mux.setStreams(Corsa::EsCodec::h264, Corsa::EsCodec::aac);
        mux.setPacketSize(static_cast<size_t>(state.range(0)));
        for (const auto& f : s->frames) {
            chunks.clear();
            if (mux.putFrame(f, chunks) == 0)
                for (const auto& c : chunks)
                    outBytes += c.size();
        }
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->mediaBytes));
}
BENCHMARK(BM_TsSessionChunks)->ArgName("maxPacket")->Arg(1460)->Arg(1 << 24);

// For comparison with bench_ts: the muxer alone, given the elementary
// streams ready-made outside the timed loop.
void BM_TsMuxPreparedStreams(benchmark::State& state)
{
    const Stream* s = stream();
    if (!s)
        return state.SkipWithError("test media missing (FLUMEN_TEST_MEDIA)");
    std::vector<Corsa::EsFrame> es;
    for (const auto& f : s->frames) {
        Corsa::PrivateFrameView view;
        if (Corsa::readPrivateFrame(f, view) == 0)
            es.push_back(view.es);
    }
    muxRounds(state, *s, [&es](Corsa::CTsMuxer& mux, std::vector<uint8_t>& out) {
        for (const auto& e : es)
            mux.writeFrame(e, out);
    });
}
BENCHMARK(BM_TsMuxPreparedStreams);

} // namespace

BENCHMARK_MAIN();
