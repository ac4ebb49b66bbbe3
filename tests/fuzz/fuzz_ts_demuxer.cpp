// Feeds arbitrary bytes to the TS and PS demuxers (also through their
// private-frame edges), the TS/PS RTP unpackers, and, read as a private
// frame, to the TS and PS frame muxers; split at a position from the input.
#include "Corsa/PrintLog.h"
#include "Corsa/Ps/PsDemuxer.h"
#include "Corsa/Ps/PsFrameDemuxer.h"
#include "Corsa/Ps/PsFrameMuxer.h"
#include "Corsa/Ps/PsOverRtp.h"
#include "Corsa/Ts/TsDemuxer.h"
#include "Corsa/Ts/TsFrameDemuxer.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "Corsa/Ts/TsOverRtp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected input logs an error line; keep the fuzzer's output readable.
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t split = size > 1 ? data[0] % size : 0;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    size_t sum = 0;
    auto onFrame = [&](const Corsa::EsFrame& f) {
        for (uint8_t b : f.data)
            sum += b;  // touch every byte handed out
    };
    Corsa::CTsDemuxer ts(onFrame);
    ts.setMaxFrameSize(1 << 16);
    ts.input(bytes.first(std::min(split, bytes.size())));
    ts.input(bytes.subspan(std::min(split, bytes.size())));
    ts.flush();

    Corsa::CPsDemuxer ps(onFrame);
    ps.setMaxFrameSize(1 << 16);
    ps.input(bytes.first(std::min(split, bytes.size())));
    ps.endOfFrame();
    ps.input(bytes.subspan(std::min(split, bytes.size())));
    ps.flush();

    // The private-frame edges: the frames built from demuxed units go
    // straight back through the frame muxers.
    Corsa::CTsFrameMuxer tsMux;
    Corsa::CPsFrameMuxer psMux;
    auto remux = [&](Corsa::CMediaFrame& frame) {
        std::vector<Corsa::CMediaFrame> chunks;
        tsMux.putFrame(frame, chunks);
        Corsa::CMediaFrame pack;
        psMux.putFrame(frame, pack);
    };
    Corsa::CTsFrameDemuxer tsFrames(remux);
    tsFrames.input(bytes);
    tsFrames.flush();
    Corsa::CPsFrameDemuxer psFrames(remux);
    psFrames.input(bytes);
    psFrames.flush();
    Corsa::CMediaFrame raw(bytes.size() + 1);
    raw.append(bytes.data(), bytes.size());
    remux(raw);

    Corsa::CTsRtpUnpacker tsRtp;
    std::span<const uint8_t> payload;
    if (tsRtp.unpack(bytes, payload) >= 0)
        ts.input(payload);
    Corsa::CPsRtpUnpacker psRtp([&](std::span<const uint8_t> pack, uint32_t) { ps.input(pack); });
    psRtp.input(bytes);
    // Keeps the byte reads from being optimised away.
    asm volatile("" : : "r"(sum));
    return 0;
}
