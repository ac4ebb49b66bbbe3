#include "FramePacker.h"

#include "Corsa/PacketForm.h"
#include "Corsa/Random.h"
#include "Corsa/Ts/PrivateFrameBridge.h"

namespace Corsa::Detail {

CFramePacker::CFramePacker(int form, int maxPacket, int payloadType)
    : m_form(form), m_maxPacket(maxPacket), m_payloadType(payloadType), m_ssrc(random_uint32()),
      m_nextSeq(random_uint16())
{
    if (isTsForm(form)) {
        m_ts = std::make_unique<CTsFrameMuxer>();
        // TS in RTP keeps room for the RTP header; 7 packets at most either way.
        m_ts->setPacketSize(static_cast<size_t>(form == formTsOverRtp ? maxPacket - 12 : maxPacket));
        m_ts->setHttpChunks(form == formStreamedTs);
        m_tsRtp.setSsrc(m_ssrc);
        m_tsRtp.setSequence(m_nextSeq);
        if (payloadType >= 0) m_tsRtp.setPayloadType(static_cast<uint8_t>(payloadType));
    }
}

CFramePacker::~CFramePacker()
{
    if (m_transformat) m_transformat->destroy();
}

bool CFramePacker::isTransformatForm(int form)
{
    switch (form) {
    case formRaw: case formRtmp: case formFlv: case formFmp4: case formStreamedFmp4: case formCflv: case formXPrivate:
        return true;
    default:
        return false;
    }
}

int CFramePacker::useTransformat(const TransformatCreateProc& proc, const TransformatParameterEx& sdp)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_transformat) return 0; // the first session of the source made it
    if (proc.empty()) return -1;
    m_transformat = proc(formPrivateFrame, m_form);
    if (!m_transformat) return -1;
    int size = m_maxPacket;
    m_transformat->setOption("PKTSIZE", &size, sizeof size);
    m_transformat->setParameter(&sdp);
    return 0;
}

bool CFramePacker::isTsForm(int form) { return form == formTs || form == formStreamedTs || form == formTsOverRtp; }

bool CFramePacker::packTs(const CMediaFrame& frame, PackedFrame& packed, int channel)
{
    std::vector<CMediaFrame> chunks;
    if (m_ts->putFrame(frame, chunks) < 0 || chunks.empty()) return false;
    uint32_t ts90 = static_cast<uint32_t>(frame.getPts() * 90);
    packed.timestamp = ts90;
    packed.firstSequence = m_tsRtp.sequence();
    auto add = [&](std::span<const uint8_t> pkt) {
        uint8_t h[4] = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(pkt.size() >> 8),
                        static_cast<uint8_t>(pkt.size())};
        packed.bytes.insert(packed.bytes.end(), h, h + 4);
        packed.packets.push_back({static_cast<uint32_t>(packed.bytes.size()), static_cast<uint32_t>(pkt.size())});
        packed.bytes.insert(packed.bytes.end(), pkt.begin(), pkt.end());
    };
    for (const auto& c : chunks) {
        std::span<const uint8_t> bytes(c.getBuffer(), c.size());
        if (m_form == formTsOverRtp) {
            if (m_tsRtp.pack(bytes, ts90, add) < 0) return false;
        } else {
            add(bytes);
        }
    }
    m_lastTs = ts90;
    return !packed.packets.empty();
}

uint16_t CFramePacker::nextSequence()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_ts) return m_tsRtp.sequence();
    return m_packetizer ? m_packetizer->getSequence() : m_nextSeq;
}

uint32_t CFramePacker::lastTimestamp()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_lastTs;
}

uint32_t CFramePacker::clockRate()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_packetizer ? m_packetizer->getClockRate() : 90000;
}

bool CFramePacker::preparePacketizer(EsCodec codec, std::span<const uint8_t> data)
{
    if (m_packetizer && codec == m_codec) return true;
    uint16_t seq = m_packetizer ? m_packetizer->getSequence() : m_nextSeq;
    auto pt = [&](int def) { return static_cast<uint8_t>(m_payloadType >= 0 ? m_payloadType : def); };
    std::unique_ptr<CRtpPacketizer> p;
    if (m_form == formRtpPrivate) {
        p = std::make_unique<CRtpFragmentPacketizer>(pt(96), 90000);
    } else {
        switch (codec) {
        case EsCodec::h264: p = std::make_unique<CRtpH264Packetizer>(pt(96)); break;
        case EsCodec::h265: p = std::make_unique<CRtpH265Packetizer>(pt(98)); break;
        case EsCodec::aac: {
            uint32_t rate = 0;
            if (adtsFrameLength(data, &rate) == 0 || rate == 0) return false;
            p = std::make_unique<CRtpAacPacketizer>(pt(97), rate);
            break;
        }
        case EsCodec::g711u: p = std::make_unique<CRtpAudioPacketizer>(pt(0), 8000, 8); break;
        case EsCodec::g711a: p = std::make_unique<CRtpAudioPacketizer>(pt(8), 8000, 8); break;
        default: return false;
        }
    }
    if (p->setMaxPacketSize(static_cast<size_t>(m_maxPacket)) < 0) p->setMaxPacketSize(1460);
    p->setSsrc(m_ssrc);
    p->setSequence(seq);
    m_packetizer = std::move(p);
    m_codec = codec;
    return true;
}

std::shared_ptr<const PackedFrame> CFramePacker::pack(const CMediaFrame& frame, int channel, int mediaIndex)
{
    if (!frame.valid() || frame.size() == 0) return nullptr;
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& c : m_cache)
        if (c && c->source.sharesWith(frame) && c->source.size() == frame.size() &&
            c->source.getSequence() == frame.getSequence() && c->source.getPts() == frame.getPts())
            return c;

    if (isTransformatForm(m_form)) {
        if (!m_transformat) return nullptr;
        auto packed = std::make_shared<PackedFrame>();
        packed->source = frame;
        packed->key = FrameType::isKey(frame.getType());
        packed->video = FrameType::isVideo(frame.getType());
        CMediaFrame in(frame);
        if (m_transformat->putPacket(mediaIndex, in) < 0) return nullptr;
        // Everything it has now; it may hold frames back (fMP4 fragments).
        for (int guard = 0; guard < 4096; ++guard) {
            CMediaFrame out;
            if (m_transformat->getPacket(mediaIndex, out) != 0) break;
            if (out.valid() && out.size() > 0) packed->chunks.push_back(out);
        }
        if (packed->chunks.empty()) return nullptr;
        m_cache[m_cacheNext] = packed;
        m_cacheNext = (m_cacheNext + 1) % cacheSize;
        return packed;
    }
    if (m_ts) {
        auto packed = std::make_shared<PackedFrame>();
        packed->source = frame;
        packed->prefilledChannel = channel;
        packed->key = FrameType::isKey(frame.getType());
        packed->video = FrameType::isVideo(frame.getType());
        if (!packTs(frame, *packed, channel)) return nullptr;
        m_cache[m_cacheNext] = packed;
        m_cacheNext = (m_cacheNext + 1) % cacheSize;
        return packed;
    }
    std::span<const uint8_t> data(frame.getBuffer(), frame.size());
    EsCodec codec = EsCodec::none;
    bool key = FrameType::isKey(frame.getType());
    bool video = FrameType::isVideo(frame.getType());
    if (m_form != formRtpPrivate) {
        PrivateFrameView view;
        if (readPrivateFrame(frame, view) != 0) return nullptr;
        data = view.es.data;
        codec = view.es.codec;
        key = view.es.key;
        video = isVideoCodec(codec);
    }
    if (!preparePacketizer(codec, data)) return nullptr;

    auto packed = std::make_shared<PackedFrame>();
    packed->source = frame;
    packed->prefilledChannel = channel;
    packed->key = key;
    packed->video = video;
    packed->firstSequence = m_packetizer->getSequence();
    uint32_t ts = m_packetizer->timestampFromMs(static_cast<int64_t>(frame.getPts()));
    packed->timestamp = ts;
    packed->bytes.reserve(data.size() + data.size() / 256 + 64);
    auto sink = [&](std::span<const uint8_t> pkt) {
        uint8_t h[4] = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(pkt.size() >> 8),
                        static_cast<uint8_t>(pkt.size())};
        packed->bytes.insert(packed->bytes.end(), h, h + 4);
        packed->packets.push_back({static_cast<uint32_t>(packed->bytes.size()), static_cast<uint32_t>(pkt.size())});
        packed->bytes.insert(packed->bytes.end(), pkt.begin(), pkt.end());
    };
    if (m_packetizer->packetize(data, ts, sink) != 0 || packed->packets.empty()) return nullptr;
    m_lastTs = ts;
    m_cache[m_cacheNext] = packed;
    m_cacheNext = (m_cacheNext + 1) % cacheSize;
    return packed;
}

} // namespace Corsa::Detail
