#pragma once
// Inner state of CMediaSession, shared by its control and frame paths.

#include "CallbackGate.h"
#include "SourceGroup.h"

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/IVodStreamSource.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Rtp/RtpReceiver.h"
#include "Corsa/Ts/PrivateFrameBridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corsa {

namespace Detail {

struct TrackState {
    int track = 0;
    int direction = MediaConfigInfoRequest::directionSend;
    int ch1 = 0;
    int ch2 = 1;
    int form = formPrivateFrame;
    int maxPacket = 1460;
    int payloadType = -1;
    bool rtcp = false;
    std::shared_ptr<CFramePacker> packer; // RTP forms
    std::shared_ptr<CSrtpSession> srtp;   // keys of this session's track (per session, never shared)
    // Frame path only (the source's thread).
    std::atomic<bool> waitKey{true};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> lastTs{0};
    std::atomic<uint16_t> lastSeq{0};
    // Receive side (the channel's reactor thread only).
    std::unique_ptr<CRtpReceiver> receiver;
    CPrivateFrameBuilder builder;
    EsCodec codec = EsCodec::none;
    uint32_t clockRate = 90000;
    bool haveFirstTs = false;
    uint32_t firstTs = 0;
    uint64_t tsBase = 0; // 90 kHz time of firstTs's wraps
    uint32_t lastRecvTs = 0;
    bool firstReceived = false;
    std::atomic<uint64_t> packetsReceived{0};
    std::atomic<uint64_t> bytesReceived{0};
};

} // namespace Detail

struct CMediaSession::Impl {
    explicit Impl(CMediaSession* s, IMediaEventObserver* o) : self(s), observer(o) {}

    CMediaSession* self;
    IMediaEventObserver* observer;
    Detail::CCallbackGate gate;

    // Control state, under `mutex` (never held across calls into the
    // source, the observer or a procedure).
    std::mutex mutex;
    int kind = 0;
    bool playback = false;
    std::string content;
    ILiveStreamSource* live = nullptr;
    IVodStreamSource* vod = nullptr;
    std::shared_ptr<Detail::CSourceGroup> group;
    std::vector<std::shared_ptr<Detail::TrackState>> tracks;
    std::map<int, MediaFrameProc> attached;
    std::map<int, std::vector<uint8_t>> options;
    std::map<int, std::pair<SrtpKeyConfig, SrtpKeyConfig>> srtp;
    std::map<int, std::shared_ptr<CSrtpSession>> srtpSessions;
    MediaPlayInfoResponse lastPlay;
    TransformatParameterEx lastSdp;
    bool initReturned = false;
    bool sdpSeen = false;
    bool sourceStarted = false;

    CTransportChannel* transport = nullptr;
    Memory::TSharedPtr<IMediaAdapter> adapter;
    MediaFrameProc streamProc;
    AppDataProc appData;
    std::atomic<bool> streaming{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> ending{false};

    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> bytesReceived{0};
    std::atomic<bool> firstVideoSent{false};
    std::atomic<bool> gopPending{false}; // option 6: the cached GOP goes first
    std::atomic<bool> firstAudioSent{false};
    // Periodic reports, driven by the frames themselves (source thread).
    uint64_t lastReportMs = 0;
    static constexpr uint64_t reportPeriodMs = 5000;

    // Source procedures.
    int onSourceEvent(int type, const TransformatParameter* param);
    int onSourceFrame(int mediaIndex, CMediaFrame& frame);
    int handleFrame(int mediaIndex, CMediaFrame& frame);

    void startSourceIfReady();
    void releaseSource();
    std::shared_ptr<Detail::TrackState> sendTrack(int mediaIndex);
    int sendOnTrack(Detail::TrackState& t, int mediaIndex, CMediaFrame& frame, CTransportChannel* channel,
                    const Memory::TSharedPtr<IMediaAdapter>& adapter);
    void sendBye(Detail::TrackState& t, CTransportChannel* channel);
    // Every report period: RTCP sender reports of the RTP tracks that asked
    // for RTCP, and the send statistics event when option 2 asks for it.
    void periodicReports(CTransportChannel* channel);
    void sendRtcp(Detail::TrackState& t, CTransportChannel* channel, bool bye);
    int sendChunks(Detail::TrackState& t, const std::shared_ptr<const Detail::PackedFrame>& packed,
                   CTransportChannel* channel);
    int sendProtected(Detail::TrackState& t, const Detail::PackedFrame& packed, CTransportChannel* channel);
    // The track's SRTP session when option 15 is on and keys are installed.
    std::shared_ptr<CSrtpSession> srtpOf(Detail::TrackState& t);
    bool optionByte(int id) const;

    // Receive path: packets the channel hands over.
    void onChannelPacket(int ch, const CMediaFrame& packet);
    void receiveRtp(Detail::TrackState& t, const CMediaFrame& packet);
    void receiveRtcp(Detail::TrackState& t, int ch, const CMediaFrame& packet);
    void deliver(Detail::TrackState& t, CMediaFrame& frame);
    static int setUpReceiver(Detail::TrackState& t, const std::string& sdp);
};

} // namespace Corsa
