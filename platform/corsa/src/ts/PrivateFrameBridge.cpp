#include "Corsa/Ts/PrivateFrameBridge.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/SpsAnalyse.h"
#include "Corsa/OXFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corsa {

EsCodec codecOfPrivateEncode(int encodeType)
{
    switch (encodeType) {
    case OXVideoEncode::h264:
    case OXVideoEncode::h264Alt: return EsCodec::h264;
    case OXVideoEncode::h265: return EsCodec::h265;
    case OXAudioEncode::aac: return EsCodec::aac;
    case OXAudioEncode::g711a: return EsCodec::g711a;
    case OXAudioEncode::g711u: return EsCodec::g711u;
    default: return EsCodec::none;
    }
}

int privateEncodeOf(EsCodec codec)
{
    switch (codec) {
    case EsCodec::h264: return OXVideoEncode::h264;
    case EsCodec::h265: return OXVideoEncode::h265;
    case EsCodec::aac: return OXAudioEncode::aac;
    case EsCodec::g711a: return OXAudioEncode::g711a;
    case EsCodec::g711u: return OXAudioEncode::g711u;
    default: return -1;
    }
}

int readPrivateFrame(const CMediaFrame& frame, PrivateFrameView& out, bool pictureSize)
{
    out = PrivateFrameView{};
    const uint8_t* buf = frame.getBuffer();
    const size_t len = frame.size();
    if (!buf || len > 0xFFFFFFFFu || COXFrame::CheckFrameHeadFlag(buf, uint32_t(len), true) != 0)
        return -1;
    OXFrameHeader h;
    if (COXFrame::ReadHeader(buf, len, h) != 0)
        return -1;
    const bool video = OXLayout::isVideoType(h.type);
    if (!video && h.type != OXLayout::typeAudio)
        return 1;
    const size_t header = h.headerLength();
    if (h.totalLength > len || h.totalLength < header + OXLayout::trailerSize)
        return -1;
    out.encodeType = COXFrame::GetCheckedFrameEnc(buf);
    const EsCodec codec = codecOfPrivateEncode(out.encodeType);
    if (codec == EsCodec::none || isVideoCodec(codec) != video)
        return -1;
    if (video && pictureSize) {
        PVVideoInfo info;
        if (COXFrame::get_frame_video_info(buf, uint32_t(len), info) == 0) {
            out.width = info.width;
            out.height = info.height;
        }
    }
    out.es.codec = codec;
    out.es.key = !video || h.type == OXLayout::typeKeyVideo || h.type == OXLayout::typeKeyVideoAlt;
    out.es.pts = int64_t(frame.getPts(0)) * 90;
    out.es.dts = -1;
    out.es.data = std::span<const uint8_t>(buf + header, h.totalLength - header - OXLayout::trailerSize);
    return out.es.data.empty() ? -1 : 0;
}

void CPrivateFrameBuilder::learnVideo(const EsFrame& es, std::span<const std::span<const uint8_t>> nals)
{
    // Frames mostly come at one rate: the rate of a step seen last time
    // is known already.
    if (m_lastVideoPts >= 0 && es.pts > m_lastVideoPts && es.pts - m_lastVideoPts != m_lastVideoStep) {
        const int64_t delta = es.pts - m_lastVideoPts;
        m_lastVideoStep = delta;
        const int fps = int(std::lround(90000.0 / double(delta)));
        if (fps > 0 && fps <= 240)
            m_fps = fps;
    }
    m_lastVideoPts = es.pts;
    if (es.key) {
        if (m_sinceKey > 0)
            m_gop = m_sinceKey;
        m_sinceKey = 0;
        for (const auto& nal : nals) {
            if (nal.empty())
                continue;
            const bool sps = es.codec == EsCodec::h264   ? H264Nal::typeOf(nal[0]) == H264Nal::sps
                             : es.codec == EsCodec::h265 ? H265Nal::typeOf(nal[0]) == H265Nal::sps
                                                         : false;
            if (!sps || std::ranges::equal(nal, m_analysedSps))
                continue;
            uint32_t w = 0, h = 0, fps = 0;
            bool read = false;
            if (es.codec == EsCodec::h264) {
                read = corsa_stmp_H264Analyse(nal.data(), int(nal.size()), &w, &h, &fps) == 0;
            } else {
                const std::vector<uint8_t> rbsp = removeEmulationPrevention(nal);
                H265SpsInfo info{};
                read = corsa_stmp_H265Analyse(rbsp.data(), int(rbsp.size()), &w, &h, &info, &fps) == 0;
            }
            if (read) {
                m_width = w, m_height = h, m_spsFps = fps;
                m_analysedSps.assign(nal.begin(), nal.end());
            }
        }
    }
    ++m_sinceKey;
}

namespace {
enum class ParamSet { none, vps, sps, pps, aud };

ParamSet paramSetOf(EsCodec codec, std::span<const uint8_t> nal)
{
    if (nal.empty())
        return ParamSet::none;
    if (codec == EsCodec::h264) {
        switch (H264Nal::typeOf(nal[0])) {
        case H264Nal::sps: return ParamSet::sps;
        case H264Nal::pps: return ParamSet::pps;
        case H264Nal::aud: return ParamSet::aud;
        default: return ParamSet::none;
        }
    }
    switch (H265Nal::typeOf(nal[0])) {
    case H265Nal::vps: return ParamSet::vps;
    case H265Nal::sps: return ParamSet::sps;
    case H265Nal::pps: return ParamSet::pps;
    case H265Nal::aud: return ParamSet::aud;
    default: return ParamSet::none;
    }
}
}  // namespace

std::span<const uint8_t> CPrivateFrameBuilder::normaliseVideo(const EsFrame& es,
                                                              std::span<const std::span<const uint8_t>> nals)
{
    bool hasVps = false, hasSps = false, hasPps = false;
    for (const auto& nal : nals) {
        switch (paramSetOf(es.codec, nal)) {
        case ParamSet::vps: m_vps.assign(nal.begin(), nal.end()), hasVps = true; break;
        case ParamSet::sps: m_sps.assign(nal.begin(), nal.end()), hasSps = true; break;
        case ParamSet::pps: m_pps.assign(nal.begin(), nal.end()), hasPps = true; break;
        default: break;
        }
    }
    const bool h265 = es.codec == EsCodec::h265;
    const bool addVps = es.key && h265 && !hasVps && !m_vps.empty();
    const bool addSps = es.key && !hasSps && !m_sps.empty();
    const bool addPps = es.key && !hasPps && !m_pps.empty();
    // Every unit must sit behind a 4-byte start code, the first one at the
    // start. The units are the split of es.data, so the bytes in front of
    // each tell, without a second scan of the frame.
    bool shortCodes = nals.empty() || nals[0].data() != es.data.data() + 4;
    for (size_t k = 0; k < nals.size() && !shortCodes; ++k) {
        const uint8_t* unit = nals[k].data();
        shortCodes = unit < es.data.data() + 4 || unit[-4] != 0 || unit[-3] != 0 || unit[-2] != 0 || unit[-1] != 1;
    }
    if (!addVps && !addSps && !addPps && !shortCodes)
        return es.data;
    m_scratch.clear();
    m_scratch.reserve(es.data.size() + m_vps.size() + m_sps.size() + m_pps.size() + 64);
    auto put = [this](std::span<const uint8_t> nal) {
        static const uint8_t startCode[4] = {0, 0, 0, 1};
        m_scratch.insert(m_scratch.end(), startCode, startCode + 4);
        m_scratch.insert(m_scratch.end(), nal.begin(), nal.end());
    };
    size_t i = 0;
    if (!nals.empty() && paramSetOf(es.codec, nals[0]) == ParamSet::aud)
        put(nals[i++]);  // the delimiter stays first
    if (addVps)
        put(m_vps);
    if (addSps)
        put(m_sps);
    if (addPps)
        put(m_pps);
    for (; i < nals.size(); ++i)
        put(nals[i]);
    return m_scratch;
}

bool CPrivateFrameBuilder::fitsStorage(const EsFrame& es, std::span<const uint8_t> payload, size_t total) const
{
    // The payload must be the storage's bytes unchanged, right behind the
    // header room; storage much larger than the frame (the first small
    // frame after a large one) is not kept: a copy frees the rest.
    const CMediaFrame* s = es.storage;
    return s && s->valid() && payload.data() == es.data.data() && s->getBuffer() + headerRoom == payload.data() &&
           s->size() == headerRoom + payload.size() && s->capacity() >= total && s->capacity() <= 2 * total + 4096;
}

bool CPrivateFrameBuilder::lay(const EsFrame& es, COXFrame& b, Layout& out)
{
    if (es.data.empty() || es.data.size() > 0x7FFFFF00u || es.codec == EsCodec::none)
        return false;
    const bool video = isVideoCodec(es.codec);
    out.payload = es.data;
    b.SetOXType(privateEncodeOf(es.codec));
    out.ptsMs = (es.pts < 0 ? 0 : es.pts) / 90;
    b.SetFramePts(uint64_t(out.ptsMs));
    b.SetFrameSeq(m_sequence);
    if (video) {
        std::vector<std::span<const uint8_t>> found;
        if (es.units.empty())
            found = splitAnnexB(es.data);
        const std::span<const std::span<const uint8_t>> nals = es.units.empty() ? found : es.units;
        learnVideo(es, nals);
        out.payload = normaliseVideo(es, nals);
        out.type = es.key ? FrameType::videoI : FrameType::videoP;
        b.SetFrameType(out.type);
        b.SetFrameRate(m_spsFps ? int(m_spsFps) : m_fps);
        b.SetFrameGop(m_gop);
        b.SetFrameRes(int(m_width), int(m_height));
    } else {
        out.type = FrameType::audio;
        b.SetFrameType(out.type);
        int channels = 1, rate = 8000;
        AdtsHeader adts;
        if (es.codec == EsCodec::aac && parseAdtsHeader(es.data, adts)) {
            channels = adts.config.channels;
            rate = adts.config.sampleRate;
        }
        b.SetAudioParams(channels, freq2freqcode(rate));
    }
    if (out.payload.size() > 0x7FFFFF00u)
        return false;
    out.total = b.SetLength(int(out.payload.size()), out.header);
    return out.total >= 0;
}

CMediaFrame CPrivateFrameBuilder::build(const EsFrame& es)
{
    COXFrame b;
    Layout l;
    const bool laid = lay(es, b, l);
    // Made where it is returned from, and every way out returns this one
    // frame: a second frame moved into the caller's costs a copy of the
    // whole attribute set per frame (and an empty one assigned over, a
    // clear and a copy).
    const bool inPlace = laid && isVideoCodec(es.codec) && fitsStorage(es, l.payload, size_t(l.total)) &&
                         size_t(l.header) == headerRoom && es.storage->setSize(size_t(l.total));
    CMediaFrame frame = !laid     ? CMediaFrame()
                        : inPlace ? CMediaFrame(std::move(*es.storage))
                                  : CMediaFrame(size_t(l.total));
    if (!laid)
        return frame;
    bool made = true;
    if (!inPlace) {
        made = frame.valid() && frame.setSize(size_t(l.total));
        if (made)
            std::memcpy(frame.getBuffer() + l.header, l.payload.data(), l.payload.size());
    }
    if (!made || b.Make(frame.getBuffer(), l.total) < 0) {
        frame.reset();
        return frame;
    }
    frame.setType(l.type);
    frame.setPts(uint64_t(l.ptsMs), 0);
    frame.setSequence(int32_t(m_sequence));
    ++m_sequence;
    return frame;
}

static_assert(CPrivateFrameBuilder::headerRoom ==
              OXLayout::headerSize + OXLayout::videoFormatSize + OXLayout::pictureSizeSize);
static_assert(CPrivateFrameBuilder::trailerRoom == OXLayout::trailerSize);

}  // namespace Corsa
