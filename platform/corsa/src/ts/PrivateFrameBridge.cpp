#include "Corsa/Ts/PrivateFrameBridge.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/SpsAnalyse.h"
#include "Corsa/OXFrame.h"

#include <cmath>
#include <cstring>

namespace Corsa {

EsCodec codecOfPrivateEncode(int encodeType)
{
    switch (encodeType) {
    case OXEncode::h264:
    case OXEncode::h264Alt: return EsCodec::h264;
    case OXEncode::h265: return EsCodec::h265;
    case OXEncode::aac: return EsCodec::aac;
    case OXEncode::g711a: return EsCodec::g711a;
    case OXEncode::g711u: return EsCodec::g711u;
    default: return EsCodec::none;
    }
}

int privateEncodeOf(EsCodec codec)
{
    switch (codec) {
    case EsCodec::h264: return OXEncode::h264;
    case EsCodec::h265: return OXEncode::h265;
    case EsCodec::aac: return OXEncode::aac;
    case EsCodec::g711a: return OXEncode::g711a;
    case EsCodec::g711u: return OXEncode::g711u;
    default: return -1;
    }
}

int readPrivateFrame(const CMediaFrame& frame, PrivateFrameView& out)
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
    out.encodeType = COXFrame::GetFrameEnc(buf, uint32_t(len));
    const EsCodec codec = codecOfPrivateEncode(out.encodeType);
    if (codec == EsCodec::none || isVideoCodec(codec) != video)
        return -1;
    if (video) {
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

void CPrivateFrameBuilder::learnVideo(const EsFrame& es)
{
    if (m_lastVideoPts >= 0 && es.pts > m_lastVideoPts) {
        const int64_t delta = es.pts - m_lastVideoPts;
        const int fps = int(std::lround(90000.0 / double(delta)));
        if (fps > 0 && fps <= 240)
            m_fps = fps;
    }
    m_lastVideoPts = es.pts;
    if (es.key) {
        if (m_sinceKey > 0)
            m_gop = m_sinceKey;
        m_sinceKey = 0;
        for (const auto& nal : splitAnnexB(es.data)) {
            if (nal.empty())
                continue;
            uint32_t w = 0, h = 0, fps = 0;
            if (es.codec == EsCodec::h264 && (nal[0] & 0x1F) == 7) {
                if (corsa_stmp_H264Analyse(nal.data(), int(nal.size()), &w, &h, &fps) == 0)
                    m_width = w, m_height = h, m_spsFps = fps;
            } else if (es.codec == EsCodec::h265 && ((nal[0] >> 1) & 0x3F) == 33) {
                const std::vector<uint8_t> rbsp = removeEmulationPrevention(nal);
                H265SpsInfo info{};
                if (corsa_stmp_H265Analyse(rbsp.data(), int(rbsp.size()), &w, &h, &info, &fps) == 0)
                    m_width = w, m_height = h, m_spsFps = fps;
            }
        }
    }
    ++m_sinceKey;
}

CMediaFrame CPrivateFrameBuilder::build(const EsFrame& es)
{
    if (es.data.empty() || es.data.size() > 0x7FFFFF00u || es.codec == EsCodec::none)
        return CMediaFrame();
    const bool video = isVideoCodec(es.codec);
    COXFrame b;
    b.SetOXType(privateEncodeOf(es.codec));
    const int64_t ptsMs = (es.pts < 0 ? 0 : es.pts) / 90;
    b.SetFramePts(uint64_t(ptsMs));
    b.SetFrameSeq(m_sequence);
    int type;
    if (video) {
        learnVideo(es);
        type = es.key ? FrameType::videoI : FrameType::videoP;
        b.SetFrameType(type);
        b.SetFrameRate(m_spsFps ? int(m_spsFps) : m_fps);
        b.SetFrameGop(m_gop);
        b.SetFrameRes(int(m_width), int(m_height));
    } else {
        type = FrameType::audio;
        b.SetFrameType(type);
        int channels = 1, rate = 8000;
        AdtsHeader adts;
        if (es.codec == EsCodec::aac && parseAdtsHeader(es.data, adts)) {
            channels = adts.config.channels;
            rate = adts.config.sampleRate;
        }
        b.SetAudioParams(channels, freq2freqcode(rate));
    }
    int header = 0;
    const int total = b.SetLength(int(es.data.size()), header);
    if (total < 0)
        return CMediaFrame();
    CMediaFrame frame{size_t(total)};
    if (!frame.valid() || !frame.setSize(size_t(total)))
        return CMediaFrame();
    std::memcpy(frame.getBuffer() + header, es.data.data(), es.data.size());
    if (b.Make(frame.getBuffer(), total) < 0)
        return CMediaFrame();
    frame.setType(type);
    frame.setPts(uint64_t(ptsMs), 0);
    frame.setSequence(int32_t(m_sequence));
    ++m_sequence;
    return frame;
}

}  // namespace Corsa
