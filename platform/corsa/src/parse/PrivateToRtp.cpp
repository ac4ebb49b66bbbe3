/*
 * Turns private frames into RTP packets by two routes that share each track's packetizer. One
 * queues separate packets to be fetched one by one; the other writes all of a frame's packets,
 * framed, into a single output frame and bypasses the queue. Both read the frame first, then get a
 * packetizer fitting its codec, then scale the frame's time to that packetizer's clock. The
 * description should be set before frames flow, since setting it drops every track's packetizer
 * and waiting packets.
 */
#include "PrivateToRtp.h"

#include "FramedPacketArea.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Corsa/Ts/TsTypes.h"

#include <cstring>
#include <utility>

namespace Corsa::Detail {

int CPrivateToRtp::setParameter(const TransformatParameterEx* param)
{
    if (!param) return -1;
    CSdpParser sdp;
    if (sdp.attach(param->text.c_str()) < 0) return -1;
    // Cleared only once the new text has parsed, so a refused description leaves the old one and
    // the running tracks in force.
    m_sdp.clear();
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        int track = CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
        // A URL without a track id falls back to the medium's position in the description.
        if (track < 0) track = i;
        TrackSdp t;
        t.payloadType = sdp.getPayloadType(i);
        t.clockRate = sdp.getSampleRate(i);
        m_sdp[track] = t;
    }
    // A new description starts the packetizers anew.
    m_tracks.clear();
    return 0;
}

int CPrivateToRtp::setTrack2Channel(int track, uint8_t channel)
{
    m_channels[track] = channel;
    return 0;
}

int CPrivateToRtp::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) return -1;
    if (std::strcmp(name, "PKTSIZE") == 0 && len == static_cast<int>(sizeof(int))) {
        int size;
        std::memcpy(&size, value, sizeof size);
        if (size < static_cast<int>(CRtpPacketizer::minPacketSize) ||
            size > static_cast<int>(CRtpPacketizer::maxPacketLimit))
            return -1;
        m_maxPacket = static_cast<size_t>(size);
        // Running packetizers take the size at once; those made later get it from m_maxPacket.
        for (auto& [track, t] : m_tracks)
            if (t.packetizer) t.packetizer->setMaxPacketSize(m_maxPacket);
        return 0;
    }
    return -1;
}

bool CPrivateToRtp::preparePacketizer(int track, Track& t, int codec, const CMediaFrame& frame)
{
    if (t.packetizer && t.codec == codec) return true;
    auto found = m_sdp.find(track);
    int pt = found != m_sdp.end() ? found->second.payloadType : -1;
    // RTP has 7 bits for the payload type: with H.264 a described 100 is used, while 200 or a
    // track not described (-1) gives 96.
    auto payload = [&](int fallback) { return static_cast<uint8_t>(pt >= 0 && pt < 128 ? pt : fallback); };
    std::unique_ptr<CRtpPacketizer> p;
    switch (static_cast<EsCodec>(codec)) {
    case EsCodec::h264: p = std::make_unique<CRtpH264Packetizer>(payload(96)); break;
    case EsCodec::h265: p = std::make_unique<CRtpH265Packetizer>(payload(98)); break;
    case EsCodec::aac: {
        PrivateFrameView view;
        uint32_t rate = 0;
        // AAC takes its clock from the frame's own ADTS header, not from the SDP. Without a
        // readable rate the track stays as it was, and the next frame tries again.
        if (readPrivateFrame(frame, view) != 0 || adtsFrameLength(view.es.data, &rate) == 0 || rate == 0)
            return false;
        p = std::make_unique<CRtpAacPacketizer>(payload(97), rate);
        break;
    }
    case EsCodec::g711u: p = std::make_unique<CRtpAudioPacketizer>(payload(0), 8000, 8); break;
    case EsCodec::g711a: p = std::make_unique<CRtpAudioPacketizer>(payload(8), 8000, 8); break;
    default: return false;
    }
    if (p->setMaxPacketSize(m_maxPacket) < 0) p->setMaxPacketSize(1456);
    // On a codec change the new packetizer carries on the SSRC and sequence numbers, so a receiver
    // sees one unbroken stream.
    if (t.packetizer) {
        p->setSsrc(t.packetizer->getSsrc());
        p->setSequence(t.packetizer->getSequence());
    }
    t.packetizer = std::move(p);
    t.codec = codec;
    return true;
}

int CPrivateToRtp::putPacket(int track, CMediaFrame& frame)
{
    if (track < 0 || !frame.valid()) return -1;
    PrivateFrameView view;
    int r = readPrivateFrame(frame, view, false);
    if (r != 0) return r > 0 ? 0 : -1; // frames without media give nothing
    Track& t = m_tracks[track];
    if (!preparePacketizer(track, t, static_cast<int>(view.es.codec), frame)) return -1;
    uint32_t timestamp = t.packetizer->timestampFromMs(static_cast<int64_t>(frame.getPts()));
    // Packets of earlier frames may still wait here, so only growth of the queue shows that this
    // frame gave some.
    size_t before = t.packets.size();
    int result = t.packetizer->packetize(view.es.data, timestamp, [&](std::span<const uint8_t> packet) {
        CMediaFrame out(packet.size());
        if (!out.valid()) return;
        out.append(packet.data(), packet.size());
        out.setType(frame.getType());
        t.packets.push_back(out);
    });
    if (result < 0) return -1;
    return t.packets.size() > before ? 1 : 0;
}

int CPrivateToRtp::packFramed(int track, const CMediaFrame& frame, bool lengthPrefix, uint8_t channel, CMediaFrame& out)
{
    if (track < 0 || !frame.valid()) return -1;
    PrivateFrameView view;
    int r = readPrivateFrame(frame, view, false);
    // A frame without media answers 1 here but 0 in putPacket, where 1 means packets were queued.
    if (r != 0) return r > 0 ? 1 : -1;
    Track& t = m_tracks[track];
    if (!preparePacketizer(track, t, static_cast<int>(view.es.codec), frame)) return -1;
    uint32_t timestamp = t.packetizer->timestampFromMs(static_cast<int64_t>(frame.getPts()));
    // The previous output's storage serves again if it holds between one and two times the bytes
    // needed: for 10,000 bytes, a capacity of 10,000 to 20,000.
    CFramedPacketArea area(view.es.data.size(), t.packetizer->getMaxPacketSize(), lengthPrefix, channel,
                           &t.lastFramed);
    if (t.packetizer->packetizeInto(view.es.data, timestamp, area) < 0 || !area.frame().valid() ||
        area.frame().size() == 0)
        return -1;
    out = std::move(area.frame());
    // Set anew for each frame, because the area may have taken or reset the storage it was
    // offered.
    t.lastFramed = out;
    return 0;
}

int CPrivateToRtp::getPacket(int track, CMediaFrame& out)
{
    // Looked up with find, so that asking for an unknown track adds no entry; it answers -1, as an
    // empty queue does.
    auto it = m_tracks.find(track);
    if (it == m_tracks.end() || it->second.packets.empty()) return -1;
    out = it->second.packets.front();
    it->second.packets.pop_front();
    return 0;
}

} // namespace Corsa::Detail
