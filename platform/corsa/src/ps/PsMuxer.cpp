#include "Corsa/Ps/PsMuxer.h"

#include "../ts/Pes.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

namespace {
constexpr int64_t scrLead = 9000;  // SCR runs 100 ms ahead of presentation
constexpr uint32_t muxRate = 50000;  // units of 50 bytes/s: 2.5 MB/s
constexpr size_t maxPesPayload = 65000;
constexpr int64_t audioMapInterval = 90000;

void put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}
}  // namespace

int CPsMuxer::setStreams(EsCodec video, EsCodec audio)
{
    if ((video != EsCodec::none && !isVideoCodec(video)) ||
        (audio != EsCodec::none && !isAudioCodec(audio)) ||
        (video == EsCodec::none && audio == EsCodec::none))
        return -1;
    if (video != m_video || audio != m_audio) {
        m_mapVersion = uint8_t((m_mapVersion + 1) & 0x1F);
        m_mapSent = false;
    }
    m_video = video;
    m_audio = audio;
    return 0;
}

void CPsMuxer::writePackHeader(std::vector<uint8_t>& out, int64_t scr)
{
    const uint64_t b = uint64_t(scr < 0 ? 0 : scr) & 0x1FFFFFFFFull;
    put(out, {0x00, 0x00, 0x01, 0xBA,
              uint8_t(0x44 | ((b >> 27) & 0x38) | ((b >> 28) & 0x03)),
              uint8_t(b >> 20),
              uint8_t(((b >> 12) & 0xF8) | 0x04 | ((b >> 13) & 0x03)),
              uint8_t(b >> 5),
              uint8_t(((b << 3) & 0xF8) | 0x04),  // SCR extension 0
              0x01,
              uint8_t(muxRate >> 14), uint8_t(muxRate >> 6), uint8_t(((muxRate << 2) & 0xFC) | 0x03),
              0xF8});
}

void CPsMuxer::writeSystemHeader(std::vector<uint8_t>& out)
{
    const int streams = (m_video != EsCodec::none) + (m_audio != EsCodec::none);
    const size_t len = 6 + 3 * size_t(streams);
    put(out, {0x00, 0x00, 0x01, 0xBB, uint8_t(len >> 8), uint8_t(len),
              uint8_t(0x80 | (muxRate >> 15)), uint8_t(muxRate >> 7), uint8_t((muxRate << 1) | 0x01),
              uint8_t(((m_audio != EsCodec::none) << 2) | 0x00),  // audio_bound, fixed 0, CSPS 0
              uint8_t(0xE0 | (m_video != EsCodec::none)),          // locks, marker, video_bound
              0x7F});
    if (m_video != EsCodec::none)
        put(out, {0xE0, 0xE0 | 0x00, 0x80});  // buffer scale 1, 128 KiB
    if (m_audio != EsCodec::none)
        put(out, {0xC0, 0xC0, 0x20});  // buffer scale 0, 4 KiB
}

void CPsMuxer::writeStreamMap(std::vector<uint8_t>& out)
{
    const size_t at = out.size();
    const int streams = (m_video != EsCodec::none) + (m_audio != EsCodec::none);
    const size_t mapLen = 4 * size_t(streams);
    const size_t len = 10 + mapLen;
    put(out, {0x00, 0x00, 0x01, 0xBC, uint8_t(len >> 8), uint8_t(len),
              uint8_t(0xE0 | m_mapVersion), 0xFF, 0x00, 0x00, uint8_t(mapLen >> 8), uint8_t(mapLen)});
    if (m_video != EsCodec::none)
        put(out, {streamTypeOf(m_video), 0xE0, 0x00, 0x00});
    if (m_audio != EsCodec::none)
        put(out, {streamTypeOf(m_audio), 0xC0, 0x00, 0x00});
    const uint32_t crc = crc32Mpeg(out.data() + at, out.size() - at);
    put(out, {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

int CPsMuxer::writeFrame(const EsFrame& frame, std::vector<uint8_t>& out)
{
    const bool video = isVideoCodec(frame.codec);
    if (frame.codec == EsCodec::none || (video ? frame.codec != m_video : frame.codec != m_audio))
        return -1;
    if (frame.data.empty())
        return -1;
    out.reserve(out.size() + frame.data.size() + 64 + (frame.data.size() / maxPesPayload + 1) * 9);
    writePackHeader(out, (frame.dts >= 0 ? frame.dts : frame.pts) - scrLead);
    const bool audioOnly = m_video == EsCodec::none;
    if ((video && frame.key) || !m_mapSent ||
        (audioOnly && (frame.pts - m_lastMapPts >= audioMapInterval || frame.pts < m_lastMapPts))) {
        writeSystemHeader(out);
        writeStreamMap(out);
        m_mapSent = true;
        m_lastMapPts = frame.pts;
    }
    const uint8_t streamId = video ? 0xE0 : 0xC0;
    size_t done = 0;
    while (done < frame.data.size()) {
        const size_t n = std::min(maxPesPayload, frame.data.size() - done);
        uint8_t h[Pes::maxHeaderSize];
        const size_t hl = Pes::writeHeader(h, streamId, done == 0, frame.pts, frame.dts, n, done == 0);
        out.insert(out.end(), h, h + hl);
        out.insert(out.end(), frame.data.begin() + long(done), frame.data.begin() + long(done + n));
        done += n;
    }
    return 0;
}

}  // namespace Corsa
