/*
 * Turns what one track's transport delivers into private frames, by a payload kind that setUp
 * picks from the packet form and the SDP. input sends each packet down one of four paths: straight
 * out, through the private stream cutter, through the JTT assembler, or into the TS demuxer or RTP
 * receiver. RTP frames come back through m_rtpSink to fromRtp, which feeds a demuxer, checks a
 * private frame or builds one from codec data. The demuxer callbacks are made once in setUp, so
 * m_out carries the caller's target to them and is set only while input, flush or poll runs. Call
 * setUp first and go on only if it returned 0.
 */
#include "TrackReceiver.h"

#include "Corsa/OXFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"

#include <strings.h>

namespace Corsa::Detail {

namespace {

constexpr size_t reorderWindow = 64;
// 200 ms in microseconds, the same unit as the nowUs given to input and poll.
constexpr uint64_t reorderDelayUs = 200000;

// Each payload handed on as it comes (TS in RTP: the demuxer finds the frames).
class CRtpPassDepacketizer : public CRtpDepacketizer {
protected:
    int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override
    {
        // A TS packet may end in the middle of a frame, so the payload goes on unmarked (key
        // false) and no state is kept between packets.
        emit(packet.payload, packet.timestamp, false, sink);
        return 0;
    }
    // A gap must not hold back later payloads: each is complete in itself.
    bool lossBreaksFrame() const override { return false; }
};

// Names compare without regard to case. An empty or unknown name gives none, which setUp takes as
// a refusal for codec payloads and as PS for formRtpLengthPrefixed.
EsCodec codecOfPayload(const std::string& name)
{
    const char* n = name.c_str();
    if (!strcasecmp(n, "H264")) return EsCodec::h264;
    if (!strcasecmp(n, "H265") || !strcasecmp(n, "HEVC")) return EsCodec::h265;
    if (!strcasecmp(n, "MPEG4-GENERIC")) return EsCodec::aac;
    if (!strcasecmp(n, "PCMA")) return EsCodec::g711a;
    if (!strcasecmp(n, "PCMU")) return EsCodec::g711u;
    return EsCodec::none;
}

bool isWholeFrameForm(int form)
{
    switch (form) {
    case formPrivateFrame: case formPrivateInterleaved: case formPrivateStamped: case formXPrivate: case formFlv:
    case formCflv: case formRaw:
        return true;
    default:
        return false;
    }
}

// Media i of the SDP that describes the track (by its control URL, else by position); -1 none.
int mediaOfTrack(const CSdpParser& sdp, int track)
{
    // The loop runs to the end, so the last of several matching URLs wins. A negative track that
    // matches no URL stays negative, which setUp reads as no media.
    int media = -1;
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i)) == track) media = i;
    if (media < 0 && track < sdp.getMediaTotal()) media = track;
    return media;
}

} // namespace

// Decides whether the text overload of setUp parses the SDP at all, so a new RTP form has to be
// added both here and in setUp.
bool CTrackReceiver::carriesRtp(int form)
{
    switch (form) {
    case formRtp: case formTsOverRtp: case formPsOverRtp: case formRtpPrivate: case formRtpPrivatePayload:
    case formRtpLengthPrefixed: case formMediaMix:
        return true;
    default:
        return false;
    }
}

CTrackReceiver::CTrackReceiver()
    : m_rtpSink([this](const RtpFrame& rf) {
          // The sink captures this, so the receiver must stay at one address for its whole life.
          if (m_out) fromRtp(rf, *m_out);
      })
{
}
CTrackReceiver::~CTrackReceiver() = default;

int CTrackReceiver::setUp(int form, int track, const std::string& sdpText)
{
    if (!carriesRtp(form) || sdpText.empty()) return setUp(form, track, static_cast<const CSdpParser*>(nullptr));
    CSdpParser sdp;
    // An SDP that cannot be parsed counts as none: forms that name their own payload still work,
    // while formRtp fails for want of a codec.
    return setUp(form, track, sdp.attach(sdpText.c_str()) >= 0 ? &sdp : nullptr);
}

int CTrackReceiver::setUp(int form, int track, const CSdpParser* sdp)
{
    m_form = form;
    m_track = track;
    if (isWholeFrameForm(form)) {
        m_payload = payloadWhole;
        return 0;
    }
    if (form == formDatagram1440) {
        m_payload = payloadPrivateStream;
        return 0;
    }
    if (form == formJtt1078) {
        m_payload = payloadJtt;
        m_jtt = std::make_unique<CJttAssembler>();
        return 0;
    }
    if (form == formTs) {
        m_payload = payloadTs;
        m_ts = std::make_unique<CTsFrameDemuxer>([this](CMediaFrame& f) {
            if (m_out) (*m_out)(f);
        });
        return 0;
    }
    if (form == formRtpPrivate || form == formRtpPrivatePayload || form == formMediaMix) {
        m_payload = payloadPrivate;
        // These forms carry complete private frames cut into RTP fragments, so neither the SDP nor
        // a codec is needed, and the clock is fixed at 90 kHz.
        m_rtp = std::make_unique<CRtpReceiver>(std::make_unique<CRtpFragmentDepacketizer>(), 90000, reorderWindow);
        m_rtp->setReorderDelayUs(reorderDelayUs);
        return 0;
    }
    if (form != formRtp && form != formRtpLengthPrefixed && form != formTsOverRtp && form != formPsOverRtp) return -1;

    // RTP: the payload is what the form says, or for 2 / 18 what the SDP names.
    int media = -1;
    std::string name;
    if (sdp) {
        media = mediaOfTrack(*sdp, track);
        if (media >= 0) name = sdp->getPayloadName(media);
    }
    Payload payload = payloadCodec;
    if (form == formTsOverRtp || !strcasecmp(name.c_str(), "MP2T"))
        payload = payloadTs;
    else if (form == formPsOverRtp || !strcasecmp(name.c_str(), "MP2P") || !strcasecmp(name.c_str(), "PS"))
        payload = payloadPs;
    else if (form == formRtpLengthPrefixed && codecOfPayload(name) == EsCodec::none)
        payload = payloadPs; // the usual content of RTP on a length-prefixed stream
    m_payload = payload;
    std::unique_ptr<CRtpDepacketizer> dep;
    uint32_t clock = 90000;
    if (payload == payloadTs) {
        dep = std::make_unique<CRtpPassDepacketizer>();
        m_ts = std::make_unique<CTsFrameDemuxer>([this](CMediaFrame& f) {
            if (m_out) (*m_out)(f);
        });
    } else if (payload == payloadPs) {
        dep = std::make_unique<CRtpFragmentDepacketizer>();
        m_ps = std::make_unique<CPsFrameDemuxer>([this](CMediaFrame& f) {
            if (m_out) (*m_out)(f);
        });
    } else {
        // Only elementary streams depend on the SDP: without a media entry and a known codec there
        // is nothing to choose a depacketizer by.
        if (media < 0) return -1;
        m_codec = codecOfPayload(name);
        if (m_codec == EsCodec::none) return -1;
        dep = createRtpDepacketizer(*sdp, media, &clock);
        if (!dep) return -1;
    }
    dep->setMaxFrameSize(maxFrameBytes);
    // fromRtp divides by this rate, so it must never be zero.
    m_clockRate = clock ? clock : 90000;
    m_rtp = std::make_unique<CRtpReceiver>(std::move(dep), m_clockRate, reorderWindow);
    m_rtp->setReorderDelayUs(reorderDelayUs);
    // The payload type is set only where the SDP's entry decided the codec; TS and PS streams run
    // without one.
    if (media >= 0 && payload == payloadCodec) m_rtp->setPayloadType(sdp->getPayloadType(media));
    return 0;
}

// Extends the 32-bit RTP time to 64 bits, counted from the first stamp. A drop of more than half
// the range is a wrap: after a first stamp of 0xFFFFFF00, a stamp of 0x100 adds 2^32 to m_tsBase
// and yields 512 ticks. A smaller step back is reordering and leaves the base alone.
uint64_t CTrackReceiver::ticksOf(uint32_t timestamp)
{
    if (!m_haveFirstTs) {
        m_haveFirstTs = true;
        m_firstTs = timestamp;
        m_prevTs = timestamp;
    }
    if (timestamp < m_prevTs && m_prevTs - timestamp > 0x80000000u) m_tsBase += 1ull << 32;
    m_prevTs = timestamp;
    return m_tsBase + timestamp - m_firstTs;
}

void CTrackReceiver::input(const CMediaFrame& packet, uint64_t nowUs, const FrameOut& out)
{
    std::span<const uint8_t> bytes(packet.getBuffer(), packet.size());
    if (bytes.empty()) return;
    m_out = &out;
    switch (m_payload) {
    case payloadWhole: {
        // FrameOut takes a non-const reference, so the const packet needs a frame object of its
        // own.
        CMediaFrame f(packet);
        out(f);
        break;
    }
    case payloadPrivateStream:
        fromPrivateStream(bytes.data(), bytes.size(), out);
        break;
    case payloadJtt:
        fromJtt(bytes, out);
        break;
    case payloadTs:
        // Plain TS has no RTP receiver and goes directly to the demuxer; TS in RTP falls through
        // and reaches it by way of fromRtp.
        if (!m_rtp) {
            if (m_ts->input(bytes) < 0) ++m_framesLost;
            break;
        }
        [[fallthrough]];
    default: {
        RtpPacketView view;
        const bool parsed = parseRtpPacket(bytes, view);
        if (parsed) {
            m_lastSeq = view.sequence;
            m_lastTs = view.timestamp;
            if (m_nack) {
                // The 16-bit difference survives the wrap: from 65534 to 2 it is 4, and 65535, 0
                // and 1 are noted as missing. Zero is a duplicate and 0x8000 or more a late
                // packet; neither moves m_highSeq.
                uint16_t ahead = static_cast<uint16_t>(view.sequence - m_highSeq);
                if (!m_haveHigh) {
                    m_haveHigh = true;
                    m_highSeq = view.sequence;
                } else if (ahead > 0 && ahead < 0x8000) {
                    // A jump of up to 256: the packets in between are asked for again.
                    if (ahead <= 257)
                        for (uint16_t s = static_cast<uint16_t>(m_highSeq + 1); s != view.sequence; ++s)
                            if (m_missing.size() < maxMissing) m_missing.push_back(s);
                    // Moves on after a larger jump too, so a restarted sequence is followed
                    // without asking for thousands of packets.
                    m_highSeq = view.sequence;
                }
            }
        }
        if (parsed) m_rtp->input(bytes, view, nowUs, m_rtpSink);
        break;
    }
    }
    m_out = nullptr;
}

void CTrackReceiver::flush(const FrameOut& out)
{
    m_out = &out;
    if (m_ts) m_ts->flush();
    if (m_ps) m_ps->flush();
    m_out = nullptr;
}

// Packets held for reordering would otherwise wait for the next input, so the owner has to call
// this as time passes, also when nothing arrives.
void CTrackReceiver::poll(uint64_t nowUs, const FrameOut& out)
{
    if (!m_rtp) return;
    m_out = &out;
    m_rtp->poll(nowUs, m_rtpSink);
    m_out = nullptr;
}

void CTrackReceiver::setKeepDamaged(bool keep)
{
    m_keepDamaged = keep;
    // Reaches only a depacketizer that exists already, and setUp does not pass the flag on, so
    // call this after setUp.
    if (m_rtp) m_rtp->depacketizer().setKeepDamaged(keep);
}

void CTrackReceiver::fromRtp(const RtpFrame& rf, const FrameOut& out)
{
    if (rf.damaged && !m_keepDamaged) return;
    uint64_t ticks = ticksOf(rf.timestamp);
    switch (m_payload) {
    case payloadTs:
        if (m_ts->input(rf.data) < 0) ++m_framesLost;
        return;
    case payloadPs:
        if (m_ps->input(rf.data) < 0) ++m_framesLost;
        // One RTP frame holds one PS unit, so its end closes the unit without waiting for the next
        // frame's first bytes.
        m_ps->endOfFrame();
        return;
    case payloadPrivate:
        // The clock is 90 kHz here, so 90 ticks make one millisecond.
        deliverPrivate(rf.data, static_cast<int64_t>(ticks / 90), out);
        return;
    default: {
        EsFrame es;
        es.codec = m_codec;
        // Audio has no dependent frames, so each one counts as a key frame.
        es.key = rf.key || !isVideoCodec(m_codec);
        // Rescales to 90 kHz: 160 ticks of an 8000 Hz clock become 1800.
        es.pts = static_cast<int64_t>(ticks * 90000 / m_clockRate);
        es.data = rf.data;
        es.units = rf.units;
        es.storage = rf.storage;
        CMediaFrame f = m_builder.build(es);
        if (f.valid()) out(f);
        return;
    }
    }
}

void CTrackReceiver::deliverPrivate(std::span<const uint8_t> data, int64_t ptsMs, const FrameOut& out)
{
    // A whole private frame: checked, then handed on as it came.
    if (COXFrame::CheckFrameHeadFlag(data.data(), static_cast<uint32_t>(data.size()), true) != 0) {
        ++m_framesLost;
        return;
    }
    CMediaFrame f(data.size());
    if (!f.valid()) return;
    f.append(data.data(), data.size());
    f.setType(COXFrame::MediaFrameType(data[OXLayout::offType], data[OXLayout::offSubType], 0));
    // A negative time means that the transport gave none (private stream), and the frame's pts is
    // left unset.
    if (ptsMs >= 0) f.setPts(static_cast<uint64_t>(ptsMs));
    out(f);
}

void CTrackReceiver::fromPrivateStream(const uint8_t* p, size_t n, const FrameOut& out)
{
    // '$', channel, u32 BE length, frame: cut into datagrams of any size.
    if (m_stream.size() + n > maxFrameBytes + 6) {
        m_stream.clear();
        ++m_framesLost;
        return;
    }
    m_stream.insert(m_stream.end(), p, p + n);
    size_t at = 0;
    while (m_stream.size() - at >= 6) {
        const uint8_t* h = m_stream.data() + at;
        if (h[0] != '$') {
            // Lost our place: look for the next frame start.
            size_t next = at + 1;
            while (next < m_stream.size() && m_stream[next] != '$') ++next;
            at = next;
            ++m_framesLost;
            continue;
        }
        // Bytes 00 00 04 00 give 1024, so a whole unit takes 1030 bytes. The channel byte h[1] is
        // not looked at.
        size_t len = (size_t(h[2]) << 24) | (size_t(h[3]) << 16) | (size_t(h[4]) << 8) | h[5];
        if (len == 0 || len > maxFrameBytes) {
            // An impossible length means this '$' was payload data: step over it alone, so that a
            // real start inside the supposed header is still found.
            at += 1;
            ++m_framesLost;
            continue;
        }
        if (m_stream.size() - at - 6 < len) break;
        deliverPrivate(std::span<const uint8_t>(h + 6, len), -1, out);
        at += 6 + len;
    }
    // Erased once after the loop, not per frame, because h and the spans made from it point into
    // m_stream.
    m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(at));
}

void CTrackReceiver::fromJtt(std::span<const uint8_t> bytes, const FrameOut& out)
{
    // One packet per datagram or separator cut; several back to back are read in turn.
    while (!bytes.empty()) {
        JttPacketView p;
        if (!parseJttPacket(bytes, p)) {
            // Without a valid header the next packet's start is unknown, so the rest of the
            // datagram is given up and counted once.
            ++m_framesLost;
            return;
        }
        m_lastSeq = p.sequence;
        m_jtt->input(p, [&](const EsFrame& es) {
            CMediaFrame f = m_builder.build(es);
            if (f.valid()) out(f);
        });
        bytes = bytes.subspan(p.size);
    }
}

uint64_t CTrackReceiver::packetsLost() const
{
    if (!m_rtp) return 0;
    int32_t lost = const_cast<CRtpReceiver&>(*m_rtp).stats().getLost();
    // RTP loss figures can go negative when duplicates arrive; that reads as no loss.
    return lost > 0 ? static_cast<uint64_t>(lost) : 0;
}

uint64_t CTrackReceiver::framesLost() const
{
    // Adds up separate counts: frames refused in this class, those dropped by the JTT assembler
    // and those dropped by the RTP depacketizer.
    uint64_t n = m_framesLost + (m_jtt ? m_jtt->dropped() : 0);
    if (m_rtp) n += const_cast<CRtpReceiver&>(*m_rtp).depacketizer().getDroppedFrames();
    return n;
}

uint32_t CTrackReceiver::jitter() const
{
    return m_rtp ? const_cast<CRtpReceiver&>(*m_rtp).stats().getJitter() : 0;
}

} // namespace Corsa::Detail
