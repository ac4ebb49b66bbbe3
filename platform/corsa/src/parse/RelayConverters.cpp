#include "RelayConverters.h"

#include "../session/FramePacker.h"
#include "../session/TrackReceiver.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"

#include <cstring>
#include <ctime>
#include <utility>

namespace Corsa::Detail {

namespace {

// Parameter record type of the relay components.
constexpr int32_t parameterRelay = 7;

// Arrival times here only bound how long the reorder window holds a packet
// (a fifth of a second; the jitter they also feed is never read from a
// relay converter): the coarse clock is plenty, at a fraction of the cost of
// a precise read per packet.
uint64_t arrivalUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool readIntOption(const void* value, int len, int& out)
{
    if (len == 1) {
        out = *static_cast<const uint8_t*>(value);
        return true;
    }
    if (len != static_cast<int>(sizeof(int))) return false;
    std::memcpy(&out, value, sizeof out);
    return true;
}

// The side header that tells the transport channel to frame nothing: an
// empty one, never written, so every frame can share the same.
void markFramed(CMediaFrame& frame)
{
    static const Stream::CMediaFrame none(1);
    frame.setExtHead(none);
}

} // namespace

CPrivateToForm::CPrivateToForm(int form) : m_form(form)
{
    if (form == formRtpLengthPrefixed) m_lengthPrefix = true;
    if (form == formTs) m_maxPacket = 1316;
}

CPrivateToForm::~CPrivateToForm() = default;

bool CPrivateToForm::programForm() const { return m_form != formRtp; }

int CPrivateToForm::setParameter(const TransformatParameterEx* param)
{
    if (!param) return -1;
    m_type = param->type;
    if (m_form == formRtp) {
        // Plain RTP goes through the per-track converter in every mode; in
        // relay mode it builds each frame's packets straight into the
        // output frame. A description it cannot read leaves the payload
        // types to the codecs' defaults.
        int r = m_plain.setParameter(param);
        return m_type != parameterRelay ? r : 0;
    }
    CSdpParser sdp;
    m_payloadTypes.clear();
    if (!param->text.empty() && sdp.attach(param->text.c_str()) >= 0) {
        for (int i = 0; i < sdp.getMediaTotal(); ++i) {
            int track = CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
            m_payloadTypes[track < 0 ? i : track] = sdp.getPayloadType(i);
        }
    }
    if (m_form == formJtt1078) {
        m_jttChannel = static_cast<uint8_t>(param->a);
        for (int i = 0; i < 6; ++i) m_jttSim[i] = static_cast<uint8_t>(param->c >> (8 * (5 - i)));
    }
    if (m_form == formPsOverRtp || m_form == formRtpLengthPrefixed) m_ssrc = param->a;
    m_packers.clear();
    return 0;
}

int CPrivateToForm::setTrack2Channel(int track, uint8_t channel)
{
    m_channels[track] = channel;
    m_plain.setTrack2Channel(track, channel);
    return 0;
}

int CPrivateToForm::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) return -1;
    m_plain.setOption(name, value, len);
    int v = 0;
    if (!readIntOption(value, len, v)) return 0;
    if (std::strcmp(name, "tcpHeadParam") == 0) {
        m_lengthPrefix = v == 2 || m_form == formRtpLengthPrefixed;
    } else if (std::strcmp(name, "PKTSIZE") == 0) {
        if (v < static_cast<int>(CRtpPacketizer::minPacketSize) || v > static_cast<int>(CRtpPacketizer::maxPacketLimit))
            return -1;
        m_maxPacket = v;
    }
    // The other options of the relay ("checkPt", "CheckAudioTrackNum" ...)
    // concern the receiving side: taken and kept nowhere.
    return 0;
}

CFramePacker* CPrivateToForm::packerFor(int track)
{
    int key = programForm() ? 0 : track;
    auto it = m_packers.find(key);
    if (it != m_packers.end()) return it->second.get();
    int pt = -1;
    auto found = m_payloadTypes.find(track);
    if (found != m_payloadTypes.end() && found->second >= 0 && found->second < 128) pt = found->second;
    if (programForm() && m_form != formRtp) pt = -1;
    auto packer = std::make_unique<CFramePacker>(m_form, m_maxPacket, pt);
    if (m_ssrc != 0) packer->setSsrc(m_ssrc);
    if (m_form == formJtt1078) packer->setJttAddress(m_jttSim, m_jttChannel);
    CFramePacker* p = packer.get();
    m_packers[key] = std::move(packer);
    return p;
}

bool CPrivateToForm::rtpForm() const
{
    return m_form == formRtp || m_form == formPsOverRtp || m_form == formRtpLengthPrefixed;
}

size_t CPrivateToForm::framingSize() const { return !rtpForm() ? 0 : m_lengthPrefix ? 2 : 4; }

bool CPrivateToForm::appendFramed(const uint8_t* pkt, uint32_t size, int channel, CMediaFrame& out) const
{
    if (rtpForm() && size > 0xFFFF) return false;
    if (rtpForm() && m_lengthPrefix) {
        const uint8_t h[2] = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        if (!out.append(h, 2)) return false;
    } else if (rtpForm()) {
        const uint8_t h[4] = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size)};
        if (!out.append(h, 4)) return false;
    }
    return out.append(pkt, size);
}

int CPrivateToForm::putPacket(int track, CMediaFrame& frame)
{
    if (m_form == formRtp && m_type != parameterRelay) return m_plain.putPacket(track, frame) > 0 ? 1 : -1;
    if (track < 0 || !frame.valid()) return -1;
    auto ch = m_channels.find(track);
    int channel = ch != m_channels.end() ? ch->second : track;
    if (m_form == formRtp) {
        CMediaFrame out;
        if (m_plain.packFramed(track, frame, m_lengthPrefix, static_cast<uint8_t>(channel), out) != 0) return -1;
        out.copyAttributes(frame);
        markFramed(out);
        m_out.push_back(std::move(out));
        return 1;
    }
    auto packed = packerFor(track)->pack(frame, channel, track);
    if (!packed || packed->packets.empty()) return -1;
    const bool relay = m_type == parameterRelay;
    if (!relay) {
        for (const auto& p : packed->packets) {
            CMediaFrame one(p.size + 4);
            if (!one.valid() || !appendFramed(packed->bytes.data() + p.offset, p.size, channel, one)) return -1;
            one.copyAttributes(frame);
            markFramed(one);
            m_out.push_back(one);
        }
        return 1;
    }
    // Relay mode: every packet of the frame, framed, in one frame sized
    // once and written straight from the packer's bytes.
    size_t total = 0;
    for (const auto& p : packed->packets) total += p.size + framingSize();
    CMediaFrame out(total);
    if (!out.valid()) return -1;
    if (rtpForm() && !m_lengthPrefix && packed->prefilledChannel == channel &&
        total == packed->bytes.size()) {
        // The packer's bytes are already '$'-framed for this channel.
        if (!out.append(packed->bytes.data(), packed->bytes.size())) return -1;
    } else {
        for (const auto& p : packed->packets)
            if (!appendFramed(packed->bytes.data() + p.offset, p.size, channel, out)) return -1;
    }
    out.copyAttributes(frame);
    markFramed(out);
    m_out.push_back(out);
    return 1;
}

int CPrivateToForm::getPacket(int track, CMediaFrame& out)
{
    if (m_form == formRtp && m_type != parameterRelay) return m_plain.getPacket(track, out);
    if (m_out.empty()) return -1;
    out = std::move(m_out.front());
    m_out.pop_front();
    return 0;
}

CFormToPrivate::CFormToPrivate(int form) : m_form(form)
{
    // Made once: a function object built per packet costs as much as the
    // copy of a small packet.
    m_deliver = [this](CMediaFrame& f) {
        int index = m_putProgram ? (FrameType::isVideo(f.getType()) ? 0 : 1) : m_putTrack;
        f.setChannel(index);
        if (m_out.size() >= maxQueued) m_out.pop_front();
        m_out.push_back(std::move(f));
    };
}

CFormToPrivate::~CFormToPrivate() = default;

int CFormToPrivate::setParameter(const TransformatParameterEx* param)
{
    if (!param) return -1;
    m_sdp.reset();
    if (!param->text.empty()) {
        auto sdp = std::make_unique<CSdpParser>();
        if (sdp->attach(param->text.c_str()) >= 0) m_sdp = std::move(sdp);
    }
    m_receivers.clear();
    m_last = nullptr;
    m_lastTrack = -1;
    return 0;
}

int CFormToPrivate::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) return -1;
    int v = 0;
    if (!readIntOption(value, len, v)) return 0;
    if (std::strcmp(name, "DiscardFrameIfLostPack") == 0) {
        m_keepDamaged = v == 0;
        for (auto& [track, r] : m_receivers) r->setKeepDamaged(m_keepDamaged);
    }
    return 0;
}

CTrackReceiver* CFormToPrivate::receiverFor(int track)
{
    // One JT/T 1078 flow carries every medium of its logical channel.
    int key = m_form == formJtt1078 ? 0 : track;
    auto it = m_receivers.find(key);
    if (it != m_receivers.end()) return it->second.get();
    auto r = std::make_unique<CTrackReceiver>();
    if (r->setUp(m_form, key, m_sdp.get()) < 0) return nullptr;
    r->setKeepDamaged(m_keepDamaged);
    // Video is put together where its private frame is made: the payload
    // is copied once, from the packet into the frame handed out.
    if (r->payload() == CTrackReceiver::payloadCodec && isVideoCodec(r->codec()) && r->rtp())
        r->rtp()->depacketizer().setFrameStorage(CPrivateFrameBuilder::headerRoom, CPrivateFrameBuilder::trailerRoom);
    CTrackReceiver* p = r.get();
    m_receivers[key] = std::move(r);
    return p;
}

int CFormToPrivate::putPacket(int track, CMediaFrame& packet)
{
    if (track < 0 || !packet.valid() || packet.size() == 0) return -1;
    CTrackReceiver* r = m_last && m_lastTrack == track ? m_last : receiverFor(track);
    if (!r) return -1;
    m_last = r;
    m_lastTrack = track;
    m_putTrack = track;
    m_putProgram = r->payload() == CTrackReceiver::payloadPs || r->payload() == CTrackReceiver::payloadTs ||
                   r->payload() == CTrackReceiver::payloadJtt;
    // An interleaved packet may still carry its '$' header (an RTP packet
    // never starts with that byte: version 0).
    if (packet.size() >= 4 && packet.getBuffer()[0] == '$') {
        CMediaFrame bare(packet.size() - 4);
        if (!bare.valid()) return -1;
        bare.append(packet.getBuffer() + 4, packet.size() - 4);
        r->input(bare, arrivalUs(), m_deliver);
    } else {
        r->input(packet, arrivalUs(), m_deliver);
    }
    // Most packets complete no frame: saying so spares the caller a getPacket
    // that would find nothing.
    return m_out.empty() ? putNothing : putOutputPending;
}

int CFormToPrivate::getPacket(int, CMediaFrame& out)
{
    if (m_out.empty()) return -1;
    out = std::move(m_out.front());
    m_out.pop_front();
    return 0;
}

int CPassThrough::putPacket(int track, CMediaFrame& frame)
{
    if (!frame.valid()) return -1;
    CMediaFrame copy = frame;
    if (m_toStream) markFramed(copy);
    copy.setChannel(track);
    m_out.push_back(copy);
    return 1;
}

int CPassThrough::getPacket(int, CMediaFrame& out)
{
    if (m_out.empty()) return -1;
    out = std::move(m_out.front());
    m_out.pop_front();
    return 0;
}

} // namespace Corsa::Detail
