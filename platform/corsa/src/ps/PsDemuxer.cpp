#include "Corsa/Ps/PsDemuxer.h"

#include "../ts/Pes.h"
#include "AccessUnitSplitter.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

namespace {
constexpr size_t maxAudioBacklog = 1u << 20;

// 00 00 01 at p?
bool startCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

bool looksLikeH265(std::span<const uint8_t> d)
{
    for (size_t i = 0; i + 4 < d.size(); ++i)
        if (startCode(&d[i]) && d[i + 4] == 0x01 && (d[i + 3] == 0x40 || d[i + 3] == 0x42))
            return true;
    return false;
}
}  // namespace

CPsDemuxer::CPsDemuxer(FrameProc proc) : m_proc(std::move(proc)), m_video(new CAccessUnitSplitter) {}

CPsDemuxer::~CPsDemuxer() = default;

void CPsDemuxer::setMaxFrameSize(size_t bytes)
{
    m_maxFrame = bytes;
    m_video->setMaxUnitSize(bytes);
}

int CPsDemuxer::input(std::span<const uint8_t> bytes)
{
    int result = 0;
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    const size_t n = m_buf.size();
    while (pos + 4 <= n) {
        const uint8_t* p = m_buf.data() + pos;
        const uint8_t code = p[3];
        if (!startCode(p) || code < 0xB9) {
            // Not a system-level start code: skip to the next one.
            ++m_errors;
            result = -1;
            ++pos;
            while (pos + 3 <= n && !startCode(m_buf.data() + pos))
                ++pos;
            continue;
        }
        size_t total;
        if (code == 0xB9) {
            total = 4;
        } else if (code == 0xBA) {
            if (pos + 5 > n)
                break;
            if ((p[4] & 0xC0) == 0x40) {
                if (pos + 14 > n)
                    break;
                total = 14 + (p[13] & 0x07);
            } else if ((p[4] & 0xF0) == 0x20) {
                total = 12;  // MPEG-1 pack header
            } else {
                ++m_errors;
                result = -1;
                pos += 4;
                continue;
            }
        } else {
            if (pos + 6 > n)
                break;
            total = 6 + ((size_t(p[4]) << 8) | p[5]);
        }
        if (pos + total > n)
            break;
        if (unit(p, total) < 0)
            result = -1;
        pos += total;
    }
    m_buf.erase(m_buf.begin(), m_buf.begin() + long(pos));
    return result;
}

void CPsDemuxer::parseMap(const uint8_t* p, size_t len)
{
    if (len < 16 || crc32Mpeg(p, len) != 0)
        return;
    const size_t infoLen = (size_t(p[8]) << 8) | p[9];
    if (12 + infoLen > len - 4)
        return;
    const size_t mapLen = (size_t(p[10 + infoLen]) << 8) | p[11 + infoLen];
    size_t i = 12 + infoLen;
    const size_t end = std::min(i + mapLen, len - 4);
    while (i + 4 <= end) {
        const uint8_t type = p[i];
        const uint8_t id = p[i + 1];
        const size_t esInfo = (size_t(p[i + 2]) << 8) | p[i + 3];
        const EsCodec codec = codecOfStreamType(type);
        if (id >= 0xE0 && id <= 0xEF && isVideoCodec(codec))
            m_videoId = id;
        if (id >= 0xC0 && id <= 0xDF && isAudioCodec(codec))
            m_audioId = id;
        if (id == m_videoId && isVideoCodec(codec) && codec != m_videoCodec) {
            if (m_videoCodec != EsCodec::none)
                flush();
            m_videoCodec = codec;
            m_video->setCodec(codec);
        } else if (id == m_audioId && isAudioCodec(codec) && codec != m_audioCodec) {
            if (m_audioCodec != EsCodec::none)
                drainAudio(true);
            m_audioCodec = codec;
        }
        i += 4 + esInfo;
    }
    m_mapSeen = true;
}

int CPsDemuxer::unit(const uint8_t* p, size_t len)
{
    const uint8_t code = p[3];
    if (code == 0xBC) {
        parseMap(p, len);
        return 0;
    }
    const bool video = code >= 0xE0 && code <= 0xEF;
    const bool audio = code >= 0xC0 && code <= 0xDF;
    if (!video && !audio)
        return 0;  // pack/system headers, padding, private streams
    // One stream of each kind: the map's, else the first one seen.
    uint8_t& id = video ? m_videoId : m_audioId;
    if (id == 0)
        id = code;
    if (id != code)
        return 0;
    Pes::Header h;
    if (!Pes::parseHeader(std::span<const uint8_t>(p, len), h)) {
        ++m_errors;
        return -1;
    }
    const std::span<const uint8_t> payload(p + h.headerSize, len - h.headerSize);
    if (h.pts >= 0) {
        const int64_t raw = h.pts;
        h.pts = m_unwrap(raw);
        h.dts = h.dts >= 0 ? h.pts + ptsDelta(h.dts, raw) : -1;
    }
    if (video)
        return videoPes(payload, h.pts, h.dts);
    return audioPes(payload, h.pts);
}

int CPsDemuxer::videoPes(std::span<const uint8_t> payload, int64_t pts, int64_t dts)
{
    if (m_videoCodec == EsCodec::none) {
        m_videoCodec = looksLikeH265(payload) ? EsCodec::h265 : EsCodec::h264;
        m_video->setCodec(m_videoCodec);
    }
    if (pts >= 0)
        m_video->mark(pts, dts);
    const int r = m_video->push(payload, [this](std::span<const uint8_t> au, int64_t upts, int64_t udts) {
        return emitVideo(au, upts, udts);
    });
    if (r < 0)
        ++m_errors;
    return r;
}

int CPsDemuxer::emitVideo(std::span<const uint8_t> au, int64_t pts, int64_t dts)
{
    EsFrame f;
    f.codec = m_videoCodec;
    f.pts = pts < 0 ? 0 : pts;
    f.dts = dts < 0 ? f.pts : dts;
    f.key = esIsKeyFrame(m_videoCodec, au);
    f.data = au;
    if (m_proc)
        m_proc(f);
    return 0;
}

int CPsDemuxer::audioPes(std::span<const uint8_t> payload, int64_t pts)
{
    if (m_audioCodec == EsCodec::none)
        m_audioCodec = EsCodec::aac;
    if (m_audioCodec != EsCodec::aac) {
        if (pts >= 0)
            m_audioPts = pts;
        if (payload.empty())
            return 0;
        EsFrame f;
        f.codec = m_audioCodec;
        f.key = true;
        f.pts = f.dts = m_audioPts < 0 ? 0 : m_audioPts;
        f.data = payload;
        if (m_proc)
            m_proc(f);
        m_audioPts = -1;
        return 0;
    }
    if (m_audio.size() + payload.size() > maxAudioBacklog) {
        m_audio.clear();
        m_audioMarks.clear();
        ++m_errors;
        return -1;
    }
    if (pts >= 0)
        m_audioMarks.push_back({m_audio.size(), pts});
    m_audio.insert(m_audio.end(), payload.begin(), payload.end());
    return drainAudio(false);
}

int CPsDemuxer::drainAudio(bool all)
{
    int result = 0;
    size_t pos = 0;
    while (pos < m_audio.size()) {
        const std::span<const uint8_t> rest(m_audio.data() + pos, m_audio.size() - pos);
        uint32_t rate = 0;
        const size_t len = adtsFrameLength(rest, &rate);
        if (len == 0) {
            if (rest.size() < 7 && !all)
                break;
            // Not an ADTS header: resynchronise on the next 0xFFF.
            ++m_errors;
            result = -1;
            ++pos;
            while (pos + 1 < m_audio.size() && !(m_audio[pos] == 0xFF && (m_audio[pos + 1] & 0xF6) == 0xF0))
                ++pos;
            if (pos + 1 >= m_audio.size())
                pos = m_audio.size();
            continue;
        }
        if (len > rest.size()) {
            if (all) {
                ++m_errors;
                result = -1;
                pos = m_audio.size();
            }
            break;
        }
        bool marked = false;
        int64_t pts = 0;
        while (!m_audioMarks.empty() && m_audioMarks.front().offset <= pos) {
            pts = m_audioMarks.front().pts;
            m_audioMarks.erase(m_audioMarks.begin());
            marked = true;
        }
        if (!marked)
            pts = m_audioPts < 0 ? 0 : m_audioPts;
        EsFrame f;
        f.codec = EsCodec::aac;
        f.key = true;
        f.pts = f.dts = pts;
        f.data = rest.first(len);
        if (m_proc)
            m_proc(f);
        m_audioPts = pts + int64_t(1024) * 90000 / rate;
        pos += len;
    }
    m_audio.erase(m_audio.begin(), m_audio.begin() + long(pos));
    for (auto& m : m_audioMarks)
        m.offset = m.offset > pos ? m.offset - pos : 0;
    return result;
}

int CPsDemuxer::endOfFrame()
{
    return m_video->flush([this](std::span<const uint8_t> au, int64_t upts, int64_t udts) {
        return emitVideo(au, upts, udts);
    });
}

int CPsDemuxer::flush()
{
    int result = 0;
    if (m_video->flush([this](std::span<const uint8_t> au, int64_t upts, int64_t udts) {
            return emitVideo(au, upts, udts);
        }) < 0)
        result = -1;
    if (m_audioCodec == EsCodec::aac && drainAudio(true) < 0)
        result = -1;
    return result;
}

}  // namespace Corsa
