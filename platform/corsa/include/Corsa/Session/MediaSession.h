#pragma once
// The media session engine. Send mode: it makes the stream source through
// the request's procedure, relays the source's events to the observer, and
// once streaming sends every frame on each configured track in the packet
// form configMedia asked for, through the transport channel set with
// setTransport. A frame is packed once per packet form and source: every
// session of the same source shares the packed bytes (and the RTP sequence
// and SSRC of that form), so a source feeding many clients costs one
// packing per frame. A playback session on a transport holds what its
// source delivers from playMedia until startStreaming, so the PLAY reply
// goes first and nothing of the seek point is lost.
//
// Receive mode: what the channel hands over (RTP of the SDP's codecs, TS or
// PS in RTP, TS datagrams, JT/T 1078, the private forms) becomes whole
// private frames for the procedure attached to the track, through the
// track's receive converter when its procedure makes one. getRtpStatInfo
// and getOption(2) (RecvJitterStat) give the counters; option 32 asks the
// sender again for lost packets (RTCP NACK) and a sending session answers
// such requests; option 31 = 0 keeps frames with lost packets.
//
// Periodic work runs on an engine timer, not on frames: RTCP sender and
// receiver reports (every 5 s, tracks with RTCP on), released reorder
// buffers, events 15 (option 2 bit 0x2), 20 / 21 (bit 0x4, or option 9's
// flag 0x2, per lost-report period), 22 (bit 0x8, per delay-report period,
// frames later than the thresholds), 34 (receive statistics ready) and the
// flow tick 25 while option 1 is on: option 26 mode 0 every `value` ms,
// mode 1 every `value` bytes, otherwise every 10 s. Event 9 comes once, at
// the first media, when option 2 has bit 0x1.
//
// Threads: frames arrive on the source's thread and are sent from there;
// events reach the observer from source, reactor or engine-timer threads,
// never while the engine holds a lock that destroy or stopMedia take. Calls
// back into the session from inside an observer callback are allowed.
//
// Life: made by create, ended by destroy (never delete, never inside one of
// its own callbacks). Subclasses (the shared multicast channels) may
// override the operations and use the protected event relays.

#include "Corsa/IMediaAdapter.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Session/SessionRecords.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Tessel {
class CMediaStreamSender;
}

namespace Corsa {

class CTransportChannel;

using MediaFrameProc = Fundus::TFunction2<void, int, CMediaFrame&>;
// (channel in/out, frame) -> 1 pass on, anything else drop.
using AppDataProc = Fundus::TFunction2<int, int&, CMediaFrame&>;

// Option ids of CMediaSession::setOption and getOption (value sizes in
// brackets). getOption gives back what was set, except for ids 0 to 2,
// which it answers with the counters of MediaSessionStat.
enum MediaSessionConfigSet : int {
    mediaConfigOptimizing = 0,       // [4] bit 0 of the client's optimizing flags
    mediaConfigFlowReport = 1,       // [1] flow ticks (event 25) on
    mediaConfigFrameEvents = 2,      // [20] frame-event record: mask and report periods
    mediaConfigTimeZone = 3,         // [4]
    mediaConfigRtpNonstandard = 4,   // [1]
    mediaConfigSyncPts = 5,          // [4]
    mediaConfigGopCache = 6,         // [1] send new players the cached group of pictures
    mediaConfigRtpExtraNtp = 7,      // [1] NTP time in an RTP header extension
    mediaConfigStreamRtp = 8,        // [4] RTP arrives on a stream connection
    mediaConfigLostReport = 9,       // [72] lost-frame report record
    mediaConfigStartReport = 10,     // [72] start report record
    mediaConfigSourceWord = 11,      // [8] the client's first-frame UTC; the server reads its source's
                                     //     channel (high 32 bits) and subtype (low 32 bits) back
    mediaConfigFrameRateStat = 12,   // [1]
    mediaConfigRtpPtsInitProc = 13,  // [32] procedure record
    mediaConfigSrtp = 15,            // [1] tracks use their SRTP keys
    mediaConfigRemoteTime = 16,      // [24] {1, remote time information, its size}
    mediaConfigRecvPolicy = 17,      // [1]
    mediaConfigVodIFrameFirst = 18,  // [1] playback: the I-frame-first switch; with 33 a download
    mediaConfigRtpStatistics = 19,   // [1]
    mediaConfigNackReceive = 23,     // [1] answer and ask for lost packets like option 32
    mediaConfigUtcByPts = 24,        // [1] frame time from the PTS
    mediaConfigTransformat = 25,     // [4] 0: no receive converter for the back channel
    mediaConfigFlowStrategy = 26,    // [16] FlowNotifyStrategy: when flow ticks come
    mediaConfigRtpStatisticsEx = 30, // [1]
    mediaConfigDiscardIfLost = 31,   // [1] default 1: frames with lost packets are dropped
    mediaConfigNackSender = 32,      // [48] NACK sender record
    mediaConfigRawTransport = 33,    // [1]
    mediaConfigPackType = 34,        // [1]
    mediaConfigSpeed = 37,           // [8] playback speed (double)
    mediaConfigExtendedRtmp = 38,    // [1] the RTMP transformats write the extended form ("useERtmp")
    mediaConfigLocalSsrcs = 21,      // [32] uint32_t[8]: the session's own SSRC of each track (0: the packer's)
    mediaConfigAudioPacketMs = 40,   // [4] G.711 in packets of at most this many ms (0: as many as fit)
    mediaConfigRecvFlush = 41,       // [4] track: the received stream ended here (the end of one HLS
                                     //     segment); what its demuxer holds goes out now. Not kept.
    // Taken and kept for whoever reads them back; the engine itself does not act on them.
    mediaConfigKept14 = 14,          // [1]
    mediaConfigKept20 = 20,          // [1]
    mediaConfigKept22 = 22,          // [1]
    mediaConfigKept28 = 28,          // [8]
    mediaConfigCrossFileRtp = 36,    // [1] RTP of a playback that goes on across recordings (kept)
};

// What getOption answers for ids 0 to 2.
enum MediaSessionStat : int {
    mediaStatBytesSent = 0,     // [8]
    mediaStatBytesReceived = 1, // [8]
    mediaStatRecvJitter = 2,    // RecvJitterStat
};

// The kind of GetStatisticInfo: in, the caller's ask (statisticCounters
// leaves it as it is); out, whether the session serves live or playback.
enum MediaStatisticKind : int {
    statisticLive = 0,
    statisticPlayback = 1,
    statisticCounters = 2,
};

class CMediaSession {
public:
    static CMediaSession* create(IMediaEventObserver* observer);
    static void destroy(CMediaSession* session);
    // Sessions using that data source (the content given to createMedia);
    // < 0 when none.
    static int GetDataSrcRef(const char* sourceId);
    static int DoFrameStatistics(const char* content, bool on);

    // With a host's sender (attached to a stream channel's socket) the
    // session's media leave through that sender, in the channel's order
    // (CTransportChannelInterleave::sendThroughSender): its owner sends its
    // replies the same way, and the connection carries whole packets and
    // whole replies. A sender beside any other channel is not used.
    virtual int setTransport(CTransportChannel* channel, Tessel::CMediaStreamSender* sender = nullptr);
    virtual int createMedia(const MediaCreateInfoRequest& request);
    virtual int configMedia(const MediaConfigInfoRequest& request, MediaConfigInfoResponse& response);
    virtual int playMedia(const MediaPlayInfoRequest& request, MediaPlayInfoResponse& response);
    virtual int pauseMedia(const MediaPlayInfoRequest& request);
    virtual int stopMedia(const MediaStopInfoRequest& request);
    virtual int attach(int track, const MediaFrameProc& proc);
    virtual int detach(int track);
    virtual int startStreaming(const MediaFrameProc& proc);
    virtual int getPlayResponseInfo(MediaPlayInfoResponse& response);
    virtual int setOption(int id, const void* value, int len); // id: MediaSessionConfigSet
    virtual int GetStatisticInfo(int& kind, uint64_t& a, uint64_t& b); // kind: MediaStatisticKind
    virtual int setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter);
    virtual int GetStreamSourceInfo(std::string& text);
    virtual int GetStreamSourceInfo(int& code, std::string& text);
    virtual int updateMedia(const TransformatParameterEx& param);
    virtual int getRtpStatInfo(int track, RtpStatistics& stats);
    virtual int getMediaExt(int kind, const char* request, char* answer, int len);
    virtual int setAppDataCallback(const AppDataProc& proc);
    virtual int putSinkPacket(int track, CMediaFrame& frame);
    virtual ~CMediaSession();
    virtual int enableMedia(int index, int kind);
    virtual int disableMedia(int index, int kind);
    virtual int getSrtpKeyConfig(int track, SrtpKeyConfig& config);
    virtual int setSrtpKeyConfig(int track, const SrtpKeyConfig& send, const SrtpKeyConfig& recv);
    virtual int switchMedia(const MediaSwitchInfo& info);
    virtual int getOption(int id, void* value, int len);
    virtual int streamControl(const Json::Value& control);

    struct Impl;

protected:
    explicit CMediaSession(IMediaEventObserver* observer);
    CMediaSession(const CMediaSession&) = delete;
    CMediaSession& operator=(const CMediaSession&) = delete;

    // Relays to the observer (subclasses re-emit to their own users).
    int notifySdpEvent(int type, const TransformatParameterEx* param);
    int notifyOtherEvent(int type, const EventParameter* param);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Corsa
