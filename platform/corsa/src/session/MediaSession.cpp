// Control operations of the media session: source life, track set-up,
// play / pause / stop, options and the queries.

#include "MediaSessionImpl.h"

#include "Corsa/Session/PeerBlocks.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"
#include "Corsa/Session/TransportChannel.h"
#include "Fundus/Error.h"
#include "Fundus/Time.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace Corsa {

namespace {

// Sizes of the settable options (bytes the engine reads and keeps).
int optionSize(int id)
{
    switch (id) {
    case mediaConfigOptimizing:
    case mediaConfigTimeZone:
    case mediaConfigSyncPts:
    case mediaConfigStreamRtp:
    case mediaConfigTransformat:
    case mediaConfigAudioPacketMs:
    case mediaConfigRecvFlush: return 4;
    case mediaConfigFrameEvents: return 20;
    case mediaConfigLostReport:
    case mediaConfigStartReport: return 72;
    case mediaConfigSourceWord:
    case mediaConfigKept28:
    case mediaConfigSpeed: return 8;
    case mediaConfigRtpPtsInitProc:
    case mediaConfigLocalSsrcs: return 32;
    case mediaConfigRemoteTime: return 24;
    case mediaConfigFlowStrategy: return 16;
    case mediaConfigNackSender: return 48;
    case mediaConfigFlowReport:
    case mediaConfigRtpNonstandard:
    case mediaConfigGopCache:
    case mediaConfigRtpExtraNtp:
    case mediaConfigFrameRateStat:
    case mediaConfigKept14:
    case mediaConfigSrtp:
    case mediaConfigRecvPolicy:
    case mediaConfigVodIFrameFirst:
    case mediaConfigRtpStatistics:
    case mediaConfigKept20:
    case mediaConfigKept22:
    case mediaConfigNackReceive:
    case mediaConfigUtcByPts:
    case mediaConfigRtpStatisticsEx:
    case mediaConfigDiscardIfLost:
    case mediaConfigRawTransport:
    case mediaConfigPackType:
    case mediaConfigCrossFileRtp:
    case mediaConfigExtendedRtmp: return 1;
    default: return -1;
    }
}

bool isRtpForm(int form) { return form == formRtp || Detail::CFramePacker::isPrivateRtpForm(form); }
// Forms the engine packs itself through a shared packer.
bool isPackedForm(int form)
{
    return isRtpForm(form) || form == formDatagram1440 || Detail::CFramePacker::isProgramForm(form) ||
           Detail::CFramePacker::isTransformatForm(form);
}

// The payload type the SDP gives the media of that track, -1 when none.
int payloadTypeOf(const std::string& sdp, int track)
{
    if (sdp.find("m=") == std::string::npos) return -1;
    CSdpParser parser;
    if (parser.attach(sdp.c_str()) < 0) return -1;
    for (int i = 0; i < parser.getMediaTotal(); ++i)
        if (CSdpParser::getTrackIdByURL(parser.getMediaURLByIndex(i)) == track) return parser.getPayloadType(i);
    return -1;
}

// Whether the track's section of the SDP is audio.
bool isAudioTrack(const std::string& sdp, int track)
{
    if (sdp.find("m=") == std::string::npos) return false;
    CSdpParser parser;
    if (parser.attach(sdp.c_str()) < 0) return false;
    for (int i = 0; i < parser.getMediaTotal(); ++i)
        if (CSdpParser::getTrackIdByURL(parser.getMediaURLByIndex(i)) == track)
            return parser.getMediaTypeByIndex(i) == 0;
    return false;
}

} // namespace

namespace Detail {

COptionRecords::Bytes COptionRecords::find(int id) const
{
    size_t at = 0;
    while (at + sizeof(Head) <= m_bytes.size()) {
        Head head;
        std::memcpy(&head, m_bytes.data() + at, sizeof head);
        if (head.id == id) return {m_bytes.data() + at + sizeof head, head.size};
        at += sizeof head + head.size;
    }
    return {};
}

void COptionRecords::set(int id, const uint8_t* p, size_t n)
{
    size_t at = 0;
    while (at + sizeof(Head) <= m_bytes.size()) {
        Head head;
        std::memcpy(&head, m_bytes.data() + at, sizeof head);
        if (head.id == id) {
            if (head.size == n) {
                if (n > 0) std::memcpy(m_bytes.data() + at + sizeof head, p, n);
                return;
            }
            const auto from = m_bytes.begin() + static_cast<std::ptrdiff_t>(at);
            m_bytes.erase(from, from + static_cast<std::ptrdiff_t>(sizeof head + head.size));
            break;
        }
        at += sizeof head + head.size;
    }
    const Head head{id, static_cast<uint32_t>(n)};
    const auto* h = reinterpret_cast<const uint8_t*>(&head);
    m_bytes.insert(m_bytes.end(), h, h + sizeof head);
    m_bytes.insert(m_bytes.end(), p, p + n);
    // Options are set a few times at the start: no growth room is kept.
    m_bytes.shrink_to_fit();
}

} // namespace Detail

CMediaSession* CMediaSession::create(IMediaEventObserver* observer) { return new CMediaSession(observer); }

void CMediaSession::destroy(CMediaSession* session)
{
    if (session) delete session;
}

int CMediaSession::GetDataSrcRef(const char* sourceId)
{
    if (!sourceId) return -1;
    return Detail::CSourceGroup::count(sourceId);
}

int CMediaSession::DoFrameStatistics(const char*, bool) { return 0; }

void CMediaSession::Impl::setTransportLocked(CTransportChannel* channel)
{
    transport = channel;
    // Only a channel of exactly that type: one made from it may send its own way.
    auto* stream = dynamic_cast<CTransportChannelInterleave*>(channel);
    streamChannel = stream && typeid(*stream) == typeid(CTransportChannelInterleave) ? stream : nullptr;
}

void* CMediaSession::Impl::operator new(size_t size, std::align_val_t align)
{
    return Detail::CPeerBlocks::of(size, static_cast<size_t>(align)).take();
}

void CMediaSession::Impl::operator delete(void* p, size_t size, std::align_val_t align) noexcept
{
    Detail::CPeerBlocks::of(size, static_cast<size_t>(align)).give(p);
}

CMediaSession::CMediaSession(IMediaEventObserver* observer) : m_impl(std::make_unique<Impl>(this, observer))
{
    Impl* d = m_impl.get();
    d->clock = Detail::CEngineClock::attach([d](uint64_t nowMs) { return d->onTick(nowMs); });
}

CMediaSession::~CMediaSession()
{
    Impl& d = *m_impl;
    // No tick runs once this returns.
    Detail::CEngineClock::detach(d.clock);
    d.leaveFanOut();
    d.ending = true;
    d.streaming = false;
    CTransportChannel* channel;
    {
        std::lock_guard g(d.mutex);
        channel = d.transport;
        d.setTransportLocked(nullptr);
    }
    if (channel) channel->setEngineSink(ChannelMediaProc());
    d.releaseSource();
    d.gate.close();
    d.gate.waitIdle();
    Detail::CSourceGroup::leave(d.group);
}

void CMediaSession::Impl::releaseSource()
{
    leaveFanOut();
    ILiveStreamSource* l;
    IVodStreamSource* v;
    std::shared_ptr<Detail::CSourceGroup> fed;
    {
        std::lock_guard g(mutex);
        l = live;
        v = vod;
        live = nullptr;
        vod = nullptr;
        if (sourceStarted) fed = group;
        sourceStarted = false;
    }
    // destroy stops the source: no frame or event follows its return.
    if (l) l->destroy();
    if (v) v->destroy();
    if (fed) fed->feedStopped();
}

int CMediaSession::notifySdpEvent(int type, const TransformatParameterEx* param)
{
    return m_impl->observer ? m_impl->observer->onSdpEvent(type, param) : 0;
}

int CMediaSession::notifyOtherEvent(int type, const EventParameter* param)
{
    return m_impl->observer ? m_impl->observer->onOtherEvent(type, param) : 0;
}

int CMediaSession::setTransport(CTransportChannel* channel, Tessel::CMediaStreamSender* sender)
{
    Impl& d = *m_impl;
    d.leaveFanOut();
    // With the host's sender every byte of the session goes through it, in
    // the channel's order (SenderTransport.h): the replies the owner sends
    // through the sender then never cut into a packet. Only a stream
    // channel shares its socket with a sender.
    auto* stream = sender ? dynamic_cast<CTransportChannelInterleave*>(channel) : nullptr;
    std::unique_ptr<Detail::CSenderTransport> made;
    if (stream) made = std::make_unique<Detail::CSenderTransport>(*stream, *sender);
    std::unique_ptr<Detail::CSenderTransport> retired;
    CTransportChannel* use = channel;
    CTransportChannel* old;
    {
        std::lock_guard g(d.mutex);
        old = d.transport;
        if (stream && d.senderPath && d.senderPath->carries(channel, sender)) {
            use = d.senderPath.get();
        } else {
            retired = std::move(d.senderPath);
            if (stream) use = made.get();
            d.senderPath = std::move(made);
        }
        d.setTransportLocked(use);
        if (use && d.adapter) use->setMediaAdapter(d.adapter);
    }
    if (old && old != use) old->setEngineSink(ChannelMediaProc());
    if (use) use->setEngineSink(ChannelMediaProc(&Impl::onChannelPacket, &d));
    // Frames under way may still use the old channel: wait for them, so the
    // caller may destroy it once this returns (and the old path can go).
    if (old != use) d.gate.waitIdle();
    return 0;
}

int CMediaSession::createMedia(const MediaCreateInfoRequest& request)
{
    Impl& d = *m_impl;
    std::string content = request.content ? request.content : "";
    {
        std::lock_guard g(d.mutex);
        if (d.live || d.vod) return -1;
        d.kind = request.kind;
        d.playback = request.isPlayback();
    }
    // Sessions of one live source share its packers; each playback reads
    // its own position, so its packers (and their converters' state) are its own.
    if (!d.group) d.group = Detail::CSourceGroup::join(request.isPlayback() ? std::string() : content);
    if (request.kind == MediaCreateInfoRequest::kindReceive) return 0;

    if (request.isPlayback()) {
        if (request.vodCreate.empty()) return -1;
        IVodStreamSource* src = request.vodCreate(content.c_str());
        if (!src) {
            CORSA_LOG(logError, "[%p], no playback source for [%s]\n", this, content.c_str());
            return -1;
        }
        // A download is marked by options 33 and 18; the source must know before init.
        bool download;
        {
            std::lock_guard g(d.mutex);
            download = d.optionByte(mediaConfigRawTransport) && d.optionByte(mediaConfigVodIFrameFirst);
        }
        if (download) {
            uint8_t one = 1;
            src->setOption(IVodStreamSource::optDownload, &one);
        }
        {
            std::lock_guard g(d.mutex);
            d.vod = src;
        }
        if (src->init(SourceEventProc(&Impl::onSourceEvent, &d)) < 0) {
            d.releaseSource();
            return -1;
        }
    } else {
        if (request.liveCreate.empty()) return -1;
        ILiveStreamSource* src = request.liveCreate(content.c_str());
        if (!src) {
            CORSA_LOG(logError, "[%p], no live source for [%s]\n", this, content.c_str());
            return -1;
        }
        {
            std::lock_guard g(d.mutex);
            d.live = src;
        }
        if (src->init(SourceEventProc(&Impl::onSourceEvent, &d)) < 0) {
            d.releaseSource();
            return -1;
        }
        if (request.durationS > 0) {
            int seconds = request.durationS;
            src->setOption(ILiveStreamSource::optionSegmentDuration, &seconds, sizeof seconds);
        }
    }
    {
        std::lock_guard g(d.mutex);
        d.initReturned = true;
    }
    d.startSourceIfReady();
    return 0;
}

void CMediaSession::Impl::startSourceIfReady()
{
    ILiveStreamSource* l = nullptr;
    IVodStreamSource* v = nullptr;
    std::shared_ptr<Detail::CSourceGroup> fed;
    {
        std::lock_guard g(mutex);
        if (!initReturned || !sdpSeen || sourceStarted || ending) return;
        sourceStarted = true;
        l = live;
        v = vod;
        fed = group;
    }
    if (fed) fed->feedStarted();
    int r = 0;
    if (l) r = l->start(SourceFrameProc(&Impl::onSourceFrame, this));
    if (v) r = v->start(SourceFrameProc(&Impl::onSourceFrame, this));
    if (r < 0) CORSA_LOG(logError, "[%p], source start failed\n", self);
}

const MediaFrameProc* CMediaSession::Impl::attachedFor(int track) const
{
    for (const auto& [which, proc] : attached)
        if (which == track) return &proc;
    return nullptr;
}

bool CMediaSession::Impl::optionByte(int id) const
{
    const auto record = options.find(id);
    return record.size > 0 && record.data[0] != 0;
}

int CMediaSession::configMedia(const MediaConfigInfoRequest& request, MediaConfigInfoResponse& response)
{
    m_impl->leaveFanOut();
    Impl& d = *m_impl;
    int form = request.packetForm;
    if (request.direction == MediaConfigInfoRequest::directionSend) {
        // Forms the engine packs itself; the others are not produced here.
        if (form != formPrivateFrame && form != formPrivateInterleaved && !isPackedForm(form)) {
            CORSA_LOG(logError, "[%p], packet form %d not supported\n", this, form);
            return -1;
        }
    }
    // FLV receive tracks are whole tags: they have no packet size.
    const bool flvReceive = form == formFlv && request.direction != MediaConfigInfoRequest::directionSend;
    if (request.track < 0 || (request.maxPacket < 64 && !(flvReceive && request.maxPacket == 0))) return -1;
    // A fan-out's sender writes every peer's track meter per frame.
    auto t = std::allocate_shared<Detail::TrackState>(Detail::TPeerAllocator<Detail::TrackState>());
    t->track = request.track;
    t->direction = request.direction;
    t->ch1 = request.ch1;
    t->ch2 = request.ch2;
    t->form = form;
    t->maxPacket = request.maxPacket;
    t->rtcp = request.rtcpEnable != 0;
    t->payloadType = payloadTypeOf(request.sdp.text, request.track);
    {
        std::lock_guard g(d.mutex);
        t->ntp = d.optionByte(mediaConfigRtpExtraNtp);
        t->nack = d.nackEnabled();
        const auto discard = d.options.find(mediaConfigDiscardIfLost); // default 1: frames with lost packets are dropped
        t->keepDamaged = discard.size > 0 && discard.data[0] == 0;
    }
    if (!d.group) d.group = Detail::CSourceGroup::join("");
    if (request.direction == MediaConfigInfoRequest::directionSend) {
        // TS and PS forms put every media of the source into one program: one packer for all.
        int key = Detail::CFramePacker::isProgramForm(form) ? -1 : request.track;
        if (Detail::CFramePacker::isSessionForm(form)) {
            // The converter itself is made at the stream's start (it may be
            // shared then); whether the procedure makes one is known now.
            ITransformat* trial = request.sendTransformat.empty() ? nullptr
                                                                   : request.sendTransformat(formPrivateFrame, form);
            if (!trial) {
                CORSA_LOG(logError, "[%p], no converter for packet form %d\n", this, form);
                return -1;
            }
            trial->destroy();
            std::lock_guard g(d.mutex);
            auto at = std::find_if(d.sessionConverters.begin(), d.sessionConverters.end(),
                                   [form](const auto& e) { return e.first == form; });
            if (at == d.sessionConverters.end()) at = d.sessionConverters.insert(at, {form, nullptr});
            auto& own = at->second;
            if (!own) {
                Detail::CSessionConverter::Settings settings;
                settings.form = form;
                settings.maxPacket = request.maxPacket;
                settings.payloadType = t->payloadType;
                settings.ntp = t->ntp;
                settings.extendedRtmp = form == formRtmp && d.optionByte(mediaConfigExtendedRtmp);
                settings.proc = request.sendTransformat;
                settings.sdp = request.sdp;
                own = std::make_shared<Detail::CSessionConverter>(std::move(settings), d.group);
            }
            t->sessionConverter = own;
        } else if (isPackedForm(form)) {
            t->packer = d.group->packer(key, form, request.maxPacket, t->payloadType, t->ntp);
            std::lock_guard g(d.mutex);
            d.pinGopLocked(*t);
        }
        if (t->nack && t->packer) t->packer->enableHistory();
        if (t->packer) {
            std::lock_guard g(d.mutex);
            const auto ms = d.options.find(mediaConfigAudioPacketMs);
            if (ms.size >= 4) {
                int32_t value = 0;
                std::memcpy(&value, ms.data, 4);
                t->packer->setAudioPacketMs(value);
            }
        }
        if (Detail::CFramePacker::isTransformatForm(form) && !t->sessionConverter &&
            t->packer->useTransformat(request.sendTransformat, request.sdp) < 0) {
            CORSA_LOG(logError, "[%p], no converter for packet form %d\n", this, form);
            return -1;
        }
        bool eRtmp = false;
        {
            std::lock_guard g(d.mutex);
            eRtmp = d.optionByte(mediaConfigExtendedRtmp);
        }
        if (form == formRtmp && eRtmp && t->packer) {
            const uint8_t on = 1;
            t->packer->setTransformatOption("useERtmp", &on, 1);
        }
        {
            std::lock_guard g(d.mutex);
            // Option 21: the session's own SSRC of each track (uint32_t[8]).
            const auto own = d.options.find(mediaConfigLocalSsrcs);
            if (own.size >= 4u * (size_t(request.track) + 1) && request.track < 8)
                std::memcpy(&t->sessionSsrc, own.data + 4 * request.track, 4);
            t->backChannel = d.kind == MediaCreateInfoRequest::kindSendBackChannel;
        }
        // A talk session's audio track also receives what the peer says.
        if (t->backChannel && isAudioTrack(request.sdp.text, request.track) &&
            Impl::setUpReceiver(*t, request.sdp.text, TransformatCreateProc(), request.sdp) < 0)
            CORSA_LOG(logWarn, "[%p], track %d: no back-channel receiver for this SDP\n", this, request.track);
    } else if (Impl::setUpReceiver(*t, request.sdp.text, request.recvTransformat, request.sdp) < 0) {
        CORSA_LOG(logError, "[%p], track %d: no receiver for this SDP\n", this, request.track);
        return -1;
    }
    response.ssrc = t->packer ? t->packer->ssrc() : 0;
    {
        std::lock_guard g(d.mutex);
        if (d.srtp) {
            auto it = d.srtp->sessions.find(request.track);
            if (it != d.srtp->sessions.end()) t->srtp = it->second;
        }
    }
    ILiveStreamSource* l;
    IVodStreamSource* v;
    {
        std::lock_guard g(d.mutex);
        for (auto& old : d.tracks)
            if (old->track == request.track && old->direction == request.direction) old = t;
        bool found = false;
        for (auto& old : d.tracks) found = found || old == t;
        if (!found) d.tracks.push_back(t);
        d.rebuildSendRoutesLocked();
        l = d.live;
        v = d.vod;
    }
    if (request.direction == MediaConfigInfoRequest::directionSend) {
        if (l) l->enableOneMedia(request.track);
        if (v) v->enableOneMedia(request.track);
    }
    // A receiving track is drained every tick: no long wait for the next one.
    Detail::CEngineClock::poke(d.clock);
    return 0;
}

int CMediaSession::playMedia(const MediaPlayInfoRequest& request, MediaPlayInfoResponse& response)
{
    Impl& d = *m_impl;
    IVodStreamSource* v;
    std::vector<std::shared_ptr<Detail::TrackState>> tracks;
    bool onTransport;
    {
        std::lock_guard g(d.mutex);
        v = d.vod;
        tracks = d.tracks;
        onTransport = d.transport != nullptr;
    }
    bool seek = request.rangeType == rangeClock || (request.rangeType == rangeNpt && request.rangeNpt.start >= 0) ||
                (request.rangeType == rangeSliceIndex && request.rangeIndex.start >= 0);
    if (v && onTransport) {
        // Held from here until startStreaming (after the PLAY reply).
        std::lock_guard g(d.holdMutex);
        if (!d.held) d.held = std::make_unique<Impl::HeldFrames>();
        d.held->frames.clear();
        d.held->bytes = 0;
        d.held->started = false;
        d.held->fromKey = seek || !d.streaming;
        d.releasing = false;
        d.holding = true;
    }
    if (v && seek) {
        // Converters that hold frames back (fMP4 fragments) start over at the new position.
        for (auto& t : tracks)
            if (t->direction == MediaConfigInfoRequest::directionSend && t->packer &&
                (t->form == formFmp4 || t->form == formStreamedFmp4))
                t->packer->restartTransformat();
    }
    if (v && request.crossFile != 0 && !request.fileText.empty()) {
        // A playback across recordings goes on with the named one: the
        // source is moved there and started again with its kept procedure.
        if (v->update(request.fileText) < 0) {
            CORSA_LOG(logError, "[%p], cross-file update failed\n", static_cast<void*>(this));
            return -1;
        }
        v->start(SourceFrameProc(&Impl::onSourceFrame, &d));
    }
    if (v) {
        // Cleared before the source is moved: a source may go on reading as
        // it seeks (or resumes), and its reading thread can deliver the new
        // position's first frames, the key frame among them, before the call
        // returns; a paused session drops what it is given. What the source
        // delivers from here on is of the new position.
        const bool wasPaused = d.paused.exchange(false);
        if (request.rangeType == rangeClock) {
            const ClockTime& c = request.rangeClock.start;
            v->seekByTime(Fundus::CTime(static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day),
                                        static_cast<int>(c.hour), static_cast<int>(c.minute),
                                        static_cast<int>(c.second)));
        } else if (request.rangeType == rangeNpt && request.rangeNpt.start >= 0) {
            // Play time counts from the start of the file.
            Fundus::CTime first, last;
            if (v->getFileRange(first, last) == 0)
                v->seekByTime(Fundus::CTime(first.makeTime() + static_cast<uint64_t>(request.rangeNpt.start)));
        } else if (request.rangeType == rangeSliceIndex && request.rangeIndex.start >= 0) {
            v->seekByIndex(static_cast<int>(request.rangeIndex.start));
        }
        // Every play sets the pace: a PLAY without a speed plays in real time.
        v->setSpeed(request.speed != 0.0f ? request.speed : 1.0f);
        if (request.scale != 0.0f && request.scale != 1.0f) {
            // Scale only where the source says it can, and after asking for it.
            uint8_t supported = 0;
            if (v->getOption(IVodStreamSource::optScaleSupported, &supported, 1) == 0 && supported) {
                uint8_t want = 1;
                v->setOption(IVodStreamSource::optScaleWanted, &want);
                v->setScale(request.scale);
            }
        }
        if (wasPaused) v->resume();
    }
    d.paused = false;
    response = MediaPlayInfoResponse();
    response.range.type = static_cast<uint32_t>(request.rangeType);
    if (request.rangeType == rangeNpt)
        response.range.value.npt = request.rangeNpt;
    else if (request.rangeType == rangeClock)
        response.range.value.clock = request.rangeClock;
    else if (request.rangeType == rangeSliceIndex || request.rangeType == rangePosition)
        response.range.value.position = request.rangeIndex;
    int n = 0;
    for (auto& t : tracks) {
        if (n >= MediaPlayInfoResponse::maxEntries) break;
        if (t->direction != MediaConfigInfoRequest::directionSend || !t->packer) continue;
        if (request.track >= 0 && request.track != t->track) continue;
        response.rtpInfo[n].track = t->track;
        response.rtpInfo[n].seq = t->packer->nextSequence();
        response.rtpInfo[n].rtptime = t->packer->lastTimestamp();
        ++n;
    }
    std::lock_guard g(d.mutex);
    d.lastPlay = response;
    return 0;
}

int CMediaSession::pauseMedia(const MediaPlayInfoRequest&)
{
    Impl& d = *m_impl;
    d.paused = true;
    d.leaveFanOut();
    IVodStreamSource* v;
    {
        std::lock_guard g(d.mutex);
        v = d.vod;
    }
    if (v) v->pause();
    // No frame goes out after this returns (except from the caller's own callback).
    d.gate.waitIdle();
    return 0;
}

int CMediaSession::stopMedia(const MediaStopInfoRequest& request)
{
    Impl& d = *m_impl;
    d.leaveFanOut();
    std::vector<std::shared_ptr<Detail::TrackState>> tracks;
    std::shared_ptr<Detail::CSourceGroup> fed;
    if (request.track < 0) {
        d.streaming = false;
        ILiveStreamSource* l;
        IVodStreamSource* v;
        {
            std::lock_guard g(d.mutex);
            l = d.live;
            v = d.vod;
            if (d.sourceStarted) fed = d.group;
            d.sourceStarted = false;
            tracks = d.tracks;
        }
        if (l) l->stop();
        if (v) v->stop();
    } else {
        std::lock_guard g(d.mutex);
        for (auto it = d.tracks.begin(); it != d.tracks.end();)
            if ((*it)->track == request.track) {
                tracks.push_back(*it);
                it = d.tracks.erase(it);
            } else {
                ++it;
            }
        d.rebuildSendRoutesLocked();
    }
    // Nothing of the stopped tracks is in flight once this returns.
    d.gate.waitIdle();
    if (fed) fed->feedStopped();
    CTransportChannel* channel;
    {
        std::lock_guard g(d.mutex);
        channel = d.transport;
    }
    // A track that never sent RTP (nor so its sender reports) leaves without
    // a BYE: there is no source of it the peer could have heard of.
    for (auto& t : tracks)
        if (t->rtcp && t->packer && t->direction == MediaConfigInfoRequest::directionSend && channel &&
            t->packets > 0)
            d.sendBye(*t, channel);
    return 0;
}

int CMediaSession::attach(int track, const MediaFrameProc& proc)
{
    std::lock_guard g(m_impl->mutex);
    auto& list = m_impl->attached;
    auto at = std::find_if(list.begin(), list.end(), [track](const auto& e) { return e.first == track; });
    if (at != list.end()) at->second = proc;
    else list.emplace_back(track, proc);
    return 0;
}

int CMediaSession::detach(int track)
{
    {
        std::lock_guard g(m_impl->mutex);
        auto& list = m_impl->attached;
        list.erase(std::remove_if(list.begin(), list.end(), [track](const auto& e) { return e.first == track; }),
                   list.end());
    }
    m_impl->gate.waitIdle();
    return 0;
}

int CMediaSession::startStreaming(const MediaFrameProc& proc)
{
    m_impl->leaveFanOut();
    Impl& d = *m_impl;
    ILiveStreamSource* l;
    bool resume;
    bool fromCache = false;
    std::shared_ptr<Detail::CSourceGroup> group;
    {
        std::lock_guard g(d.holdMutex);
        // A playback resumed where it paused goes on without waiting for a key frame.
        resume = d.holding && d.held && !d.held->fromKey;
        if (d.holding) d.releasing = true;
    }
    {
        std::lock_guard g(d.mutex);
        if (!d.procs && !proc.empty()) d.procs = std::make_unique<Impl::FrameProcs>();
        if (d.procs) d.procs->stream = proc;
        // Delivery (re)starts at a key frame.
        if (!resume)
            for (auto& t : d.tracks) t->waitKey = true;
        l = d.live;
        group = d.group;
        fromCache = d.gopCacheOption && !d.streaming;
        // A start from the cached GOP after an earlier one settled pins again.
        if (fromCache)
            for (auto& t : d.tracks)
                if (t->packer && !t->gopPin) t->gopPin = std::make_unique<Detail::CFramePacker::CGopPin>(t->packer);
    }
    d.paused = false;
    // Only a first start may begin with the cached GOP: a restart would repeat frames.
    if (fromCache && group) {
        // The GOP goes out now, right behind the PLAY reply, not with the
        // source's next frame; the frame path sends what follows it.
        bool sender = false;
        {
            std::lock_guard g(d.startMutex);
            d.streaming = true;
            d.gopPending = true;
            d.startSettled = false;
            d.startFromGop = true;
            d.startMet = false;
            if (!d.startSender) {
                d.startSender = true;
                sender = true;
            }
        }
        if (sender) d.drainStart();
    } else {
        std::lock_guard g(d.startMutex);
        d.streaming = true;
        // Nothing went out ahead of the live frames: nothing for them to meet.
        d.startFromGop = false;
        d.startMet = true;
        // A frame path busy handing frames over settles itself when done.
        if (!d.startSender) d.startSettled = true;
    }
    d.releaseGopPins();
    // A key frame costs every viewer of the source bandwidth (and a file
    // source cannot make one): ask only when there is nothing to start from,
    // and not for every one of many viewers joining at once.
    if (l && (!group || group->claimKeyFrameRequest(l, fromCache))) l->setIFrame();
    return 0;
}

int CMediaSession::getPlayResponseInfo(MediaPlayInfoResponse& response)
{
    std::lock_guard g(m_impl->mutex);
    response = m_impl->lastPlay;
    return 0;
}

int CMediaSession::setOption(int id, const void* value, int len)
{
    m_impl->leaveFanOut();
    int size = optionSize(id);
    if (size < 0 || !value || len < size) return -1;
    if (id == mediaConfigRecvFlush) {
        int32_t track = 0;
        std::memcpy(&track, value, 4);
        return m_impl->flushReceive(track);
    }
    std::lock_guard g(m_impl->mutex);
    const uint8_t* p = static_cast<const uint8_t*>(value);
    m_impl->options.set(id, p, static_cast<size_t>(size));
    m_impl->noteOption(id);
    // The tick decides from the options how soon it is next due.
    Detail::CEngineClock::poke(m_impl->clock);
    return 0;
}

int CMediaSession::getOption(int id, void* value, int len)
{
    if (!value || len <= 0) return -1;
    Impl& d = *m_impl;
    if (id == mediaStatBytesSent || id == mediaStatBytesReceived) {
        if (len < 8) return -1;
        if (id == mediaStatBytesSent) d.foldWalk();
        uint64_t v = id == mediaStatBytesSent ? d.bytesSent.load() : d.bytesReceived.load();
        std::memcpy(value, &v, 8);
        return 0;
    }
    if (id == mediaStatRecvJitter) {
        // The receive statistics, into the caller's constructed record.
        if (len < static_cast<int>(sizeof(RecvJitterStat))) return -1;
        d.fillRecvStatistics(*static_cast<RecvJitterStat*>(value));
        return 0;
    }
    std::lock_guard g(d.mutex);
    const auto record = d.options.find(id);
    if (!record.data || len < static_cast<int>(record.size)) return -1;
    std::memcpy(value, record.data, record.size);
    return 0;
}

int CMediaSession::GetStatisticInfo(int& kind, uint64_t& a, uint64_t& b)
{
    Impl& d = *m_impl;
    bool playback, receive;
    {
        std::lock_guard g(d.mutex);
        playback = d.playback;
        receive = d.kind == MediaCreateInfoRequest::kindReceive;
    }
    if (kind != statisticCounters)
        kind = playback ? statisticPlayback : statisticLive;
    if (receive) {
        a = d.bytesReceived.load();
        b = d.framesReceived.load();
    } else {
        d.foldWalk();
        a = d.bytesSent.load();
        b = d.framesSent.load();
    }
    return 0;
}

int CMediaSession::setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter)
{
    m_impl->leaveFanOut();
    std::lock_guard g(m_impl->mutex);
    m_impl->adapter = adapter;
    return 0;
}

int CMediaSession::GetStreamSourceInfo(std::string& text)
{
    int code = 0;
    return GetStreamSourceInfo(code, text);
}

int CMediaSession::GetStreamSourceInfo(int& code, std::string& text)
{
    Impl& d = *m_impl;
    Detail::CGatePass pass(d.gate);
    if (!pass) return -1;
    ILiveStreamSource* l;
    IVodStreamSource* v;
    {
        std::lock_guard g(d.mutex);
        l = d.live;
        v = d.vod;
    }
    code = 0;
    if (l) return l->getErrinfo(text, nullptr);
    if (v) return v->getErrinfo(text, nullptr);
    return -1;
}

int CMediaSession::updateMedia(const TransformatParameterEx& param)
{
    m_impl->leaveFanOut();
    Impl& d = *m_impl;
    std::vector<std::shared_ptr<Detail::TrackState>> list;
    IVodStreamSource* v;
    bool newSdp;
    std::shared_ptr<const std::string> text = param.text.empty() ? nullptr : shareSdpText(param.text);
    {
        std::lock_guard g(d.mutex);
        newSdp = text && text != d.lastSdp;
        if (text) d.lastSdp = std::move(text);
        list = d.tracks;
        v = d.vod;
    }
    if (param.d != ~0ull) {
        // A seek: the position in ms from the start of the recording.
        Fundus::CTime first, last;
        if (v && v->getFileRange(first, last) == 0) v->seekByTime(Fundus::CTime(first.makeTime() + param.d / 1000));
        for (auto& t : list) {
            t->waitKey = true;
            t->meter.resetBaseline();
        }
    }
    if (param.text.empty()) return 0;
    for (auto& t : list) {
        if (t->direction == MediaConfigInfoRequest::directionSend) {
            if (t->packer) t->packer->updateParameter(param);
            else if (t->sessionConverter) t->sessionConverter->update(param);
            continue;
        }
        if (!t->recv) continue;
        std::unique_ptr<Detail::CTrackReceiver> r;
        if (newSdp && (t->form == formRtp || t->form == formRtpLengthPrefixed)) {
            // The codecs may have changed: a receiver for the new description.
            r = std::make_unique<Detail::CTrackReceiver>();
            if (r->setUp(t->form, t->track, param.text) < 0) {
                r.reset();
            } else {
                r->setNack(t->nack);
                r->setKeepDamaged(t->keepDamaged);
            }
        }
        {
            std::lock_guard g(t->recv->pendMutex);
            if (r) t->recv->nextReceiver = std::move(r);
            t->recv->nextParam = std::make_unique<TransformatParameterEx>(param);
        }
        d.drainReceive(*t, false);
    }
    return 0;
}

int CMediaSession::getRtpStatInfo(int track, RtpStatistics& stats)
{
    m_impl->foldWalk();
    std::lock_guard g(m_impl->mutex);
    for (auto& t : m_impl->tracks)
        if (t->track == track) {
            stats = RtpStatistics();
            if (t->recv) {
                stats.packetsReceived = t->recv->packetsReceived.load();
                stats.bytesReceived = t->recv->bytesReceived.load();
                stats.packetsLost = t->recv->packetsLost.load();
                stats.framesLost = t->recv->framesLost.load();
                stats.framesReceived = t->recv->framesReceived.load();
                stats.jitter = t->recv->jitter.load();
                uint32_t rate = t->recv->recvClock.load();
                stats.jitterMs = rate ? static_cast<uint32_t>(uint64_t(stats.jitter) * 1000 / rate) : 0;
                stats.ssrc = t->recv->senderSsrc.load();
                stats.lastSequence = t->recv->lastRecvSeq.load();
                stats.lastTimestamp = t->recv->lastRecvTs.load();
                return 0;
            }
            stats.packetsSent = t->packets.load();
            stats.bytesSent = t->bytes.load();
            stats.ssrc = t->packer ? t->packer->ssrc() : 0;
            stats.lastSequence = t->lastSeq.load();
            stats.lastTimestamp = t->lastTs.load();
            return 0;
        }
    return -1;
}

int CMediaSession::getMediaExt(int kind, const char* request, char* answer, int len)
{
    Impl& d = *m_impl;
    ILiveStreamSource* l;
    {
        std::lock_guard g(d.mutex);
        l = d.live;
    }
    if (!l || !request || !answer || len <= 0) return -1;
    answer[0] = 0;
    int n = len;
    int r = l->getExt(kind, request, answer, n);
    answer[len - 1] = 0;
    return r;
}

int CMediaSession::setAppDataCallback(const AppDataProc& proc)
{
    m_impl->leaveFanOut();
    {
        std::lock_guard g(m_impl->mutex);
        if (!m_impl->procs && !proc.empty()) m_impl->procs = std::make_unique<Impl::FrameProcs>();
        if (m_impl->procs) m_impl->procs->app = proc;
    }
    // Detaching before destroy: no call of the old procedure after return.
    if (proc.empty()) m_impl->gate.waitIdle();
    return 0;
}

int CMediaSession::putSinkPacket(int track, CMediaFrame& frame)
{
    Impl& d = *m_impl;
    Detail::CGatePass pass(d.gate);
    if (!pass || !frame.valid()) return -1;
    MediaFrameProc proc;
    {
        std::lock_guard g(d.mutex);
        if (const MediaFrameProc* found = d.attachedFor(track)) proc = *found;
    }
    d.bytesReceived += frame.size();
    if (proc.empty()) return d.toSourceSink(track, frame) ? 0 : -1;
    proc(track, frame);
    return 0;
}

int CMediaSession::enableMedia(int index, int)
{
    m_impl->leaveFanOut();
    ILiveStreamSource* l;
    IVodStreamSource* v;
    {
        std::lock_guard g(m_impl->mutex);
        l = m_impl->live;
        v = m_impl->vod;
    }
    if (l) return l->enableOneMedia(index);
    if (v) return v->enableOneMedia(index);
    return -1;
}

int CMediaSession::disableMedia(int index, int)
{
    m_impl->leaveFanOut();
    ILiveStreamSource* l;
    IVodStreamSource* v;
    {
        std::lock_guard g(m_impl->mutex);
        l = m_impl->live;
        v = m_impl->vod;
    }
    if (l) return l->disableOneMedia(index);
    if (v) return v->disableOneMedia(index);
    return -1;
}

int CMediaSession::getSrtpKeyConfig(int track, SrtpKeyConfig& config)
{
    std::lock_guard g(m_impl->mutex);
    if (!m_impl->srtp) return -1;
    auto it = m_impl->srtp->configs.find(track);
    if (it == m_impl->srtp->configs.end()) return -1;
    config = it->second.first;
    return 0;
}

int CMediaSession::setSrtpKeyConfig(int track, const SrtpKeyConfig& send, const SrtpKeyConfig& recv)
{
    auto srtp = std::make_shared<CSrtpSession>();
    if (srtp->setKeys(send, recv) < 0) return -1;
    std::lock_guard g(m_impl->mutex);
    if (!m_impl->srtp) m_impl->srtp = std::make_unique<Impl::SrtpKeys>();
    m_impl->srtp->configs[track] = {send, recv};
    for (auto& t : m_impl->tracks)
        if (t->track == track) t->srtp = srtp;
    m_impl->srtp->sessions[track] = srtp;
    return 0;
}

std::shared_ptr<CSrtpSession> CMediaSession::Impl::srtpOf(Detail::TrackState& t)
{
    std::lock_guard g(mutex);
    if (!srtpOption) return nullptr;
    return t.srtp;
}

int CMediaSession::switchMedia(const MediaSwitchInfo& info)
{
    m_impl->leaveFanOut();
    Impl& d = *m_impl;
    if (info.liveCreate.empty()) return -1;
    ILiveStreamSource* src = info.liveCreate(info.dataSourceId.c_str());
    if (!src) return -1;
    d.releaseSource();
    d.gate.waitIdle();
    auto group = Detail::CSourceGroup::join(info.dataSourceId);
    std::vector<std::shared_ptr<Detail::TrackState>> tracks;
    {
        std::lock_guard g(d.mutex);
        Detail::CSourceGroup::leave(d.group);
        d.group = group;
        d.live = src;
        d.sdpSeen = false;
        d.initReturned = false;
        for (auto& t : d.tracks) {
            int key = Detail::CFramePacker::isProgramForm(t->form) ? -1 : t->track;
            if (t->packer && !Detail::CFramePacker::isSessionForm(t->form)) {
                t->packer = group->packer(key, t->form, t->maxPacket, t->payloadType, t->ntp);
                d.pinGopLocked(*t);
            }
            t->waitKey = true;
            tracks.push_back(t);
        }
    }
    if (src->init(SourceEventProc(&Impl::onSourceEvent, &d)) < 0) {
        d.releaseSource();
        return -1;
    }
    for (auto& t : tracks)
        if (t->direction == MediaConfigInfoRequest::directionSend) src->enableOneMedia(t->track);
    {
        std::lock_guard g(d.mutex);
        d.initReturned = true;
    }
    d.startSourceIfReady();
    return 0;
}

int CMediaSession::streamControl(const Json::Value& control)
{
    ILiveStreamSource* l;
    IVodStreamSource* v;
    {
        std::lock_guard g(m_impl->mutex);
        l = m_impl->live;
        v = m_impl->vod;
    }
    if (l) return l->streamControl(control);
    if (v) return v->streamControl(control);
    return -1;
}

} // namespace Corsa
