#pragma once
// Inner state of CMediaSession, shared by its control and frame paths.

#include "Corsa/Session/CallbackGate.h"
#include "EngineClock.h"
#include "FanOutGroup.h"
#include "FrameMeter.h"
#include "SenderTransport.h"
#include "SessionConverter.h"
#include "SourceGroup.h"
#include "TrackReceiver.h"

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/IVodStreamSource.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/ITransformat.h"
#include "Corsa/SessionReports.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Fundus/Mutex.h"

#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corsa {

class CTransportChannelIndepent;

namespace Detail {

// The option records a session was given (setOption), by id. A session
// holds a handful of small records for its life: one buffer of
// {id, size, bytes} entries costs a fraction of a map node and a vector each.
class COptionRecords {
public:
    struct Bytes {
        const uint8_t* data = nullptr; // null: never set
        size_t size = 0;
    };
    Bytes find(int id) const;
    // Replaces the record of that id.
    void set(int id, const uint8_t* p, size_t n);

private:
    struct Head {
        int32_t id;
        uint32_t size;
    };
    std::vector<uint8_t> m_bytes;
};

// The receive side of a track (a receive track, or the back channel of a
// send track): the receiver, what waits for it, and the counters the
// statistics, reports and events read.
struct TrackReceive {
    // Whoever holds recvMutex feeds the receiver; nobody waits
    // for it: a thread that finds it taken leaves its packet in `pending`
    // for the holder, so that a procedure called under it may call back
    // into the session (detach, stopMedia) without a lock cycle.
    Fundus::CMutex recvMutex;
    Fundus::CMutex pendMutex;
    // A list, not a deque: a deque takes a block of its own as soon as it
    // exists, and most receive tracks never find the lock taken.
    std::list<CMediaFrame> pending;
    std::unique_ptr<CTrackReceiver> nextReceiver; // a new SDP's receiver, swapped in by the holder
    std::unique_ptr<TransformatParameterEx> nextParam; // for the converter, handed over alike
    uint64_t packetsLostBase = 0; // of the receivers replaced (holder only)
    uint64_t framesLostBase = 0;
    static constexpr size_t maxPending = 4096;
    std::unique_ptr<CTrackReceiver> receiver;
    ITransformat* converter = nullptr; // receive procedure's converter (owned)
    bool firstReceived = false;
    uint32_t localSsrc = 0; // ours, in receiver reports
    std::atomic<uint64_t> packetsReceived{0};
    std::atomic<uint64_t> bytesReceived{0};
    std::atomic<uint64_t> framesReceived{0};
    std::atomic<uint64_t> packetsLost{0};
    std::atomic<uint64_t> framesLost{0};
    std::atomic<uint32_t> jitter{0};
    std::atomic<uint32_t> recvClock{90000};
    std::atomic<uint32_t> senderSsrc{0};
    std::atomic<uint16_t> lastRecvSeq{0};
    std::atomic<uint32_t> lastRecvTs{0};
    std::atomic<uint64_t> lossSinceUtcMs{0};
    // What the last lost-frame report covered (tick only).
    uint64_t reportedFramesLost = 0;
    uint64_t reportedPacketsLost = 0;

    TrackReceive() = default;
    TrackReceive(const TrackReceive&) = delete;
    TrackReceive& operator=(const TrackReceive&) = delete;
    ~TrackReceive()
    {
        if (converter) converter->destroy();
    }
};

struct TrackState {
    // What a viewer's frame reads and writes of its track, side by side at
    // the front (behind the shared block's counts): three lines a frame.
    int track = 0;
    int ch1 = 0;
    int form = formPrivateFrame;
    // Frame path only (the source's thread).
    std::atomic<bool> waitKey{true};
    std::shared_ptr<CFramePacker> packer; // RTP forms
    // Per-session forms (RTMP, FLV): the session's converter, found at its
    // first key frame and shared with sessions that start there alike.
    std::shared_ptr<CSessionConverter> sessionConverter;
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> framesDropped{0}; // refused by the channel's overflow policy
    std::atomic<uint32_t> lastTs{0};
    std::atomic<uint16_t> lastSeq{0};
    CFrameMeter meter;
    // Those lines, from the shared count just before the track (its block
    // of allocate_shared) to the meter's end, for fetching ahead.
    std::array<const void*, 4> frameLines() const
    {
        const char* at = reinterpret_cast<const char*>(this);
        const char* end = reinterpret_cast<const char*>(&meter + 1) - 1;
        return {at - sizeof(long), at + 56, at + 120, end};
    }

    int direction = MediaConfigInfoRequest::directionSend;
    int ch2 = 1;
    int maxPacket = 1460;
    int payloadType = -1;
    bool rtcp = false;
    bool ntp = false; // RTP time extension (option 7)
    bool nack = false; // retransmission requests (options 32 / 23)
    bool keepDamaged = false; // option 31 set to 0
    // Held on `packer` until the session's start has settled (under the
    // session's mutex): the GOP before the newest stays for that start.
    std::unique_ptr<CFramePacker::CGopPin> gopPin;
    std::shared_ptr<CSrtpSession> srtp;   // keys of this session's track (per session, never shared)
    // This session's own SSRC and payload type on the track (option 21 and
    // the configured SDP): written into its protected copy of each packet,
    // since the packed bytes are shared with other sessions. 0 / -1: as packed.
    uint32_t sessionSsrc = 0;
    // The track also receives (talk back on a send session).
    bool backChannel = false;
    // Without a transport channel the TS forms are packed here, per session,
    // and the frame procedure receives the chunks (HLS segmenting).
    Fundus::CMutex chunkMutex;
    std::unique_ptr<CTsFrameMuxer> chunkMux;
    // Receive side: packets SRTP refused before any passed; a long run means
    // the keys are not the sender's, which is reported once.
    std::atomic<uint32_t> srtpRefusedRun{0};
    std::atomic<bool> srtpAccepted{false};
    static constexpr uint32_t srtpRefusalReport = 32;
    std::atomic<uint64_t> dropSinceUtcMs{0}; // first refusal of the current period
    // What the last report of dropped frames covered (tick only).
    uint64_t reportedFramesDropped = 0;
    // The receive side; null on a track that only sends (every viewer's).
    // Made with the receiver at configuration, before the track is
    // published, and kept for the track's life: its presence needs no lock.
    std::unique_ptr<TrackReceive> recv;
};

} // namespace Detail

struct alignas(64) CMediaSession::Impl final : Detail::CFanOutMember {
    explicit Impl(CMediaSession* s, IMediaEventObserver* o) : self(s), observer(o) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Blocks of one size from the peer blocks (PeerBlocks.h), as the
    // viewers' tracks and channels: a source's thread reaches every viewer's
    // session once a frame, and its lines then share a few pages.
    static void* operator new(size_t size, std::align_val_t align);
    static void operator delete(void* p, size_t size, std::align_val_t align) noexcept;

    // What a frame's own path reads and writes, side by side at the front
    // of the session's first three lines: what the kernel copies for the
    // other viewers between two of this session's frames leaves none of its
    // state in the cache, and each line is a miss a viewer and frame.
    Detail::CCallbackGate gate;
    // Control state, under `mutex` (never held across calls into the
    // source, the observer or a procedure).
    Fundus::CMutex mutex;
    std::atomic<bool> streaming{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> ending{false};
    // Playback on a transport: frames from playMedia until startStreaming
    // (the PLAY reply goes first) are held, then sent, so that the key frame
    // at a seek point (or the frames after a resume) are not lost.
    std::atomic<bool> holding{false};
    std::atomic<bool> releasing{false};
    std::atomic<bool> startSettled{false}; // see the start's state below
    std::atomic<bool> firstVideoSent{false};
    std::atomic<bool> firstAudioSent{false};
    std::atomic<bool> mediaNotified{false}; // event 9 once per start
    std::atomic<bool> inWalk{false};        // see the fan-out below
    std::atomic<bool> fanOutRefused{false}; // the source hands no frames over
    // First bytes of the options the frame path reads, kept beside the map
    // by setOption (noteOption, under mutex) so that a frame needs no look-up.
    bool gopCacheOption = false;  // 6
    bool srtpOption = false;      // 15
    bool haveEventOption = false; // 2
    FrameEventConfig eventOption{};
    CTransportChannel* transport = nullptr;
    // The transport when it is a stream channel of exactly that type: its
    // sends are called directly, and the frame path reads none of its
    // table's line (setTransportLocked keeps the two together).
    CTransportChannelInterleave* streamChannel = nullptr;
    void setTransportLocked(CTransportChannel* channel);
    // The transport when setTransport was given a host's sender with a
    // stream channel (then `transport` points to it). Replaced only once no
    // frame uses it any more (after the gate's idle).
    std::unique_ptr<Detail::CSenderTransport> senderPath;
    Memory::TSharedPtr<IMediaAdapter> adapter;
    // The procedures the session's frames pass: the application's data
    // hook and the stream procedure. Made when one is first set and kept
    // (under mutex): a viewer's stream has neither.
    struct FrameProcs {
        AppDataProc app;
        MediaFrameProc stream;
    };
    std::unique_ptr<FrameProcs> procs;
    std::shared_ptr<Detail::CSourceGroup> group;
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> framesSent{0};
    // Written by the start sender only; read by the frame path once settled
    // (after the acquire of startSettled), to pass over what the start sent.
    std::atomic<uint64_t> startLastSerial{0};
    // A frame the walk refused for this session: its own path must not take it again.
    std::atomic<const uint8_t*> walkSkip{nullptr};
    // The sending tracks with what the frame path matches on, side by side:
    // finding a frame's track touches no track object (under mutex, rebuilt
    // whenever `tracks` changes). The first lie in the session's own lines
    // (a viewer's stream has one or two), any others in a block of their own.
    struct SendRoute {
        int track = 0;
        bool program = false; // one stream of every media: takes any media index
        std::shared_ptr<Detail::TrackState> state; // null: no route here
    };
    struct SendRoutes {
        static constexpr size_t inlineRoutes = 2;
        std::array<SendRoute, inlineRoutes> first;
        std::unique_ptr<std::vector<SendRoute>> more;
        // The first route a frame of the media index takes, or null.
        const SendRoute* find(int mediaIndex) const;
        const SendRoute* front() const { return first[0].state ? &first[0] : nullptr; }
        void add(SendRoute r);
        void clear();
    };
    SendRoutes sendRoutes;
    void rebuildSendRoutesLocked();

    CMediaSession* self;
    IMediaEventObserver* observer;

    // Control state, under `mutex`.
    int kind = 0;
    bool playback = false;
    bool initReturned = false;
    bool sdpSeen = false;
    bool sourceStarted = false;
    ILiveStreamSource* live = nullptr;
    IVodStreamSource* vod = nullptr;
    // Converters of the per-session forms, one per form for all its media
    // (by form; RTMP and FLV sessions have one or two, the others none).
    std::vector<std::pair<int, std::shared_ptr<Detail::CSessionConverter>>> sessionConverters;
    std::vector<std::shared_ptr<Detail::TrackState>> tracks;
    // Procedures attached for received frames, by track (a few at most).
    std::vector<std::pair<int, MediaFrameProc>> attached;
    // The procedure attached for the track, or null (under mutex).
    const MediaFrameProc* attachedFor(int track) const;
    Detail::COptionRecords options;
    // SRTP keys by track (send, receive) and their sessions: made when keys
    // are first set, as few sessions have any.
    struct SrtpKeys {
        std::map<int, std::pair<SrtpKeyConfig, SrtpKeyConfig>> configs;
        std::map<int, std::shared_ptr<CSrtpSession>> sessions;
    };
    std::unique_ptr<SrtpKeys> srtp;
    MediaPlayInfoResponse lastPlay;
    // The source's SDP as last announced, one pooled copy for all the
    // sessions of a stream.
    std::shared_ptr<const std::string> lastSdp;

    MediaFrameProc streamProcLocked() const { return procs ? procs->stream : MediaFrameProc(); }
    AppDataProc appDataLocked() const { return procs ? procs->app : AppDataProc(); }
    std::atomic<uint64_t> bytesReceived{0};
    std::atomic<bool> gopPending{false}; // option 6: the cached GOP goes first
    // Option 6, a start: the cached GOP goes out at once (from startStreaming)
    // and the live frames follow it with none repeated or left out. One
    // thread at a time sends (`startSender`); frames that come meanwhile
    // wait in `startWaiting` for it. Once the GOP is out and nothing waits
    // (`startSettled`), frames go straight out again with no lock, passing
    // over any the start sent (another viewer's thread can have put a frame
    // into the GOP before this session's own thread reached it).
    Fundus::CMutex startMutex;
    bool startSender = false;                          // under startMutex
    Fundus::CMutex holdMutex; // of the playback hold below (beside the start's: no gap)
    std::vector<Detail::CSourceGroup::GopFrame> startWaiting; // under startMutex
    // The start sends the held GOP (a start with option 6): the session's
    // own frames may then find frames of the group between the two to send.
    std::atomic<bool> startFromGop{false};
    // A frame of the session's own path has gone through the start while
    // live: from here its own frames follow what the start sent.
    std::atomic<bool> startMet{false};
    static constexpr size_t maxStartWaiting = 600;
    // Made by the first play that holds (under holdMutex) and kept from
    // then on: a live session never holds.
    struct HeldFrames {
        bool fromKey = true; // after a seek or a first play
        bool started = false;
        std::vector<std::pair<int, CMediaFrame>> frames;
        size_t bytes = 0;
    };
    std::unique_ptr<HeldFrames> held; // under holdMutex
    static constexpr size_t maxHeldFrames = 600;
    static constexpr size_t maxHeldBytes = 16u << 20;
    std::atomic<uint64_t> framesReceived{0};

    // Engine tick (its own thread): reports and time-outs.
    std::shared_ptr<Detail::CEngineClock::Hook> clock;
    uint64_t lastReportMs = 0;
    uint64_t lastLossReportMs = 0;
    uint64_t lastDelayReportMs = 0;
    uint64_t lastFlowMs = 0;
    uint64_t lastFlowBytes = 0;
    uint64_t lastBandwidthBytesIn = 0;
    uint64_t lastBandwidthBytesOut = 0;
    uint32_t inKbps = 0, outKbps = 0; // of the last lost-report period
    static constexpr uint64_t reportPeriodMs = 5000;
    static constexpr uint64_t defaultFlowPeriodMs = 10000;

    void noteOption(int id);

    // What the frame path needs of the control state, taken under one lock
    // per frame.
    struct SendContext {
        AppDataProc app;
        MediaFrameProc proc;
        CTransportChannel* channel = nullptr;
        CTransportChannelInterleave* stream = nullptr; // streamChannel
        Memory::TSharedPtr<IMediaAdapter> adapter;
        FrameEventConfig events{};
        bool haveEvents = false;
        bool gopCache = false;
        bool srtp = false;
        // With gopCache, and until the first start settles. The session's
        // own, not a reference: the group is replaced only once no frame is
        // under way (switchMedia waits for the gate), and a copy would write
        // the count that every viewer's sender thread writes.
        Detail::CSourceGroup* group = nullptr;
        int trackFor = -1; // media index `track` was looked up for
        std::shared_ptr<Detail::TrackState> track;
        // Asks for the lines of the track, channel and adapter the send reads.
        void prefetch() const;
    };
    // The session's own lines a frame's path reads (one list for the
    // prefetch and for a walk's warm lines): its first three.
    std::array<const void*, 3> framePathLines() const
    {
        const char* at = reinterpret_cast<const char*>(this);
        return {at, at + 64, at + 128};
    }
    void prefetchFramePath() const;
    void warmLinesOf(const Detail::TrackState& t, const CTransportChannel* channel,
                     const CTransportChannelInterleave* stream, const IMediaAdapter* ad, Detail::WarmLines& out) const;
    void takeSendContext(int mediaIndex, SendContext& out);
    int startHandOver(int mediaIndex, CMediaFrame& frame, uint64_t serial, const SendContext& ctx);
    // Sends, as the one start sender, the cached GOP while it is due and the
    // frames that waited, then lets go.
    void drainStart();
    // The track's pin while the start has not settled, else none (under mutex).
    void pinGopLocked(Detail::TrackState& t);
    // Once the start has settled: the tracks' pins go.
    void releaseGopPins();
    // As the start sender: a frame of the session's own path, after any
    // frames the group holds between the last one sent and it.
    void sendOwnStartFrame(Detail::CSourceGroup::GopFrame& f, const SendContext* ctx, bool live,
                           Detail::CSourceGroup* from);
    std::shared_ptr<Detail::TrackState> sendTrackLocked(int mediaIndex) const;

    // Source procedures.
    int onSourceEvent(int type, const TransformatParameter* param);
    int onSourceFrame(int mediaIndex, CMediaFrame& frame);
    // mayStream false: the frame reaches the application procedure only (the
    // start sender decided, under its lock, that streaming had not begun).
    // mayJoin: the frame came straight from the source; after it the session
    // may join its converter's fan-out.
    int handleFrame(int mediaIndex, CMediaFrame& frame, const SendContext* given = nullptr, bool mayStream = true,
                    bool mayJoin = false);

    // The fan-out (FanOutGroup.h): a session whose stream runs plainly on a
    // shared converter takes its frames from its converter's walk instead of
    // its source. fanOutMutex orders joins and leaves; the walk* fields are
    // written under it before the session is added and read by the walk only.
    Fundus::CMutex fanOutMutex;
    // What the session joined a walk with: the walk, the track and adapter
    // its lane points to (the walk's entry holds the lane its turns use) and
    // the converter its folds and refusals reach. Made at the first join
    // (under fanOutMutex) and kept for the session's life, so that the walk's
    // calls (walkFold, walkLeft) never find it gone; only sessions of a
    // shared converter (RTMP, FLV) ever join.
    struct WalkJoin {
        std::shared_ptr<Detail::CFanOutGroup> walk; // under fanOutMutex
        std::shared_ptr<Detail::TrackState> track;
        Memory::TSharedPtr<IMediaAdapter> adapter;
        Detail::CSessionConverter* converter = nullptr;
    };
    std::unique_ptr<WalkJoin> joined;
    void tryJoinFanOut(const SendContext& c, const std::shared_ptr<Detail::TrackState>& t);
    // Out of the walk; once this returns no walk reaches the session. Before
    // its channel, adapter, tracks or source change or go.
    void leaveFanOut();
    void walkFold(const Detail::WalkTally& tally) override;
    // What the walk has counted for the session so far goes into its own
    // counters: before any of them is read.
    void foldWalk();
    void walkLeft(bool skipFrame, const CMediaFrame& frame) override;
    void holdFrame(int mediaIndex, const CMediaFrame& frame);
    void releaseHeld();

    void startSourceIfReady();
    void releaseSource();
    std::shared_ptr<Detail::TrackState> sendTrack(int mediaIndex);
    // stream: the channel when it is the session's streamChannel, else null.
    int sendOnTrack(Detail::TrackState& t, int mediaIndex, CMediaFrame& frame, CTransportChannel* channel,
                    CTransportChannelInterleave* stream, const Memory::TSharedPtr<IMediaAdapter>& adapter,
                    bool srtpOn = true);
    void sendBye(Detail::TrackState& t, CTransportChannel* channel);
    // Returns when the next tick is due (0: the next period).
    uint64_t onTick(uint64_t nowMs);
    int notifyOther(int type, const EventParameter* p) { return self->notifyOtherEvent(type, p); }
    // Every report period: RTCP sender (and receiver) reports of the RTP
    // tracks that asked for RTCP, and the send statistics event when option 2
    // asks for it.
    void periodicReports(CTransportChannel* channel, const std::vector<std::shared_ptr<Detail::TrackState>>& list);
    void sendRtcp(Detail::TrackState& t, CTransportChannel* channel, bool bye);
    void sendReceiverReport(Detail::TrackState& t, CTransportChannel* channel);
    // Protects (SRTP on) and sends one RTCP compound on the track's RTCP channel.
    void sendRtcpPacket(Detail::TrackState& t, CTransportChannel* channel, std::vector<uint8_t>& rtcp);
    // Frame events 20/21/22/34 and the flow tick (25) when they are due.
    // Each returns when it is next due (0: every period, UINT64_MAX: never).
    uint64_t frameEvents(uint64_t nowMs, const std::vector<std::shared_ptr<Detail::TrackState>>& list);
    uint64_t flowTick(uint64_t nowMs);
    // Event 20 / 21 with its LostFrameFigures (bandwidths of the current period).
    void reportLost(int event, const Detail::TrackState& t, uint64_t sinceUtcMs, uint64_t span, uint32_t frames,
                    uint32_t count);
    bool frameEventConfig(FrameEventConfig& out) const; // under mutex
    void notifyMediaOnce();
    // No transport: TS chunks of one frame to the procedure; -1 none made.
    int deliverTsChunks(Detail::TrackState& t, int mediaIndex, const CMediaFrame& frame, const MediaFrameProc& proc);
    // At the end of a file: what the fMP4 converters still hold goes to the procedure.
    void flushConverters();
    // The fMP4 forms without a transport: the converter's pieces go to the procedure.
    int deliverConverterChunks(Detail::TrackState& t, int mediaIndex, const CMediaFrame& frame,
                               const MediaFrameProc& proc);
    // What a media adapter made of a frame (a shortened header, a frame
    // head of its own), kept with the shared packing its other ranges point into.
    struct AdapterOutput {
        std::shared_ptr<const Detail::PackedFrame> packed;
        std::vector<CMediaFrame> frames;
    };
    // What the adapter gives for one packed chunk of the frame goes into the
    // unit's ranges; what it made itself (not a range of the chunk) is kept
    // in `made`.
    static void adaptChunk(IMediaAdapter& ad, int ch, const CMediaFrame& c, const CMediaFrame& frame, SendUnit& u,
                           std::shared_ptr<AdapterOutput>& made);
    // The unit keeps the shared packing, and what the adapter made beside it.
    static void keepPacking(SendUnit& u, const std::shared_ptr<const Detail::PackedFrame>& packed,
                            std::shared_ptr<AdapterOutput>&& made);
    int sendChunks(Detail::TrackState& t, const std::shared_ptr<const Detail::PackedFrame>& packed,
                   const CMediaFrame& frame, CTransportChannel* channel, const Memory::TSharedPtr<IMediaAdapter>& ad,
                   bool admitted);
    int sendProtected(Detail::TrackState& t, const Detail::PackedFrame& packed, CTransportChannel* channel,
                      CSrtpSession& srtp);
    int sendProtectedDatagrams(Detail::TrackState& t, const Detail::PackedFrame& packed,
                               CTransportChannelIndepent& udp, CSrtpSession& srtp);
    // Packet i of packed as this session sends it (its payload type and
    // SSRC), protected in the caller's run into out (room for its size +
    // kMaxTrailer): the length, or -1. The same packet again gives the same
    // bytes again.
    int protectPacket(Detail::TrackState& t, CSrtpSession::RtpRun& run, const Detail::PackedFrame& packed, size_t i,
                      uint8_t* out);
    // The track's SRTP session when option 15 is on and keys are installed.
    std::shared_ptr<CSrtpSession> srtpOf(Detail::TrackState& t);
    bool optionByte(int id) const;
    // SSRC the track's packets go out with (the session's own when set).
    static uint32_t sendSsrc(const Detail::TrackState& t);
    // RTCP picture loss / full intra requests: a key frame from the source,
    // at most once a second.
    void keyFrameRequested();
    std::atomic<uint64_t> lastKeyRequestMs{0};
    static constexpr uint64_t keyRequestGapMs = 1000;
    // A received frame nobody attached for: a back channel's goes to the live source.
    bool toSourceSink(int track, CMediaFrame& frame);

    // Receive path: packets the channel hands over.
    void onChannelPacket(int ch, const CMediaFrame& packet);
    void receiveMedia(Detail::TrackState& t, const CMediaFrame& packet);
    // Queues an end-of-stream mark behind the packets already pending: 0, -1 for no such receive track.
    int flushReceive(int track);
    void receiveRtcp(Detail::TrackState& t, int ch, const CMediaFrame& packet);
    // A received frame: through the receive converter when there is one, then to the attached procedure.
    void received(Detail::TrackState& t, CMediaFrame& frame);
    void deliver(Detail::TrackState& t, CMediaFrame& frame);
    void updateReceiveCounters(Detail::TrackState& t);
    void fillRecvStatistics(RecvJitterStat& out);
    bool nackEnabled() const; // under mutex
    // Receive side: asks the sender again for the packets a gap left out.
    void sendNack(Detail::TrackState& t, const std::vector<uint16_t>& missing);
    // Send side: the packets a receiver asked for again, from the packer's history.
    void retransmit(Detail::TrackState& t, const std::vector<uint16_t>& sequences);
    // Feeds what is pending (and, from the tick, releases held packets) if
    // no other thread is at it.
    void drainReceive(Detail::TrackState& t, bool poll);
    static int setUpReceiver(Detail::TrackState& t, const std::string& sdp, const TransformatCreateProc& proc,
                             const TransformatParameterEx& param);
};

} // namespace Corsa
