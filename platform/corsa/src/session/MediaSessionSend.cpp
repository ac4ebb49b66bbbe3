// The frame path of a sending media session: source events to the
// observer, source frames packed (once per form, shared) and handed to the
// transport channel.

#include "MediaSessionImpl.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "Corsa/Session/HandOutHoldings.h"
#include "Corsa/Session/TransportChannel.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Fundus/Time.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace Corsa {

namespace {

// A frame the channel refused (its queue is over the limit for this peer).
void noteDrop(Detail::TrackState& t)
{
    t.framesDropped += 1;
    uint64_t none = 0;
    t.dropSinceUtcMs.compare_exchange_strong(none, Fundus::CTime::getRealMilliSecond());
}

// A viewer's protected copies of a frame sent as datagrams live only until
// the kernel has copied them: one buffer per sending thread, grown to the
// largest frame and never cleared, spares every viewer's every frame an
// allocation and a zero-fill. A send that comes back into the frame path on
// the same thread takes a buffer of its own.
struct ProtectScratch {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    std::vector<Tessel::CSockDgram::Datagram> datagrams;
    bool busy = false;

    uint8_t* reserve(size_t n)
    {
        if (n > capacity) {
            bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
            capacity = n;
        }
        return bytes.get();
    }
};

thread_local ProtectScratch t_protectScratch;

} // namespace

int CMediaSession::Impl::onSourceEvent(int type, const TransformatParameter* param)
{
    Detail::CGatePass pass(gate);
    if (!pass || ending) return -1;
    TransformatParameterEx ex = param ? TransformatParameterEx(*param) : TransformatParameterEx();
    if (type == streamEventFilePlayComplete) flushConverters();
    bool sdp = type == streamEventInitSdpSuccess || type == streamEventSourceReady;
    if (sdp) {
        std::shared_ptr<const std::string> text = shareSdpText(ex.text);
        std::lock_guard g(mutex);
        lastSdp = std::move(text);
    }
    int r = self->notifySdpEvent(type, &ex);
    if (type == streamEventContentChange) self->notifyOtherEvent(mediaEventContentChange, nullptr);
    if (sdp) {
        {
            std::lock_guard g(mutex);
            sdpSeen = true;
        }
        startSourceIfReady();
    }
    return r;
}

const CMediaSession::Impl::SendRoute* CMediaSession::Impl::SendRoutes::find(int mediaIndex) const
{
    // In order, so that a frame's route never reads the line of a route after it.
    for (const auto& r : first) {
        if (!r.state) return nullptr;
        if (r.track == mediaIndex || r.program) return &r;
    }
    if (more)
        for (const auto& r : *more)
            if (r.track == mediaIndex || r.program) return &r;
    return nullptr;
}

void CMediaSession::Impl::SendRoutes::add(SendRoute r)
{
    for (auto& slot : first)
        if (!slot.state) {
            slot = std::move(r);
            return;
        }
    if (!more) more = std::make_unique<std::vector<SendRoute>>();
    more->push_back(std::move(r));
}

void CMediaSession::Impl::SendRoutes::clear()
{
    for (auto& slot : first) slot = SendRoute();
    more.reset();
}

std::shared_ptr<Detail::TrackState> CMediaSession::Impl::sendTrackLocked(int mediaIndex) const
{
    const SendRoute* r = sendRoutes.find(mediaIndex);
    return r ? r->state : nullptr;
}

void CMediaSession::Impl::rebuildSendRoutesLocked()
{
    sendRoutes.clear();
    for (auto& t : tracks)
        if (t->direction == MediaConfigInfoRequest::directionSend)
            sendRoutes.add({t->track, Detail::CFramePacker::isProgramForm(t->form), t});
}

std::shared_ptr<Detail::TrackState> CMediaSession::Impl::sendTrack(int mediaIndex)
{
    std::lock_guard g(mutex);
    return sendTrackLocked(mediaIndex);
}

void CMediaSession::Impl::noteOption(int id)
{
    switch (id) {
    case mediaConfigFrameEvents: haveEventOption = frameEventConfig(eventOption); break;
    case mediaConfigGopCache: gopCacheOption = optionByte(mediaConfigGopCache); break;
    case mediaConfigSrtp: srtpOption = optionByte(mediaConfigSrtp); break;
    default: break;
    }
}

void CMediaSession::Impl::takeSendContext(int mediaIndex, SendContext& out)
{
    std::lock_guard g(mutex);
    out.app = appDataLocked();
    out.proc = streamProcLocked();
    out.channel = transport;
    out.stream = streamChannel;
    out.adapter = adapter;
    out.haveEvents = haveEventOption;
    if (haveEventOption) out.events = eventOption;
    out.gopCache = gopCacheOption;
    if (gopCacheOption || !startSettled.load(std::memory_order_relaxed)) out.group = group.get();
    out.srtp = srtpOption;
    out.trackFor = mediaIndex;
    out.track = sendTrackLocked(mediaIndex);
    out.prefetch();
}

void CMediaSession::Impl::prefetchFramePath() const
{
    // A live source sends one frame to many sessions in turn, and what the
    // kernel copies in between leaves little of the last session's state in
    // the cache: asking for every line the frame path reads at once lets the
    // misses overlap instead of waiting for each in turn (and behind each lock).
    for (const void* line : framePathLines()) __builtin_prefetch(line);
}

void CMediaSession::Impl::warmLinesOf(const Detail::TrackState& t, const CTransportChannel* channel,
                                      const CTransportChannelInterleave* stream, const IMediaAdapter* ad,
                                      Detail::WarmLines& out) const
{
    // What prefetchFramePath and SendContext::prefetch ask for (the gate,
    // taken first, is in the session's first line).
    size_t n = 0;
    auto add = [&](const void* line) {
        if (line && n < Detail::WarmLines::count) out.at[n++] = line;
    };
    for (const void* line : framePathLines()) add(line);
    for (const void* line : t.frameLines()) add(line);
    add(t.sessionConverter.get());
    // Asked of the channel rather than found by a cast to its type: the
    // cast cost more than a viewer's other look-ups together. A stream
    // channel is asked directly, and its table's line is not needed.
    const void* lines[12];
    size_t k = 0;
    if (stream) {
        k = stream->CTransportChannelInterleave::sendLines(lines, std::size(lines));
    } else if (channel) {
        add(channel);
        k = channel->sendLines(lines, std::size(lines));
    }
    for (size_t i = 0; i < k; ++i) add(lines[i]);
    add(ad);
}

void CMediaSession::Impl::SendContext::prefetch() const
{
    if (const auto* t = track.get()) {
        for (const void* line : t->frameLines()) __builtin_prefetch(line);
        if (t->sessionConverter) __builtin_prefetch(t->sessionConverter.get());
    }
    if (stream) {
        const char* send = static_cast<const char*>(stream->sendLinesAt());
        for (size_t k = 0; k < CTransportChannelInterleave::ownSendLines; ++k) __builtin_prefetch(send + 64 * k);
    } else if (channel) {
        __builtin_prefetch(channel);
    }
    if (adapter) __builtin_prefetch(adapter.get());
}

int CMediaSession::Impl::onSourceFrame(int mediaIndex, CMediaFrame& frame)
{
    prefetchFramePath();
    Detail::CGatePass pass(gate);
    if (!pass || ending || !frame.valid()) return -1;
    if (const uint8_t* skip = walkSkip.load(std::memory_order_relaxed)) {
        // The walk refused this frame for the session a moment ago (and noted it).
        walkSkip.store(nullptr, std::memory_order_relaxed);
        if (skip == frame.getBuffer()) return 0;
    }
    if (holding) {
        if (!releasing.exchange(false)) {
            holdFrame(mediaIndex, frame);
            return 0;
        }
        releaseHeld();
    }
    SendContext ctx;
    takeSendContext(mediaIndex, ctx);
    // Until this session has started, its frames are offered to the group
    // too: the key frame a DESCRIBE learnt the SDP from comes before SETUP
    // turns the cache on, and it is the one the first PLAY starts with.
    const bool settled = startSettled.load(std::memory_order_acquire);
    if (ctx.group && (ctx.gopCache || !settled)) {
        const uint64_t serial = ctx.group->remember(mediaIndex, frame);
        if (!settled) return startHandOver(mediaIndex, frame, serial, ctx);
        // Another viewer's share, on another thread, may have put this frame
        // into the held GOP before this session's start sent that GOP: then it
        // has gone out already, and a second copy would repeat its packets.
        if (serial != 0 && serial <= startLastSerial.load(std::memory_order_relaxed)) return 0;
    }
    return handleFrame(mediaIndex, frame, &ctx, true, true);
}

int CMediaSession::Impl::startHandOver(int mediaIndex, CMediaFrame& frame, uint64_t serial, const SendContext& ctx)
{
    bool live = false;
    {
        std::lock_guard g(startMutex);
        if (startSender) {
            // The start sender is busy with the GOP: this frame follows it.
            if (startWaiting.size() >= maxStartWaiting) {
                CORSA_LOG(logWarn, "[%p], frame dropped while the cached GOP goes out\n", self);
                return 0;
            }
            startWaiting.push_back({mediaIndex, frame, serial});
            return 0;
        }
        startSender = true;
        live = streaming.load();
    }
    Detail::CSourceGroup::GopFrame own{mediaIndex, frame, serial};
    sendOwnStartFrame(own, &ctx, live, ctx.group);
    drainStart();
    return 0;
}

void CMediaSession::Impl::sendOwnStartFrame(Detail::CSourceGroup::GopFrame& f, const SendContext* ctx, bool live,
                                            Detail::CSourceGroup* from)
{
    if (live && f.serial != 0 && startFromGop.load()) {
        uint64_t last = startLastSerial.load(std::memory_order_relaxed);
        // A frame the GOP already carried (serial at or below the last sent) is not sent again.
        if (f.serial <= last) {
            startMet = true;
            return;
        }
        // The viewers' own sources need not start together: the group may
        // hold frames that came after the GOP went out and that this
        // session's source never gave it (it began delivering later). They
        // go out first, so that the stream has no hole where the two meet.
        if (from) {
            for (auto& g : from->gopSince(last)) {
                if (g.serial >= f.serial) break;
                handleFrame(g.mediaIndex, g.frame, nullptr, true);
                startLastSerial.store(g.serial, std::memory_order_relaxed);
            }
        }
    }
    handleFrame(f.mediaIndex, f.frame, ctx, live);
    if (live) {
        if (f.serial) startLastSerial.store(f.serial, std::memory_order_relaxed);
        startMet = true;
    }
}

void CMediaSession::Impl::pinGopLocked(Detail::TrackState& t)
{
    if (!t.packer || startSettled.load()) {
        t.gopPin.reset();
        return;
    }
    t.gopPin = std::make_unique<Detail::CFramePacker::CGopPin>(t.packer);
}

void CMediaSession::Impl::releaseGopPins()
{
    std::lock_guard g(mutex);
    // A start begun again meanwhile keeps its pins.
    if (!startSettled.load()) return;
    for (auto& t : tracks) t->gopPin.reset();
}

void CMediaSession::Impl::drainStart()
{
    for (;;) {
        bool flush = false;
        bool live = false;
        bool done = false;
        bool settled = false;
        std::vector<Detail::CSourceGroup::GopFrame> list;
        std::shared_ptr<Detail::CSourceGroup> from;
        {
            std::lock_guard g(startMutex);
            live = streaming.load();
            if (live && gopPending.load()) {
                gopPending = false;
                flush = true;
            } else if (!startWaiting.empty()) {
                list.swap(startWaiting);
            } else {
                startSender = false;
                // Settled only once the session's own frames have met what
                // the start sent: until then each goes through here.
                settled = live && startMet.load();
                if (settled) startSettled.store(true, std::memory_order_release);
                done = true;
            }
        }
        if (done) {
            if (settled) releaseGopPins();
            return;
        }
        {
            std::lock_guard g(mutex);
            from = group;
        }
        if (flush) {
            // A new viewer starts with the GOP under way instead of waiting for the next key frame.
            if (from) list = from->gopSince(startLastSerial.load(std::memory_order_relaxed));
            for (auto& f : list) {
                if (f.serial != 0 && f.serial <= startLastSerial.load(std::memory_order_relaxed)) continue;
                handleFrame(f.mediaIndex, f.frame, nullptr, true);
                if (f.serial) startLastSerial.store(f.serial, std::memory_order_relaxed);
            }
            continue;
        }
        for (auto& f : list) sendOwnStartFrame(f, nullptr, live, from.get());
    }
}

void CMediaSession::Impl::holdFrame(int mediaIndex, const CMediaFrame& frame)
{
    std::lock_guard g(holdMutex);
    if (!held) return; // never held (holding is set only once the record is made)
    HeldFrames& h = *held;
    bool video = FrameType::isVideo(frame.getType());
    if (!h.started) {
        // After a seek the stream starts over at a key frame; after a resume it goes on.
        if (h.fromKey && video && !FrameType::isKey(frame.getType())) return;
        if (h.fromKey && !video) return;
        h.started = true;
    }
    if (h.frames.size() >= maxHeldFrames || h.bytes + frame.size() > maxHeldBytes) {
        // Held too long: start over at the next key frame.
        h.frames.clear();
        h.bytes = 0;
        h.started = false;
        h.fromKey = true;
        return;
    }
    h.frames.emplace_back(mediaIndex, frame);
    h.bytes += frame.size();
}

void CMediaSession::Impl::releaseHeld()
{
    std::vector<std::pair<int, CMediaFrame>> list;
    {
        std::lock_guard g(holdMutex);
        if (held) {
            list.swap(held->frames);
            held->bytes = 0;
        }
        holding = false;
    }
    for (auto& [index, f] : list) handleFrame(index, f);
}

int CMediaSession::Impl::handleFrame(int mediaIndex, CMediaFrame& frame, const SendContext* given, bool mayStream,
                                     bool mayJoin)
{
    SendContext own;
    if (!given) takeSendContext(mediaIndex, own);
    const SendContext& c = given ? *given : own;
    int index = mediaIndex;
    if (!c.app.empty() && c.app(index, frame) != 1) return 0;
    if (!mayStream || !streaming || paused) return 0;
    auto t = index == c.trackFor ? c.track : sendTrack(index);
    if (!t) return 0;
    bool video = FrameType::isVideo(frame.getType());
    if (t->waitKey.load(std::memory_order_relaxed)) {
        if (video && !FrameType::isKey(frame.getType())) return 0;
        t->waitKey = false;
    }
    if (!c.channel && !c.proc.empty() && Detail::CFramePacker::isTsForm(t->form) && t->form != formTsOverRtp) {
        if (deliverTsChunks(*t, index, frame, c.proc) < 0) return 0;
    } else if (!c.channel && !c.proc.empty() && (t->form == formFmp4 || t->form == formStreamedFmp4)) {
        if (deliverConverterChunks(*t, index, frame, c.proc) < 0) return 0;
    } else if (!c.proc.empty()) {
        // One stream of every media: the procedure still learns which media a frame is.
        c.proc(Detail::CFramePacker::isProgramForm(t->form) ? index : t->track, frame);
        if (!frame.valid() || frame.size() == 0) return 0;
    }
    if (c.channel) {
        const uint64_t drops = t->framesDropped.load(std::memory_order_relaxed);
        if (sendOnTrack(*t, index, frame, c.channel, c.stream, c.adapter, c.srtp) < 0) return 0;
        // Joins on a frame that went out, not while the peer is refusing.
        if (mayJoin && t->sessionConverter && !inWalk.load(std::memory_order_relaxed) &&
            !fanOutRefused.load(std::memory_order_relaxed) &&
            t->framesDropped.load(std::memory_order_relaxed) == drops)
            tryJoinFanOut(c, t);
    } else {
        // No transport: the procedure was the output (HLS).
        bytesSent += frame.size();
    }
    framesSent.fetch_add(1);
    t->framesSent += 1;
    bool audio = frame.getType() == FrameType::audio;
    if (video || audio) {
        uint32_t threshold = c.haveEvents ? (video ? c.events.videoThreshold : c.events.audioThreshold) : 0;
        // The frame reached all of this hand-out's viewers at its start: one
        // reading of the clock for them all, not one each.
        t->meter.onFrame(CHandOutHoldings::clockMs(), frame.getPts(), video, frame.size(), threshold);
    }
    // Read before the exchange: after the first frame these are set for good,
    // and a plain read keeps the line shared.
    if (c.haveEvents && (c.events.eventMask & frameEventMediaNotify) && !mediaNotified.load() &&
        !mediaNotified.exchange(true))
        self->notifyOtherEvent(mediaEventMediaNotify, nullptr);
    if (video) {
        if (!firstVideoSent.load() && !firstVideoSent.exchange(true))
            self->notifyOtherEvent(mediaEventFirstVideoSent, nullptr);
    } else if (audio && !firstAudioSent.load() && !firstAudioSent.exchange(true)) {
        uint32_t enc = 0;
        PrivateFrameView view;
        if (readPrivateFrame(frame, view) == 0) enc = static_cast<uint32_t>(view.encodeType);
        EventParameter p;
        p.kind = eventKindAudioEncoding;
        p.value = 6;
        p.data = &enc;
        p.length = sizeof enc;
        self->notifyOtherEvent(mediaEventFirstAudioSent, &p);
    }
    return 0;
}

int CMediaSession::Impl::deliverTsChunks(Detail::TrackState& t, int mediaIndex, const CMediaFrame& frame,
                                         const MediaFrameProc& proc)
{
    std::vector<CMediaFrame> chunks;
    {
        std::lock_guard g(t.chunkMutex);
        if (!t.chunkMux) {
            t.chunkMux = std::make_unique<CTsFrameMuxer>();
            t.chunkMux->setPacketSize(static_cast<size_t>(t.maxPacket));
            t.chunkMux->setHttpChunks(t.form == formStreamedTs);
            // The program is declared from the SDP so that the first PMT
            // already lists audio that starts after the first key frame.
            std::string sdp;
            {
                std::lock_guard lg(mutex);
                if (lastSdp) sdp = *lastSdp;
            }
            CSdpParser parser;
            if (!sdp.empty() && parser.attach(sdp.c_str()) >= 0) {
                int vi = -1, ai = -1;
                int v = parser.getVideoSubType(vi);
                int a = parser.getAudioSubType(ai);
                EsCodec video = v == sdpVideoH264 ? EsCodec::h264 : v == sdpVideoH265 ? EsCodec::h265 : EsCodec::none;
                EsCodec audio = a == sdpAudioAac ? EsCodec::aac : EsCodec::none;
                if (video != EsCodec::none) t.chunkMux->setStreams(video, audio);
            }
        }
        if (t.chunkMux->putFrame(frame, chunks) < 0) return -1;
    }
    size_t bytes = 0;
    for (auto& c : chunks) {
        bytes += c.size();
        proc(mediaIndex, c);
    }
    bytesSent += bytes;
    t.bytes += bytes;
    t.packets += chunks.size();
    return chunks.empty() ? -1 : 0;
}

void CMediaSession::Impl::flushConverters()
{
    MediaFrameProc proc;
    std::vector<std::shared_ptr<Detail::TrackState>> list;
    {
        std::lock_guard g(mutex);
        proc = streamProcLocked();
        if (transport || proc.empty()) return;
        list = tracks;
    }
    std::vector<Detail::CFramePacker*> done;
    for (auto& t : list) {
        if (t->direction != MediaConfigInfoRequest::directionSend || !t->packer) continue;
        if (t->form != formFmp4 && t->form != formStreamedFmp4) continue;
        if (std::find(done.begin(), done.end(), t->packer.get()) != done.end()) continue;
        done.push_back(t->packer.get());
        for (CMediaFrame c : t->packer->flushTransformat()) {
            bytesSent += c.size();
            proc(t->track, c);
        }
    }
}

int CMediaSession::Impl::deliverConverterChunks(Detail::TrackState& t, int mediaIndex, const CMediaFrame& frame,
                                                const MediaFrameProc& proc)
{
    // The converter may hold frames back (a whole fragment): most frames
    // give nothing, the one that closes a fragment gives all its pieces.
    if (!t.packer) return -1;
    auto packed = t.packer->pack(frame, t.ch1, mediaIndex);
    if (!packed) return 0;
    size_t bytes = 0;
    for (CMediaFrame c : packed->chunks) {
        bytes += c.size();
        proc(mediaIndex, c);
    }
    bytesSent += bytes;
    t.bytes += bytes;
    t.packets += packed->chunks.size();
    return 0;
}

int CMediaSession::Impl::sendOnTrack(Detail::TrackState& t, int mediaIndex, CMediaFrame& frame,
                                     CTransportChannel* channel, CTransportChannelInterleave* stream,
                                     const Memory::TSharedPtr<IMediaAdapter>& ad, bool srtpOn)
{
    bool interleave = stream || channel->getKind() == CTransportChannel::kindInterleave;
    if (t.form == formPrivateFrame || t.form == formPrivateInterleaved) {
        if (!interleave || ad) {
            // The channel frames it (and passes it through the adapter), with
            // the private head so that a reader can tell the forms apart.
            int r = channel->sendMedia(t.ch1, frame, interleave ? CTransportChannel::sendPrivateHead : 1);
            if (r >= 0) {
                bytesSent += frame.size();
                t.bytes += frame.size();
                t.packets += 1;
            }
            return r;
        }
        // '$' ch u32 BE length + the frame itself: no copy.
        SendUnit u;
        u.keyFrame = FrameType::isKey(frame.getType());
        u.level = frame.getLevel();
        size_t n = frame.size();
        uint8_t h[6] = {'$', static_cast<uint8_t>(t.ch1), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        std::memcpy(u.head, h, 6);
        u.headLen = 6;
        auto keep = std::make_shared<CMediaFrame>(frame);
        u.segments.push_back({keep->getBuffer(), keep->size()});
        u.keep = std::move(keep);
        size_t bytes = u.bytes();
        int r = channel->sendUnit(std::move(u));
        if (r == 0) noteDrop(t);
        if (r > 0) {
            bytesSent += bytes;
            t.bytes += bytes;
            t.packets += 1;
        }
        return r;
    }
    // The group's packers live as long as the group (a session holds its
    // group while it sends): no reference of our own to the shared one,
    // whose count the viewers' sender threads would take from each other.
    Detail::CFramePacker* packer = t.packer.get();
    std::shared_ptr<Detail::CFramePacker> converterPacker;
    const bool ownClock = Detail::CFramePacker::isSessionForm(t.form);
    if (ownClock && t.sessionConverter) {
        // A converter of its own counts every frame it packs in the next
        // message's delta: a frame the peer is too slow for is dropped
        // before it is packed, so the delta spans the gap (a shared one is
        // left, see CSessionConverter).
        int admit = channel->admitFrame(FrameType::isKey(frame.getType()), frame.getLevel(), frame.size());
        if (admit == 0) {
            noteDrop(t);
            t.sessionConverter->refused();
        }
        if (admit <= 0) return admit;
        converterPacker = t.sessionConverter->packerFor(frame);
        packer = converterPacker.get();
        if (!packer) return -1; // before the stream's start frame
    }
    if (!packer) return -1;
    Detail::WarmLines mine;
    // The group's packing is one for all its sessions, asked in the
    // source's order as a shared converter is.
    const bool warm = !ownClock || packer->shared();
    if (warm) warmLinesOf(t, channel, stream, ad.get(), mine);
    auto packed = packer->pack(frame, t.ch1, mediaIndex, warm ? &mine : nullptr);
    if (!packed) {
        // Fed apart from the others, this session fell behind the shared
        // converter: it goes on with one of its own.
        if (t.sessionConverter && packer->shared() && packer->isBehind(frame)) t.sessionConverter->refused();
        return 0;
    }
    if (!packed->chunks.empty()) {
        const int r = sendChunks(t, packed, frame, channel, ad, ownClock && t.sessionConverter);
        if (r >= 0 && t.sessionConverter && Detail::CSessionConverter::deltaTimed(t.form))
            t.sessionConverter->sent(frame);
        return r;
    }
    t.lastTs = packed->timestamp;
    t.lastSeq = static_cast<uint16_t>(packed->firstSequence + packed->packets.size() - 1);
    if (srtpOn)
        if (auto srtp = srtpOf(t)) return sendProtected(t, *packed, channel, *srtp);
    if (!interleave && !ad) {
        // One datagram per packet, straight from the shared bytes.
        auto* udp = dynamic_cast<CTransportChannelIndepent*>(channel);
        if (!udp) return -1;
        std::vector<uint8_t> scratch;
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const uint32_t size = packed->packets[i].size;
            if (udp->sendPacket(t.ch1, packed->whole(i, scratch), size) < 0) return -1;
            bytesSent += size;
            t.bytes += size;
        }
        t.packets += packed->packets.size();
        return 0;
    }
    if (ad) {
        // Every packet through the adapter, framed by the channel.
        std::vector<uint8_t> scratch;
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const auto& p = packed->packets[i];
            CMediaFrame pkt(p.size);
            if (!pkt.valid()) return -1;
            pkt.append(packed->whole(i, scratch), p.size);
            pkt.copyAttributes(frame);
            if (channel->sendMedia(t.ch1, pkt, 1) < 0) return -1;
            bytesSent += p.size;
            t.bytes += p.size;
        }
        t.packets += packed->packets.size();
        return 0;
    }
    SendUnit u;
    u.keyFrame = packed->key;
    u.level = frame.getLevel();
    // A packet's ranges behind whatever framing went before it.
    auto addPacket = [&](size_t i) {
        const auto pieces = packed->pieces(i);
        u.segments.push_back({pieces.head, pieces.headSize});
        if (pieces.tail) u.segments.push_back({pieces.tail, pieces.tailSize});
    };
    if (t.form == formStreamedTs || t.form == formDatagram1440 || t.form == formJtt1078) {
        // HTTP body / private stream / JT/T packets: as they are, no interleave header.
        for (size_t i = 0; i < packed->packets.size(); ++i) addPacket(i);
    } else if (t.form == formRtpLengthPrefixed) {
        // Each packet behind its 16-bit big-endian length (GB28181 over TCP).
        u.ownBytes.resize(packed->packets.size() * 2);
        u.segments.reserve(packed->packets.size() * 2);
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const auto& p = packed->packets[i];
            uint8_t* h = u.ownBytes.data() + i * 2;
            h[0] = static_cast<uint8_t>(p.size >> 8);
            h[1] = static_cast<uint8_t>(p.size);
            u.segments.push_back({h, 2});
            addPacket(i);
        }
    } else if (packed->prefilledChannel == t.ch1 && packed->tails.empty()) {
        u.segments.push_back({packed->bytes.data(), packed->bytes.size()});
    } else if (packed->prefilledChannel == t.ch1) {
        // A packing that points into its frame: each packet's framing and
        // head, then its payload where the frame has it.
        u.segments.reserve(packed->packets.size() * 2);
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const auto pieces = packed->pieces(i);
            u.segments.push_back({pieces.head - 4, pieces.headSize + 4});
            if (pieces.tail) u.segments.push_back({pieces.tail, pieces.tailSize});
        }
    } else {
        // Another channel number: own headers, shared packets.
        u.ownBytes.resize(packed->packets.size() * 4);
        u.segments.reserve(packed->packets.size() * 2);
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const auto& p = packed->packets[i];
            uint8_t* h = u.ownBytes.data() + i * 4;
            h[0] = '$';
            h[1] = static_cast<uint8_t>(t.ch1);
            h[2] = static_cast<uint8_t>(p.size >> 8);
            h[3] = static_cast<uint8_t>(p.size);
            u.segments.push_back({h, 4});
            addPacket(i);
        }
    }
    const size_t packets = packed->packets.size();
    u.keep = std::move(packed); // handed on, not copied: its count is shared by every viewer
    size_t bytes = u.bytes();
    int r = stream ? stream->sendUnit(std::move(u)) : channel->sendUnit(std::move(u));
    if (r == 0) noteDrop(t);
    if (r > 0) {
        bytesSent += bytes;
        t.bytes += bytes;
        t.packets += packets;
    }
    return r;
}

void CMediaSession::Impl::adaptChunk(IMediaAdapter& ad, int ch, const CMediaFrame& c, const CMediaFrame& frame,
                                     SendUnit& u, std::shared_ptr<AdapterOutput>& made)
{
    // The adapter decides by the source frame's attributes and the
    // converter's data type (sequence header or media).
    CMediaFrame chunk(c);
    const int dataType = c.getDataType();
    chunk.copyAttributes(frame);
    chunk.setDataType(dataType);
    if (ad.put(ch, chunk) <= 0) return;
    CMediaFrame out;
    while (ad.get(ch, out) > 0) {
        // An adapter's framing of its own (a WebSocket frame head) goes first.
        if (out.hasExtHead()) {
            const Stream::CMediaFrame& head = out.getExtHead();
            u.segments.push_back({head.getBuffer(), head.size()});
        }
        u.segments.push_back({out.getBuffer(), out.size()});
        if (out.hasExtHead() || !out.sharesWith(c)) {
            if (!made) made = std::make_shared<AdapterOutput>();
            made->frames.push_back(out);
        }
        out = CMediaFrame();
    }
}

void CMediaSession::Impl::keepPacking(SendUnit& u, const std::shared_ptr<const Detail::PackedFrame>& packed,
                                      std::shared_ptr<AdapterOutput>&& made)
{
    if (made) {
        made->packed = packed;
        u.keep = std::move(made);
    } else {
        u.keep = packed;
    }
}

int CMediaSession::Impl::sendChunks(Detail::TrackState& t, const std::shared_ptr<const Detail::PackedFrame>& packed,
                                    const CMediaFrame& frame, CTransportChannel* channel,
                                    const Memory::TSharedPtr<IMediaAdapter>& ad, bool admitted)
{
    size_t bytes = 0;
    if (ad) {
        // One chunk per put: the adapter decides by the source frame's
        // attributes and the converter's data type (sequence header or
        // media). What it gives for the frame leaves as one unit (one write,
        // kept or dropped whole); what it passes on unchanged is written
        // from the shared packing, so only what it made itself is kept here.
        SendUnit u;
        u.keyFrame = packed->key;
        u.level = frame.getLevel();
        u.admitted = admitted;
        std::shared_ptr<AdapterOutput> made;
        for (const auto& c : packed->chunks) adaptChunk(*ad, t.ch1, c, frame, u, made);
        if (u.segments.empty()) return 0;
        keepPacking(u, packed, std::move(made));
        bytes = u.bytes();
        const int r = channel->sendUnit(std::move(u));
        if (r < 0) return -1;
        if (r == 0) {
            noteDrop(t);
            return 0;
        }
        bytesSent += bytes;
        t.bytes += bytes;
        t.packets += packed->chunks.size();
        return 0;
    }
    if (auto* udp = dynamic_cast<CTransportChannelIndepent*>(channel)) {
        for (const auto& c : packed->chunks) {
            if (udp->sendPacket(t.ch1, c.getBuffer(), c.size()) < 0) return -1;
            bytes += c.size();
        }
    } else {
        // The converter's own framing: written as it is.
        SendUnit u;
        u.keyFrame = packed->key;
        u.level = frame.getLevel();
        u.admitted = admitted;
        for (const auto& c : packed->chunks) u.segments.push_back({c.getBuffer(), c.size()});
        u.keep = packed;
        bytes = u.bytes();
        if (channel->sendUnit(std::move(u)) <= 0) return -1;
    }
    bytesSent += bytes;
    t.bytes += bytes;
    t.packets += packed->chunks.size();
    return 0;
}

void CMediaSession::Impl::tryJoinFanOut(const SendContext& c, const std::shared_ptr<Detail::TrackState>& t)
{
    // Only a stream that runs plainly: started and settled, nothing held,
    // paused or handed to a procedure, sent on a converter other sessions
    // share, to a stream channel of the engine's own.
    if (!c.app.empty() || !c.proc.empty() || !c.channel || c.channel->getKind() != CTransportChannel::kindInterleave)
        return;
    if (!startSettled.load() || !streaming.load() || paused.load() || holding.load() || ending.load()) return;
    if (t->waitKey.load() || (!firstVideoSent.load() && !firstAudioSent.load())) return;
    if (c.haveEvents && (c.events.eventMask & frameEventMediaNotify) && !mediaNotified.load()) return;
    auto* channel = dynamic_cast<CTransportChannelInterleave*>(c.channel);
    if (!channel) return;
    auto packer = t->sessionConverter->current();
    if (!packer || !packer->shared()) return;
    ILiveStreamSource* source = nullptr;
    std::shared_ptr<Detail::CSourceGroup> from;
    {
        std::lock_guard g(mutex);
        // One stream of every media: the first route takes each frame.
        const SendRoute* first = sendRoutes.front();
        if (!first || !first->program || first->state != t) return;
        source = live;
        from = group;
    }
    if (!source || !from) return;
    std::lock_guard g(fanOutMutex);
    if (inWalk.load()) return;
    auto walk = from->fanOut(packer, from);
    if (!walk) return;
    if (!joined) joined = std::make_unique<WalkJoin>();
    joined->track = t;
    joined->adapter = c.adapter;
    joined->converter = t->sessionConverter.get();
    Detail::WalkLane lane;
    lane.track = t.get();
    lane.channel = channel;
    lane.adapter = c.adapter.get();
    lane.passing = dynamic_cast<const IMediaAdapterPassing*>(c.adapter.get());
    if (lane.passing) {
        lane.passVideo = lane.passing->passesUnchanged(true);
        lane.passAudio = lane.passing->passesUnchanged(false);
    }
    const void* lines[3] = {};
    if (channel->sendLines(lines, std::size(lines)) == std::size(lines)) lane.sock = lines[2];
    lane.videoThreshold = c.haveEvents ? c.events.videoThreshold : 0;
    lane.audioThreshold = c.haveEvents ? c.events.audioThreshold : 0;
    lane.ch1 = t->ch1;
    lane.deltaTimed = Detail::CSessionConverter::deltaTimed(t->form);
    lane.videoStarted = firstVideoSent.load();
    lane.audioStarted = firstAudioSent.load();
    joined->walk = walk;
    inWalk = true;
    walk->add(this, source, lane);
    if (source->joinFanOut(walk) == 0) return;
    // A source that hands no frames over: the session keeps its own path for good.
    walk->remove(this);
    inWalk = false;
    fanOutRefused = true;
}

void CMediaSession::Impl::leaveFanOut()
{
    std::lock_guard g(fanOutMutex);
    if (!joined) return;
    std::shared_ptr<Detail::CFanOutGroup> walk = std::move(joined->walk);
    joined->walk.reset();
    if (!walk) return;
    walk->remove(this);
    inWalk = false;
    ILiveStreamSource* source;
    {
        std::lock_guard lg(mutex);
        source = live;
    }
    if (source) source->leaveFanOut(walk.get());
    joined->track.reset();
    joined->adapter = Memory::TSharedPtr<IMediaAdapter>();
    joined->converter = nullptr;
}

void CMediaSession::Impl::walkFold(const Detail::WalkTally& tally)
{
    // Called by a walk the session joined: the record is there.
    Detail::TrackState* t = joined->track.get();
    bytesSent.fetch_add(tally.bytes, std::memory_order_relaxed);
    framesSent.fetch_add(tally.frames, std::memory_order_relaxed);
    if (Detail::CSessionConverter* c = joined->converter) {
        if (tally.sentVideo) c->sentAt(true, tally.videoPts);
        if (tally.sentAudio) c->sentAt(false, tally.audioPts);
    }
    if (!t) return;
    t->bytes.fetch_add(tally.bytes, std::memory_order_relaxed);
    t->packets.fetch_add(tally.packets, std::memory_order_relaxed);
    t->framesSent.fetch_add(tally.frames, std::memory_order_relaxed);
}

void CMediaSession::Impl::foldWalk()
{
    if (!inWalk.load()) return;
    std::lock_guard g(fanOutMutex);
    if (joined && joined->walk) joined->walk->fold(this);
}

void CMediaSession::Impl::walkLeft(bool skipFrame, const CMediaFrame& frame)
{
    if (skipFrame) {
        // The peer refused the frame in its turn: its converter learns now.
        if (joined->converter) joined->converter->refused();
        walkSkip.store(frame.getBuffer(), std::memory_order_relaxed);
    }
    inWalk.store(false);
}

namespace Detail {

void CFanOutMember::warmLane(const WalkLane& lane)
{
    // Written by the turn: asked for as lines to own.
    const char* meter = reinterpret_cast<const char*>(&lane.track->meter);
    __builtin_prefetch(meter, 1);
    __builtin_prefetch(meter + 64, 1);
    const char* send = static_cast<const char*>(lane.channel->sendLinesAt());
    for (size_t k = 0; k < CTransportChannelInterleave::ownSendLines; ++k) __builtin_prefetch(send + 64 * k, 1);
    if (lane.sock) __builtin_prefetch(lane.sock);
    // Read on the frames it is handed only (few).
    if (!lane.passing && lane.adapter) __builtin_prefetch(lane.adapter);
}

int CFanOutMember::walkTurn(WalkLane& h, const std::shared_ptr<const PackedFrame>& packed, const CMediaFrame& frame,
                            uint64_t nowMs, WalkTally& tally)
{
    using Impl = CMediaSession::Impl;
    // Pause, stop, a new channel or adapter and the end of the session take
    // it out of the walk before they act, so none of that is checked here.
    const int type = frame.getType();
    const bool video = FrameType::isVideo(type);
    const bool audio = type == FrameType::audio;
    // A medium's first frame raises its event: on the session's own path.
    if ((video && !h.videoStarted) || (audio && !h.audioStarted)) return walkStepOut;
    TrackState& t = *h.track;
    // As sendChunks: what the adapter gives for the frame is one unit, the
    // ranges it passes on unchanged point into the shared packing. The
    // channel admits the unit and writes it under one lock.
    SendUnit u;
    u.keyFrame = packed->key;
    u.level = frame.getLevel();
    // As on the session's own path: once let in, the frame stays (the
    // converter's clock has counted it).
    u.clocked = true;
    std::shared_ptr<Impl::AdapterOutput> made;
    uint32_t passes = video ? h.passVideo : h.passAudio;
    bool handed = false;
    for (const auto& c : packed->chunks) {
        const int dataType = c.getDataType();
        if (!h.adapter || (dataType >= 0 && dataType < 32 && (passes >> dataType & 1u) != 0)) {
            u.segments.push_back({c.getBuffer(), c.size()});
            continue;
        }
        Impl::adaptChunk(*h.adapter, h.ch1, c, frame, u, made);
        handed = true;
        // What it passes may change with any chunk it is handed (a swallowed
        // sequence header makes it rewrite the media message behind it).
        if (h.passing) passes = h.passing->passesUnchanged(video);
    }
    if (handed && h.passing) {
        h.passVideo = h.passing->passesUnchanged(true);
        h.passAudio = h.passing->passesUnchanged(false);
    }
    int r = walkSent;
    if (!u.segments.empty()) {
        Impl::keepPacking(u, packed, std::move(made));
        const size_t bytes = u.bytes();
        const int sent = h.channel->sendUnit(std::move(u));
        if (sent < 0) return walkStepOut; // the session's own path finds the channel failed
        if (sent == 0) {
            // The converter learns as the session leaves (walkLeft).
            noteDrop(t);
            r = walkRefused;
        } else {
            tally.bytes += bytes;
            tally.packets += packed->chunks.size();
            if (h.deltaTimed && (video || audio)) tally.noteSent(video, frame.getPts());
        }
    } else if (h.deltaTimed && (video || audio)) {
        tally.noteSent(video, frame.getPts());
    }
    // Counted as the session's own path counts a frame it handled, refused or not.
    ++tally.frames;
    if (video || audio)
        t.meter.onFrame(nowMs, frame.getPts(), video, frame.size(), video ? h.videoThreshold : h.audioThreshold);
    return r;
}

} // namespace Detail

int CMediaSession::Impl::sendProtected(Detail::TrackState& t, const Detail::PackedFrame& packed,
                                       CTransportChannel* channel, CSrtpSession& srtp)
{
    // Keys belong to this session: its own copy of each packet, protected
    // in place in the buffer it is sent from.
    if (auto* udp = dynamic_cast<CTransportChannelIndepent*>(channel))
        return sendProtectedDatagrams(t, packed, *udp, srtp);
    // Interleaved, each packet has its 4-byte frame header in front, and
    // the unit owns its bytes until the connection has written them.
    constexpr size_t framing = 4;
    SendUnit u;
    u.keyFrame = packed.key;
    size_t room = 0;
    for (const auto& p : packed.packets) room += framing + p.size + CSrtpSession::kMaxTrailer;
    u.ownBytes.resize(room);
    size_t at = 0;
    std::vector<std::pair<size_t, size_t>> ranges;
    ranges.reserve(packed.packets.size());
    {
        CSrtpSession::RtpRun run(srtp);
        for (size_t i = 0; i < packed.packets.size(); ++i) {
            uint8_t* h = u.ownBytes.data() + at;
            const int len = protectPacket(t, run, packed, i, h + framing);
            if (len < 0) return -1;
            h[0] = '$';
            h[1] = static_cast<uint8_t>(t.ch1);
            h[2] = static_cast<uint8_t>(len >> 8);
            h[3] = static_cast<uint8_t>(len);
            ranges.emplace_back(at, static_cast<size_t>(len));
            at += framing + static_cast<size_t>(len);
        }
    }
    for (auto& [off, len] : ranges) u.segments.push_back({u.ownBytes.data() + off, len + framing});
    const size_t bytes = u.bytes();
    if (channel->sendUnit(std::move(u)) <= 0) return -1;
    bytesSent += bytes;
    t.bytes += bytes;
    t.packets += packed.packets.size();
    return 0;
}

int CMediaSession::Impl::sendProtectedDatagrams(Detail::TrackState& t, const Detail::PackedFrame& packed,
                                                CTransportChannelIndepent& udp, CSrtpSession& srtp)
{
    ProtectScratch own;
    ProtectScratch& scratch = t_protectScratch.busy ? own : t_protectScratch;
    scratch.busy = true;
    struct Done {
        ProtectScratch& s;
        ~Done() { s.busy = false; }
    } done{scratch};
    // The protected packets lie one after the other: the kernel can take a
    // run of equal ones as one segmented send.
    size_t room = 0;
    for (const auto& p : packed.packets) room += p.size + CSrtpSession::kMaxTrailer;
    uint8_t* base = scratch.reserve(room);
    auto& datagrams = scratch.datagrams;
    datagrams.clear();
    size_t at = 0;
    {
        CSrtpSession::RtpRun run(srtp);
        for (size_t i = 0; i < packed.packets.size(); ++i) {
            const int len = protectPacket(t, run, packed, i, base + at);
            if (len < 0) return -1;
            datagrams.push_back({base + at, static_cast<size_t>(len)});
            at += static_cast<size_t>(len);
        }
    }
    if (udp.sendPackets(t.ch1, datagrams.data(), datagrams.size()) < 0) return -1;
    bytesSent += at;
    t.bytes += at;
    t.packets += packed.packets.size();
    return 0;
}

int CMediaSession::Impl::protectPacket(Detail::TrackState& t, CSrtpSession::RtpRun& run,
                                       const Detail::PackedFrame& packed, size_t i, uint8_t* out)
{
    const auto& p = packed.packets[i];
    packed.copyPacket(i, out);
    if (p.size >= 12) {
        if (t.payloadType >= 0 && t.payloadType < 128) out[1] = static_cast<uint8_t>((out[1] & 0x80) | t.payloadType);
        if (t.sessionSsrc != 0) {
            out[8] = static_cast<uint8_t>(t.sessionSsrc >> 24);
            out[9] = static_cast<uint8_t>(t.sessionSsrc >> 16);
            out[10] = static_cast<uint8_t>(t.sessionSsrc >> 8);
            out[11] = static_cast<uint8_t>(t.sessionSsrc);
        }
    }
    int len = static_cast<int>(p.size);
    if (run.protect(out, len, static_cast<int>(p.size) + CSrtpSession::kMaxTrailer) < 0) return -1;
    return len;
}

void CMediaSession::Impl::sendRtcpPacket(Detail::TrackState& t, CTransportChannel* channel, std::vector<uint8_t>& rtcp)
{
    if (auto srtp = srtpOf(t)) {
        int len = static_cast<int>(rtcp.size());
        rtcp.resize(rtcp.size() + CSrtpSession::kMaxTrailer);
        if (srtp->protectRtcp(rtcp.data(), len, static_cast<int>(rtcp.size())) < 0) return;
        rtcp.resize(static_cast<size_t>(len));
    }
    CMediaFrame f(rtcp.size());
    if (!f.valid()) return;
    f.append(rtcp.data(), rtcp.size());
    channel->sendMedia(t.ch2, f, 1);
}

uint32_t CMediaSession::Impl::sendSsrc(const Detail::TrackState& t)
{
    if (t.sessionSsrc != 0) return t.sessionSsrc;
    return t.packer ? t.packer->ssrc() : 0;
}

void CMediaSession::Impl::sendBye(Detail::TrackState& t, CTransportChannel* channel) { sendRtcp(t, channel, true); }

void CMediaSession::Impl::sendRtcp(Detail::TrackState& t, CTransportChannel* channel, bool bye)
{
    std::vector<uint8_t> rtcp;
    uint32_t ssrc = sendSsrc(t);
    RtcpSenderInfo info{};
    auto now = std::chrono::system_clock::now().time_since_epoch();
    info.ntp = rtcpNtpFromUnixMicros(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    info.rtpTimestamp = t.lastTs.load();
    info.packetCount = static_cast<uint32_t>(t.packets.load());
    info.octetCount = static_cast<uint32_t>(t.bytes.load());
    appendRtcpSenderReport(rtcp, ssrc, info);
    appendRtcpCname(rtcp, ssrc, "corsa");
    if (bye) appendRtcpBye(rtcp, std::span<const uint32_t>(&ssrc, 1));
    sendRtcpPacket(t, channel, rtcp);
}

} // namespace Corsa
