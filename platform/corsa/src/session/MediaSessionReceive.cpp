// The receive path: what the transport channel hands over is unpacked per
// track (RTP reordered and depacketized per the SDP, TS and PS demuxed,
// private frames reassembled) into private frames, passed through the
// receive converter when the track has one, and handed to the procedure
// attached for the track, one whole frame per call; RTCP becomes events.

#include "MediaSessionImpl.h"

#include "Corsa/OXFrame.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Random.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Session/TransportChannel.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "RtcpFeedback.h"
#include "Fundus/Time.h"

#include <algorithm>

namespace Corsa {

namespace {

// Reads the second byte as an RTCP packet type, 200 (sender report) to 204 (APP). In an RTP packet
// the same byte is the marker bit plus the payload type, so 96 or 224 is media, while payload
// types 72 to 76 with the marker set would read as RTCP. Packets shorter than two bytes are never
// RTCP.
bool isRtcpPacket(const CMediaFrame& p) { return p.size() >= 2 && p.getBuffer()[1] >= 200 && p.getBuffer()[1] <= 204; }

// The converter pair a received form goes through, when the track was given a
// receive procedure: {source, destination}, or {-1, -1} for none.
std::pair<int, int> converterPair(int form)
{
    // The three RTP-borne and mixed forms share one source form, so a converter procedure sees
    // formRtpPrivate for all of them. The FLV forms keep their own form as the source.
    switch (form) {
    case formPrivateInterleaved: return {formPrivateInterleaved, formPrivateFrame};
    case formRtpPrivate: case formRtpPrivatePayload: case formMediaMix: return {formRtpPrivate, formPrivateStamped};
    case formXPrivate: return {formXPrivate, formPrivateStamped};
    case formFlv: case formCflv: return {form, formPrivateFrame};
    default: return {-1, -1};
    }
}

} // namespace

// Builds the receiver and the converter in locals and assigns t.recv as the last step, so a -1
// return leaves the track's receive state as it was. Private forms can succeed without a
// converter; the FLV forms cannot.
int CMediaSession::Impl::setUpReceiver(Detail::TrackState& t, const std::string& sdpText,
                                       const TransformatCreateProc& proc, const TransformatParameterEx& param)
{
    auto r = std::make_unique<Detail::CTrackReceiver>();
    if (r->setUp(t.form, t.track, sdpText) < 0) return -1;
    auto rx = std::make_unique<Detail::TrackReceive>();
    auto [src, dst] = converterPair(t.form);
    // An empty procedure means no converter is asked for; received() then hands the receiver's
    // frames on unconverted.
    if (src >= 0 && !proc.empty()) {
        rx->converter = proc(src, dst);
        if (rx->converter) {
            rx->converter->setParameter(&param);
        } else if (t.form == formFlv || t.form == formCflv) {
            return -1; // nothing else can read these
        }
        // Private forms arrive whole: without a converter they go on as they came.
    } else if (t.form == formFlv || t.form == formCflv) {
        return -1;
    }
    r->setNack(t.nack);
    r->setKeepDamaged(t.keepDamaged);
    rx->receiver = std::move(r);
    // Our own identity in the RTCP we send for this track; sendNack() puts it in both the report
    // and the NACK.
    rx->localSsrc = random_uint32();
    t.recv = std::move(rx);
    return 0;
}

// Steps run in a fixed order: the application's callback, the track lookup, decryption, then the
// split into RTCP and media. Decryption needs the track for its keys, and everything after it
// works on plain bytes.
void CMediaSession::Impl::onChannelPacket(int ch, const CMediaFrame& packet)
{
    Detail::CGatePass pass(gate);
    if (!pass || ending || !packet.valid()) return;
    AppDataProc app;
    {
        // The procedure is fetched under the mutex but called after its release, so a slow
        // callback does not hold up other users of the session's state.
        std::lock_guard g(mutex);
        app = appDataLocked();
    }
    CMediaFrame frame(packet);
    int channel = ch;
    // A result of 1 lets the packet go on; with any other it stops here and is not counted.
    // bytesReceived therefore covers packets that passed the callback, at their size before
    // decryption, even when no track matches the channel.
    if (!app.empty() && app(channel, frame) != 1) return;
    bytesReceived += frame.size();
    std::shared_ptr<Detail::TrackState> track;
    {
        std::lock_guard g(mutex);
        for (auto& t : tracks)
            if (t->ch1 == channel || t->ch2 == channel) {
                // The shared pointer keeps the track alive after the mutex is released, while the
                // rest of the path works on it.
                track = t;
                break;
            }
    }
    if (!track) return;
    bool rtp = Detail::CTrackReceiver::carriesRtp(track->form);
    // With ch1 = 0 and ch2 = 1, whatever comes on channel 1 is RTCP. With both on one channel, the
    // type byte decides, and just for forms that carry RTP. It can be read before decryption
    // because SRTP and SRTCP leave that byte in clear.
    bool rtcp = (channel == track->ch2 && channel != track->ch1) || (rtp && isRtcpPacket(frame));
    if (auto srtp = srtpOf(*track)) {
        // Our own copy: the packet may be shared with an owner's callback.
        CMediaFrame plain(frame.size());
        if (!plain.valid()) return;
        plain.append(frame.getBuffer(), frame.size());
        // len goes in as the protected size and comes back as the plain one; setSize() below cuts
        // the frame to it, so the parsers do not see the trailer as payload.
        int len = static_cast<int>(plain.size());
        int r = rtcp ? srtp->unprotectRtcp(plain.getBuffer(), len) : srtp->unprotectRtp(plain.getBuffer(), len);
        if (r < 0) {
            // Forged, replayed or not ours; refused from the start, the keys are wrong.
            if (!track->srtpAccepted && ++track->srtpRefusedRun == Detail::TrackState::srtpRefusalReport) {
                CORSA_LOG(logError, "[%p], SRTP refused every packet of track %d: keys do not match the sender's\n",
                          static_cast<void*>(self), track->track);
                EventParameter p{};
                p.value = track->track;
                self->notifyOtherEvent(streamEventDecryptFailed, &p);
            }
            return;
        }
        track->srtpAccepted = true;
        plain.setSize(static_cast<size_t>(len));
        frame = plain;
    }
    if (rtcp) {
        receiveRtcp(*track, channel, frame);
        return;
    }
    if (track->recv) {
        // Per-track counts take media alone, after decryption, so they differ from the session's
        // bytesReceived, which also holds RTCP and SRTP overhead.
        track->recv->packetsReceived += 1;
        track->recv->bytesReceived += frame.size();
    }
    self->notifyOtherEvent(mediaEventDataReceived, nullptr);
    receiveMedia(*track, frame);
}

// Queues the packet, then tries to become the thread that drains the queue. If another thread is
// draining, the packet is left to it, which keeps one consumer per track and the packets in queue
// order.
void CMediaSession::Impl::receiveMedia(Detail::TrackState& t, const CMediaFrame& packet)
{
    if (!t.recv) return; // a send track: nothing comes back on it but RTCP
    {
        std::lock_guard g(t.recv->pendMutex);
        // A full queue drops the newest packet. The bound matters because the draining thread also
        // runs the frame callbacks, and a slow one lets packets pile up.
        if (t.recv->pending.size() >= Detail::TrackReceive::maxPending) return;
        t.recv->pending.push_back(packet);
    }
    drainReceive(t, false);
}

// Asks the receiver to give out what it still holds, in order with the packets queued before the
// call. A return of 0 means the mark was queued: if another thread is draining, the flush may
// happen after this returns. It gives -1 when the session is ending, the track is unknown or has
// no receiver, or the queue is full.
int CMediaSession::Impl::flushReceive(int track)
{
    Detail::CGatePass pass(gate);
    if (!pass || ending) return -1;
    std::shared_ptr<Detail::TrackState> t;
    {
        std::lock_guard g(mutex);
        for (auto& each : tracks)
            if (each->track == track) {
                t = each;
                break;
            }
    }
    if (!t || !t->recv) return -1;
    {
        // An empty frame in the queue is the mark: the holder flushes when it gets there.
        std::lock_guard g(t->recv->pendMutex);
        if (t->recv->pending.size() >= Detail::TrackReceive::maxPending) return -1;
        t->recv->pending.push_back(CMediaFrame());
    }
    drainReceive(*t, false);
    return 0;
}

// Two locks with separate jobs: recvMutex makes one thread the consumer and guards the receiver
// and converter, while pendMutex covers the queue and the pending replacements for short moments.
// Threads that fail to get recvMutex leave at once instead of waiting.
void CMediaSession::Impl::drainReceive(Detail::TrackState& t, bool poll)
{
    Detail::TrackReceive& rx = *t.recv;
    while (true) {
        std::unique_lock hold(rx.recvMutex, std::try_to_lock);
        if (!hold) return; // the holder takes our packets too
        while (true) {
            CMediaFrame packet;
            {
                std::lock_guard g(rx.pendMutex);
                // A replacement receiver goes in between two packets, when nothing is using the
                // old one. The old loss counts move into the bases first, so totals do not fall
                // back: 5 lost before the swap and 2 after give 7.
                if (rx.nextReceiver) {
                    rx.packetsLostBase += rx.receiver->packetsLost();
                    rx.framesLostBase += rx.receiver->framesLost();
                    rx.receiver = std::move(rx.nextReceiver);
                }
                // New parameters wait for the same point, so the converter gets them between
                // packets and from the thread that feeds it.
                if (rx.nextParam) {
                    if (rx.converter) rx.converter->setParameter(rx.nextParam.get());
                    rx.nextParam.reset();
                }
                if (rx.pending.empty()) break;
                // Taken out under pendMutex, which is released at the end of this block, before
                // the packet is processed. Other threads can go on queueing while frames are being
                // delivered.
                packet = rx.pending.front();
                rx.pending.pop_front();
            }
            // The invalid frame is flushReceive()'s mark. onChannelPacket() turns invalid packets
            // away on entry, so network input does not pass for one.
            if (!packet.valid())
                rx.receiver->flush([&](CMediaFrame& f) { received(t, f); });
            else
                rx.receiver->input(packet, Fundus::CTime::getCurrentMicroSecond(), [&](CMediaFrame& f) { received(t, f); });
        }
        // Polling comes after the queue is empty, so packets that already arrived are taken into
        // account first. It is done once per call, even if the outer loop goes round again.
        if (poll) rx.receiver->poll(Fundus::CTime::getCurrentMicroSecond(), [&](CMediaFrame& f) { received(t, f); });
        poll = false;
        // Both this and the NACK below read the receiver directly, so they must come before
        // recvMutex is released.
        updateReceiveCounters(t);
        if (t.nack) sendNack(t, rx.receiver->takeMissing());
        // The unlock has to precede the last look at the queue. In the other order, a thread could
        // queue a packet after the look, fail to get recvMutex and leave, and the packet would lie
        // there until the next one came.
        hold.unlock();
        // A packet left between our last look and the unlock is ours to feed.
        std::lock_guard g(rx.pendMutex);
        if (rx.pending.empty() && !rx.nextReceiver && !rx.nextParam) return;
    }
}

// Copies the receiver's figures into the track's fields, from which fillRecvStatistics() reads the
// loss counts without taking recvMutex. The caller must hold recvMutex.
void CMediaSession::Impl::updateReceiveCounters(Detail::TrackState& t)
{
    Detail::TrackReceive& rx = *t.recv;
    auto& r = *rx.receiver;
    uint64_t lost = rx.packetsLostBase + r.packetsLost(), framesLost = rx.framesLostBase + r.framesLost();
    // Compared before the new totals are stored, since the increase is what marks a loss. The time
    // is set while the field is zero, so it keeps the first loss of a period, not the latest.
    if ((lost > rx.packetsLost || framesLost > rx.framesLost) && rx.lossSinceUtcMs == 0)
        rx.lossSinceUtcMs = Fundus::CTime::getRealMilliSecond();
    rx.packetsLost = lost;
    rx.framesLost = framesLost;
    rx.jitter = r.jitter();
    rx.recvClock = r.clockRate();
    rx.senderSsrc = r.senderSsrc();
    rx.lastRecvSeq = r.lastSequence();
    rx.lastRecvTs = r.lastTimestamp();
}

// Passes one unpacked frame through the converter, which may give back none, one or several. Runs
// on the draining thread with recvMutex held, so the converter is not entered twice at once for a
// track.
void CMediaSession::Impl::received(Detail::TrackState& t, CMediaFrame& frame)
{
    Detail::TrackReceive& rx = *t.recv;
    if (!rx.converter) {
        deliver(t, frame);
        return;
    }
    if (rx.converter->putPacket(t.track, frame) < 0) return;
    // The bound keeps a converter that never reports itself empty from holding the track's receive
    // lock for good. Empty outputs are skipped but count towards it.
    for (int guard = 0; guard < 4096; ++guard) {
        CMediaFrame out;
        if (rx.converter->getPacket(t.track, out) != 0) break;
        if (out.valid() && out.size() > 0) deliver(t, out);
    }
}

// Tracks can deliver on different threads at once; exchange() lets one of them through to send the
// event. If the event mask lacks the bit, the flag stays clear, so a configuration set later can
// still bring the event.
void CMediaSession::Impl::notifyMediaOnce()
{
    if (mediaNotified) return;
    FrameEventConfig cfg;
    {
        std::lock_guard g(mutex);
        if (!frameEventConfig(cfg)) return;
    }
    if ((cfg.eventMask & frameEventMediaNotify) && !mediaNotified.exchange(true))
        self->notifyOtherEvent(mediaEventMediaNotify, nullptr);
}

// Counts and meters the frame, raises the first-frame events, then finds its destination. The
// events go out before the frame itself, so a listener knows the picture size or audio encoding by
// the time its procedure is called.
void CMediaSession::Impl::deliver(Detail::TrackState& t, CMediaFrame& frame)
{
    int type = frame.getType();
    bool video = FrameType::isVideo(type);
    t.recv->framesReceived += 1;
    framesReceived += 1;
    if (video || type == FrameType::audio) {
        uint32_t threshold = 0;
        {
            std::lock_guard g(mutex);
            FrameEventConfig cfg;
            // Without a frame event configuration the threshold stays 0, and the frame is metered
            // all the same.
            if (frameEventConfig(cfg)) threshold = video ? cfg.videoThreshold : cfg.audioThreshold;
        }
        t.meter.onFrame(Detail::CEngineClock::nowMs(), frame.getPts(), Fundus::CTime::getRealMilliSecond(), video,
                        frame.size(), threshold);
    }
    if (!t.recv->firstReceived) {
        // Video frames ahead of the first key frame leave the flag clear, so the event waits for a
        // key frame. They are still delivered below.
        if (video && FrameType::isKey(type)) {
            t.recv->firstReceived = true;
            // Layout: track, frame size, width, height, encode type, then two zeros. A 1920x1080
            // key frame of 50000 bytes on track 0 gives {0, 50000, 1920, 1080, type, 0, 0}. If the
            // frame header cannot be read, the middle three stay 0 and the event is still sent.
            // The array lives on the stack, so listeners must copy what they want to keep.
            uint32_t info[7] = {static_cast<uint32_t>(t.track), static_cast<uint32_t>(frame.size()), 0, 0, 0, 0, 0};
            PrivateFrameView view;
            if (readPrivateFrame(frame, view) == 0) {
                info[2] = view.width;
                info[3] = view.height;
                info[4] = static_cast<uint32_t>(view.encodeType);
            }
            EventParameter p;
            p.kind = eventKindFirstIFrame;
            p.data = info;
            p.length = sizeof info;
            self->notifyOtherEvent(mediaEventFirstIFrameReceived, &p);
        } else if (type == FrameType::audio) {
            t.recv->firstReceived = true;
            uint32_t enc = 0;
            PrivateFrameView view;
            if (readPrivateFrame(frame, view) == 0) enc = static_cast<uint32_t>(view.encodeType);
            EventParameter p;
            p.kind = eventKindAudioEncoding;
            p.value = firstAudioReceivedValue;
            p.data = &enc;
            p.length = sizeof enc;
            self->notifyOtherEvent(mediaEventFirstAudioReceived, &p);
        }
    }
    notifyMediaOnce();
    // Copied under the mutex and called without it: the procedure may run long, and detaching it
    // meanwhile does not pull it away from under the call.
    MediaFrameProc proc;
    {
        std::lock_guard g(mutex);
        const MediaFrameProc* found = attachedFor(t.track);
        // FLV receive tracks (a pull or a publication) attach once, with
        // index 0: the other tracks' frames go there with their own index.
        // So does a server's back channel (its talk tracks are 6 and 7).
        if (!found && (t.form == formFlv || kind == MediaCreateInfoRequest::kindSendBackChannel))
            found = attachedFor(0);
        if (found) proc = *found;
    }
    // With no procedure attached, the frame can still go to the live source of a back channel; for
    // other kinds of session it ends here, already counted as received.
    if (proc.empty()) {
        toSourceSink(t.track, frame);
        return;
    }
    proc(t.track, frame);
}

// Hands a back channel's frame to the live source. False means another kind of session, no source,
// or a source that did not take the frame; deliver() does not act on the result.
bool CMediaSession::Impl::toSourceSink(int track, CMediaFrame& frame)
{
    ILiveStreamSource* source;
    {
        std::lock_guard g(mutex);
        if (kind != MediaCreateInfoRequest::kindSendBackChannel) return false;
        source = live;
    }
    return source && source->putFrame(track, frame, nullptr);
}

// Limits how often peers can make the source produce key frames. Zero in lastKeyRequestMs means
// none was asked for yet, so the first request passes at once.
void CMediaSession::Impl::keyFrameRequested()
{
    uint64_t now = Detail::CEngineClock::nowMs();
    uint64_t last = lastKeyRequestMs.load();
    if (last != 0 && now - last < keyRequestGapMs) return;
    // Two threads may read the same last time and both pass the gap test; the exchange succeeds
    // for one, and the other drops its request.
    if (!lastKeyRequestMs.compare_exchange_strong(last, now)) return;
    ILiveStreamSource* source;
    {
        std::lock_guard g(mutex);
        source = live;
    }
    if (source) source->setIFrame();
}

// Either option alone is enough here, while receiveRtcp() looks at mediaConfigNackReceive by
// itself before honouring key frame requests.
bool CMediaSession::Impl::nackEnabled() const
{
    return optionByte(mediaConfigNackSender) || optionByte(mediaConfigNackReceive);
}

// Asks the sender again for the given sequence numbers. A sender SSRC of 0 is taken as not known
// yet, leaving no stream to name in the request. Reads the receiver, so recvMutex must be held, as
// drainReceive() does.
void CMediaSession::Impl::sendNack(Detail::TrackState& t, const std::vector<uint16_t>& missing)
{
    uint32_t media = t.recv->receiver->senderSsrc();
    if (missing.empty() || media == 0) return;
    CTransportChannel* channel;
    {
        std::lock_guard g(mutex);
        channel = transport;
    }
    if (!channel) return;
    std::vector<uint8_t> rtcp;
    // A compound packet starts with a report.
    appendRtcpReceiverReport(rtcp, t.recv->localSsrc);
    Detail::appendRtcpGenericNack(rtcp, t.recv->localSsrc, media, missing);
    sendRtcpPacket(t, channel, rtcp);
}

// Answers a peer's NACK from the packer's history; numbers no longer found there are passed over.
// Packets go out bare on an independent transport channel, and behind a four-byte interleaved
// header on the others.
void CMediaSession::Impl::retransmit(Detail::TrackState& t, const std::vector<uint16_t>& sequences)
{
    CTransportChannel* channel;
    {
        std::lock_guard g(mutex);
        channel = transport;
    }
    t.packer->enableHistory(); // asked once: later requests can be served
    if (!channel) return;
    // A protected packet is resent as it was first sent, from the same
    // history: the receiver never got it, so its replay window takes it.
    auto srtp = srtpOf(t);
    auto* udp = dynamic_cast<CTransportChannelIndepent*>(channel);
    // Each packet once per request: what one request can ask back is then
    // bounded by the history.
    std::vector<uint16_t> wanted(sequences);
    // unique() drops neighbours only, hence the sort: {7, 5, 7} becomes {5, 7}. The order is plain
    // numeric, so around a wrap 0 goes out before 65535, which the sequence numbers let the
    // receiver put right.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (uint16_t seq : wanted) {
        Detail::PackedFrame::Packet p{};
        auto frame = t.packer->findPacket(seq, p);
        if (!frame) continue;
        if (srtp) {
            SendUnit u;
            // Room for the interleaved header, the packet and the longest SRTP trailer. The
            // pointer h is taken after the resize and is used by the segment below, so ownBytes
            // must not grow again.
            u.ownBytes.resize(4 + p.size + CSrtpSession::kMaxTrailer);
            uint8_t* h = u.ownBytes.data();
            int len = -1;
            {
                CSrtpSession::RtpRun run(*srtp);
                // The packet's index within its frame, in 16-bit arithmetic so that a wrap does no
                // harm: firstSequence 65534 and seq 1 give 3. The protected packet is written at h
                // + 4, leaving the header bytes free.
                len = protectPacket(t, run, *frame, static_cast<uint16_t>(seq - frame->firstSequence), h + 4);
            }
            if (len < 0) continue;
            if (udp) {
                udp->sendPacket(t.ch1, h + 4, static_cast<uint32_t>(len));
                continue;
            }
            // RTSP interleaved framing: '$', the channel, then the length, high byte first and
            // without these four bytes. A length of 1400 is written as 5 and 120.
            h[0] = '$';
            h[1] = static_cast<uint8_t>(t.ch1);
            h[2] = static_cast<uint8_t>(len >> 8);
            h[3] = static_cast<uint8_t>(len);
            u.frameStart = false;
            u.segments.push_back({h, static_cast<size_t>(len) + 4});
            channel->sendUnit(std::move(u));
            continue;
        }
        if (udp) {
            udp->sendPacket(t.ch1, frame->bytes.data() + p.offset, p.size);
            continue;
        }
        SendUnit u;
        u.head[0] = '$';
        u.head[1] = static_cast<uint8_t>(t.ch1);
        u.head[2] = static_cast<uint8_t>(p.size >> 8);
        u.head[3] = static_cast<uint8_t>(p.size);
        u.headLen = 4;
        u.frameStart = false; // never a point to resume at, never dropped alone
        u.segments.push_back({frame->bytes.data() + p.offset, p.size});
        // The segment points into the frame's own bytes instead of a copy; this reference keeps
        // them alive until the channel is done with the unit, even if the history lets go of the
        // frame.
        u.keep = frame;
        channel->sendUnit(std::move(u));
    }
}

// Sums the figures of the tracks that receive. The list of shared pointers is copied first, so the
// session's mutex is not held while the meters are read.
void CMediaSession::Impl::fillRecvStatistics(RecvJitterStat& out)
{
    std::vector<std::shared_ptr<Detail::TrackState>> list;
    {
        std::lock_guard g(mutex);
        list = tracks;
    }
    out = RecvJitterStat();
    out.jitterThresholds = Detail::CFrameMeter::videoThresholds();
    out.audioJitterThresholds = Detail::CFrameMeter::audioThresholds();
    // Sized to the thresholds before adding, because add() stops at the shorter of its two lists
    // and would add nothing to an empty one.
    out.jitterCounts.assign(out.jitterThresholds.size(), 0);
    out.audioJitterCounts.assign(out.audioJitterThresholds.size(), 0);
    auto add = [](std::vector<uint16_t>& to, const std::vector<uint16_t>& from) {
        // Added in 32 bits and capped, so a full bucket stays full instead of wrapping: 65000 +
        // 1000 gives 65535, not 464.
        for (size_t i = 0; i < to.size() && i < from.size(); ++i)
            to[i] = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, uint32_t(to[i]) + from[i]));
    };
    for (auto& t : list) {
        if (!t->recv) continue;
        const Detail::TrackReceive& rx = *t->recv;
        out.lostCount += static_cast<uint32_t>(rx.packetsLost.load());
        out.lostFrames += static_cast<uint32_t>(rx.framesLost.load());
        out.packetsReceived += rx.packetsReceived.load();
        out.bytesReceived += rx.bytesReceived.load();
        Detail::CFrameMeter::Totals m = t->meter.totals();
        out.videoFrames += m.videoFrames;
        out.audioFrames += m.audioFrames;
        // Intervals and lateness take the worst track, as a sum over tracks would describe none of
        // them.
        out.maxInterval = std::max(out.maxInterval, m.maxIntervalMs);
        out.maxVideoLateness = std::max(out.maxVideoLateness, m.maxVideoLateness);
        out.maxAudioLateness = std::max(out.maxAudioLateness, m.maxAudioLateness);
        add(out.jitterCounts, m.videoCounts);
        add(out.audioJitterCounts, m.audioCounts);
    }
}

// Turns one compound packet into events and feedback. The peer-alive and raw-packet events go out
// even if parsing fails, since the packet did arrive; the steps after them need a parsed packet.
void CMediaSession::Impl::receiveRtcp(Detail::TrackState& t, int ch, const CMediaFrame& packet)
{
    std::vector<RtcpPacket> parsed;
    bool ok = parseRtcpCompound(std::span<const uint8_t>(packet.getBuffer(), packet.size()), parsed);
    if (ok && t.recv) {
        // Sender reports give our receiver reports their LSR / DLSR.
        // Taken only when free: a missed one costs one report's round-trip figure.
        uint64_t now = Fundus::CTime::getCurrentMicroSecond();
        std::unique_lock hold(t.recv->recvMutex, std::try_to_lock);
        // The receiver may be swapped by the draining thread, so it is touched only with the lock
        // in hand; TS, PS and other receivers without RTP have no report statistics to feed.
        if (hold && t.recv->receiver->isRtp())
            for (const auto& r : parsed)
                if (r.type == rtcpSR) t.recv->receiver->rtp()->stats().onSenderReport(r.sender.ntp, now);
    }
    EventParameter p;
    p.kind = eventKindRtcpPacket;
    p.value = ch;
    // Points into the packet itself, so listeners must copy the bytes if they need them after the
    // event returns.
    p.data = packet.getBuffer();
    p.length = static_cast<int32_t>(packet.size());
    self->notifyOtherEvent(mediaEventPeerAlive, nullptr);
    self->notifyOtherEvent(mediaEventRtcpPacket, &p);
    if (!ok) return;
    // Retransmission and key frame requests concern tracks we send; on a receiving track such
    // feedback reaches the application through the raw-packet event alone.
    if (t.packer && t.direction == MediaConfigInfoRequest::directionSend) {
        auto wanted = Detail::readRtcpGenericNacks(std::span<const uint8_t>(packet.getBuffer(), packet.size()),
                                                   sendSsrc(t));
        if (!wanted.empty()) retransmit(t, wanted);
        if (optionByte(mediaConfigNackReceive) &&
            Detail::hasRtcpKeyFrameRequest(std::span<const uint8_t>(packet.getBuffer(), packet.size())))
            keyFrameRequested();
    }
    // Stops at the first BYE, so a compound packet holding several still gives one event. It comes
    // last, after the packet's other contents have been handled.
    for (const auto& r : parsed)
        if (r.type == rtcpBYE) {
            self->notifyOtherEvent(mediaEventRtcpBye, nullptr);
            break;
        }
}

} // namespace Corsa
