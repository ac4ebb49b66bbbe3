// The receive path: packets from the transport channel are reordered and
// unpacked per the SDP's codecs into private frames, one whole frame per
// call of the procedure attached for the track; RTCP becomes events.

#include "MediaSessionImpl.h"

#include "Corsa/OXFrame.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Fundus/Time.h"

#include <strings.h>

namespace Corsa {

namespace {

constexpr size_t reorderWindow = 64;
constexpr uint64_t reorderDelayUs = 200000;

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

bool isRtcpPacket(const CMediaFrame& p) { return p.size() >= 2 && p.getBuffer()[1] >= 200 && p.getBuffer()[1] <= 204; }

} // namespace

int CMediaSession::Impl::setUpReceiver(Detail::TrackState& t, const std::string& sdpText)
{
    if (t.form == formPrivateFrame || t.form == formPrivateInterleaved) return 0; // they arrive whole
    if (t.form == formRtpPrivate) {
        // Private frames cut into RTP payloads: joined up to the marker.
        t.clockRate = 90000;
        t.receiver = std::make_unique<CRtpReceiver>(std::make_unique<CRtpFragmentDepacketizer>(), 90000, reorderWindow);
        t.receiver->setReorderDelayUs(reorderDelayUs);
        return 0;
    }
    if (t.form != formRtp) return -1;
    CSdpParser sdp;
    if (sdpText.empty() || sdp.attach(sdpText.c_str()) < 0) return -1;
    int media = -1;
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i)) == t.track) media = i;
    if (media < 0 && t.track < sdp.getMediaTotal()) media = t.track;
    if (media < 0) return -1;
    t.codec = codecOfPayload(sdp.getPayloadName(media));
    if (t.codec == EsCodec::none) return -1;
    uint32_t clock = 90000;
    auto dep = createRtpDepacketizer(sdp, media, &clock);
    if (!dep) return -1;
    t.clockRate = clock ? clock : 90000;
    t.receiver = std::make_unique<CRtpReceiver>(std::move(dep), t.clockRate, reorderWindow);
    t.receiver->setReorderDelayUs(reorderDelayUs);
    t.receiver->setPayloadType(sdp.getPayloadType(media));
    return 0;
}

void CMediaSession::Impl::onChannelPacket(int ch, const CMediaFrame& packet)
{
    Detail::CGatePass pass(gate);
    if (!pass || ending || !packet.valid()) return;
    AppDataProc app;
    {
        std::lock_guard<std::mutex> g(mutex);
        app = appData;
    }
    CMediaFrame frame(packet);
    int channel = ch;
    if (!app.empty() && app(channel, frame) != 1) return;
    bytesReceived += frame.size();
    std::shared_ptr<Detail::TrackState> track;
    {
        std::lock_guard<std::mutex> g(mutex);
        for (auto& t : tracks)
            if (t->ch1 == channel || t->ch2 == channel) {
                track = t;
                break;
            }
    }
    if (!track) return;
    bool rtp = track->form == formRtp || track->form == formRtpPrivate;
    bool rtcp = (channel == track->ch2 && channel != track->ch1) || (rtp && isRtcpPacket(frame));
    if (auto srtp = srtpOf(*track)) {
        // Our own copy: the packet may be shared with an owner's callback.
        CMediaFrame plain(frame.size());
        if (!plain.valid()) return;
        plain.append(frame.getBuffer(), frame.size());
        int len = static_cast<int>(plain.size());
        int r = rtcp ? srtp->unprotectRtcp(plain.getBuffer(), len) : srtp->unprotectRtp(plain.getBuffer(), len);
        if (r < 0) return; // forged, replayed or not ours
        plain.setSize(static_cast<size_t>(len));
        frame = plain;
    }
    if (rtcp) {
        receiveRtcp(*track, channel, frame);
        return;
    }
    track->packetsReceived += 1;
    track->bytesReceived += frame.size();
    self->notifyOtherEvent(mediaEventDataReceived, nullptr);
    if (track->form == formRtp || track->form == formRtpPrivate) {
        receiveRtp(*track, frame);
    } else {
        // Private frames come whole.
        deliver(*track, frame);
    }
}

void CMediaSession::Impl::receiveRtp(Detail::TrackState& t, const CMediaFrame& packet)
{
    if (!t.receiver) return;
    uint64_t now = Fundus::CTime::getCurrentMicroSecond();
    auto sink = [&](const RtpFrame& rf) {
        if (rf.damaged) return; // kept only when asked for, and then not frames a host can use
        if (!t.haveFirstTs) {
            t.haveFirstTs = true;
            t.firstTs = rf.timestamp;
            t.lastRecvTs = rf.timestamp;
        }
        // Running 90 kHz time from the track's first time stamp (wraps kept).
        if (rf.timestamp < t.lastRecvTs && t.lastRecvTs - rf.timestamp > 0x80000000u) t.tsBase += 1ull << 32;
        t.lastRecvTs = rf.timestamp;
        uint64_t ticks = t.tsBase + rf.timestamp - t.firstTs;
        if (t.form == formRtpPrivate) {
            // A whole private frame: checked, then handed on as it came.
            if (COXFrame::CheckFrameHeadFlag(rf.data.data(), static_cast<uint32_t>(rf.data.size()), true) != 0) return;
            CMediaFrame out(rf.data.size());
            if (!out.valid()) return;
            out.append(rf.data.data(), rf.data.size());
            out.setType(COXFrame::MediaFrameType(rf.data[OXLayout::offType], rf.data[OXLayout::offSubType], 0));
            out.setPts(ticks / 90);
            deliver(t, out);
            return;
        }
        EsFrame es;
        es.codec = t.codec;
        es.key = rf.key || !isVideoCodec(t.codec);
        es.pts = static_cast<int64_t>(ticks * 90000 / t.clockRate);
        es.data = rf.data;
        CMediaFrame out = t.builder.build(es);
        if (!out.valid()) return;
        deliver(t, out);
    };
    t.receiver->input(std::span<const uint8_t>(packet.getBuffer(), packet.size()), now, sink);
}

void CMediaSession::Impl::deliver(Detail::TrackState& t, CMediaFrame& frame)
{
    if (!t.firstReceived) {
        bool video = FrameType::isVideo(frame.getType());
        if (video && FrameType::isKey(frame.getType())) {
            t.firstReceived = true;
            uint32_t info[7] = {static_cast<uint32_t>(t.track), static_cast<uint32_t>(frame.size()), 0, 0, 0, 0, 0};
            EventParameter p;
            p.kind = eventKindFirstIFrame;
            p.data = info;
            p.length = sizeof info;
            self->notifyOtherEvent(mediaEventFirstIFrameReceived, &p);
        } else if (frame.getType() == FrameType::audio) {
            t.firstReceived = true;
            uint32_t enc = 0;
            PrivateFrameView view;
            if (readPrivateFrame(frame, view) == 0) enc = static_cast<uint32_t>(view.encodeType);
            EventParameter p;
            p.kind = eventKindAudioEncoding;
            p.value = 6;
            p.data = &enc;
            p.length = sizeof enc;
            self->notifyOtherEvent(mediaEventFirstAudioReceived, &p);
        }
    }
    MediaFrameProc proc;
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = attached.find(t.track);
        if (it == attached.end()) return;
        proc = it->second;
    }
    proc(t.track, frame);
}

void CMediaSession::Impl::receiveRtcp(Detail::TrackState&, int ch, const CMediaFrame& packet)
{
    std::vector<RtcpPacket> parsed;
    bool ok = parseRtcpCompound(std::span<const uint8_t>(packet.getBuffer(), packet.size()), parsed);
    EventParameter p;
    p.kind = eventKindRtcpPacket;
    p.value = ch;
    p.data = packet.getBuffer();
    p.length = static_cast<int32_t>(packet.size());
    self->notifyOtherEvent(mediaEventPeerAlive, nullptr);
    self->notifyOtherEvent(mediaEventRtcpPacket, &p);
    if (!ok) return;
    for (const auto& r : parsed)
        if (r.type == 203) {
            self->notifyOtherEvent(mediaEventRtcpBye, nullptr);
            break;
        }
}

} // namespace Corsa
