#pragma once

#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Media/IDevAudioEnc.h"
#include "Media/IDevVideoEnc.h"
#include "Media/IEncode.h"
#include "StreamSource/LiveChannelMemory.h"
#include "StreamSource/LiveEncodingPool.h"
#include "StreamSource/SharedEncoder.h"
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/StreamSource.h"

#include <json/value.h>

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

// The live stream of one stream of one of the device's own channels, fed
// by the host's encoders ("DevVideoEnc", up to two "DevAudioEnc") and
// following the host's encode configuration ("Encode"). The SDP is learnt
// from the first frames, or at once from what the channel's other sources
// last saw when it already plays; an optional start-up cache lets a late
// session begin with a key frame. Frames reach the session on the encoder threads
// with no lock of the source held.
class FLUMEN_INTERNAL CLocalLiveStreamSource : public Corsa::ILiveStreamSource, public CStreamSourceCore {
public:
    static constexpr int talkStream = 5;

    static CLocalLiveStreamSource* create(int channel, int subtype, const char* srcId);
    int SetChannelNo(int channelNo);

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int getSSRC(uint32_t* ssrc, int& count) override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int getErrinfo(std::string& text, void* context) override;
    virtual int init_sdp(Corsa::CMediaFrame& frame);
    using CStreamSourceCore::init_sdp;

    // Packet procedures of the encoders and the configuration procedure.
    void on_video_proc(int unused, Memory::CPacket& packet);
    void on_audio_proc(int channel, Memory::CPacket& packet);
    void onEncodeConfig(int channel, const Json::Value& streams);

    int sdpState() const { return m_initFlag; }
    // Frames held by the start-up cache now.
    size_t cachedFrames();
    // Whether frames that came before start (or before the SDP) are held.
    bool holdsFramesBeforeStart();
    bool holdsUndescribedFrames();
    // The encode descriptions the source follows now (the pooled copy).
    std::shared_ptr<const LiveEncoding> encodingNow();

private:
    struct MediaRef {
        std::atomic<int32_t> mediaIndex{SdpTrack::unassigned};
        std::atomic<int32_t> count{0}; // sessions that enabled the medium
    };
    struct LocalVideoInfo : MediaRef {
        SharedVideoEncoder videoEnc; // shared with the other sources of the encoder
        int32_t subtype = -1;
    };
    struct LocalAudioInfo : MediaRef {
        SharedAudioEncoder audioEnc;
    };
    struct LocalEncodeConfig {
        // The stream's settings as last set up, shared by the sources of
        // every viewer of the stream (shareEncodeConfig); null before init.
        std::shared_ptr<const Json::Value> config;
        std::atomic<bool> videoEnable{false};
        std::atomic<bool> audioEnable{false};
        Fundus::CMutex mutex;
    };
    struct CacheEntry {
        int32_t mediaIndex;
        Corsa::CMediaFrame frame;
    };

    CLocalLiveStreamSource(int channel, int subtype, const char* srcId);
    ~CLocalLiveStreamSource() override;

    int init_stream_modifier();
    void onModifierEvent(IStreamModifier::EventType type, void* data);

    // The stream's encode descriptions: the pooled copy, shared with the
    // other sources of the stream. Read under m_sdpMutex; changed, under
    // it, by a changed copy taking the place of the shared one.
    const LiveEncoding& encoding() const { return *m_encoding; }
    template <class Change>
    void changeEncoding(Change&& change)
    {
        LiveEncoding next = *m_encoding;
        change(next);
        if (!(next == *m_encoding))
            m_encoding = shareLiveEncoding(next);
    }
    bool keyInfoFlag2(); // takes m_sdpMutex
    // The encode-description steps of a frame, under m_sdpMutex.
    int learnVideo(Corsa::CMediaFrame& frame);
    int learnAudio(Corsa::CMediaFrame& frame);

    int init_encode_info(Corsa::CMediaFrame& frame);
    int init_sdp_info();
    int buildSdp(); // init_sdp_info's parts: the parsed SDP of the encoders' formats
    // Once the SDP is built: its text, shared with the channel's other
    // sources, replaces the parsed form the source no longer needs (a
    // rebuild starts from nothing). Under m_sdpMutex.
    void keepSdpText();
    void cache_and_send_frame(int mediaIndex, Corsa::CMediaFrame& frame);
    void deliver(int mediaIndex, Corsa::CMediaFrame& frame, bool videoPath);
    void keepBeforeStart(int mediaIndex, const Corsa::CMediaFrame& frame); // under m_cacheMutex
    // Asks for the lines the frame path reads, this source's and (by the
    // hand-out's order on this thread) the next source's.
    void prefetchFramePath(const void* frameRecord) const;
    // The lines those are in: from the base's last members to m_beforeStart.
    std::array<const void*, 4> framePathLines() const
    {
        const char* at = reinterpret_cast<const char*>(&m_dumpOpen);
        const char* end = reinterpret_cast<const char*>(&m_beforeStart + 1) - 1;
        return {at, at + 64, at + 128, end};
    }
    // After the SDP is built: a frame to its media index and on.
    void routeVideo(Corsa::CMediaFrame& frame);
    void routeAudio(Corsa::CMediaFrame& frame);
    // Frames from a video key frame on that came before the SDP could be
    // built; they go on, in order, once it is.
    void holdUndescribed(const Corsa::CMediaFrame& frame, bool videoPath);
    void routeUndescribed();
    // Hands the kept frames to the procedure in order, live frames that come
    // meanwhile queued behind them; true when a key frame was among them.
    bool replayBeforeStart(const Corsa::SourceFrameProc& proc);
    void dump(const Corsa::CMediaFrame& frame);
    void reportEvent(int event, bool withSdp, int flag);
    void reportText(int event, const std::string& text);
    bool frameTraceSelected(const char* func) const;
    // Header check and declared-length check of a frame from the encoder;
    // on failure records the frame error and logs. `declared` is the header's
    // total length.
    bool acceptPrivateFrame(const Corsa::CMediaFrame& frame, uint32_t& declared);
    // Once the SDP is out: a frame whose encode format changed marks the SDP
    // for rebuilding (state 4) and tells the owner.
    void checkFormatChange(Corsa::CMediaFrame& frame, bool videoPath);
    // Builds or rebuilds the SDP from a frame while the state asks for it;
    // true when the frame goes no further: the first SDP is not (yet) built.
    bool initSdpFrom(Corsa::CMediaFrame& frame, bool videoPath);
    // At init, on a channel that already plays: the SDP from the channel's
    // last key frame and audio frames. They only describe: the viewer starts
    // with the frames its media session holds or the encoder sends next.
    void describeFromChannel();

    int init_local_encoder();
    int update_config(const Json::Value& config);
    int init_audioSdp(const Json::Value& config);
    // Gets (and, from a configuration change, starts) the audio encoders.
    int get_audio_encoders(bool startNow);
    void stop_all_encoder();
    Media::IEncode::RealEncodeProc encodeProc();
    Media::IDevVideoEnc::PacketProc videoProc();
    Media::IDevAudioEnc::PacketProc audioProc();

    static constexpr size_t maxBeforeStartFrames = 100;
    static constexpr size_t maxBeforeStartBytes = 4u << 20;
    // The low-latency start-up cache: from the last key frame, the frames a
    // starting session begins with (made with the first frame it keeps).
    struct StartUpCache {
        std::list<CacheEntry> queue;
        int32_t videoCount = 0;
        bool sendDirect = true;
    };
    // Frames from the last key frame that came before start (or while start
    // hands them over, replaying); let go once they are handed over.
    struct BeforeStart {
        std::list<CacheEntry> frames;
        size_t bytes = 0;
        bool replaying = false;
    };
    // Frames before the SDP (mediaIndex 1: video path, 0: audio path); let
    // go once they are routed.
    struct Undescribed {
        std::list<CacheEntry> frames;
        size_t bytes = 0;
    };

    // Members largest first, and those every frame reads (prefetchFramePath)
    // together at the front, right behind the base's (framePathLines).
    LocalVideoInfo m_videoInfo;
    MediaRef m_assistInfo;
    MediaRef m_metaInfo;
    std::atomic<int64_t> m_stopCount{0};
    StreamModifierPtr m_modifier;
    std::shared_ptr<CLiveChannelMemory> m_channelMemory; // set in init, before the encoders start
    Fundus::CMutex m_cacheMutex; // start-up cache, frames before start and the kept frame procedure
    std::atomic<bool> m_undescribedHeld{false};
    std::atomic<bool> m_lowLatency{false};
    bool m_stampArrival = false;
    bool m_audioMix = false;
    std::unique_ptr<BeforeStart> m_beforeStart;   // under m_cacheMutex
    std::unique_ptr<StartUpCache> m_startUpCache; // under m_cacheMutex
    LocalAudioInfo m_audioInfo[2];
    LocalEncodeConfig m_encodeConfig;
    // The source's content text (URL path and query), one copy for the
    // viewers that asked for the same.
    std::shared_ptr<const std::string> m_srcId;
    std::shared_ptr<const LiveEncoding> m_encoding; // never null; under m_sdpMutex
    std::shared_ptr<const std::string> m_sdpText; // the built SDP; under m_sdpMutex
    std::unique_ptr<Undescribed> m_undescribed; // under m_undescribedMutex
    std::atomic<int64_t> m_configRunning{0};
    int32_t m_channel = 0;
    int32_t m_subtype = 0;
    int32_t m_channelNo = 0;
    int32_t m_audioChannelNo = 0;
    int32_t m_cacheNum = 0;
    Fundus::CMutex m_sdpMutex;   // SDP build, encode descriptions, SDP text copies
    Fundus::CMutex m_undescribedMutex;
    Fundus::CMutex m_encoderMutex; // encoder slots against a configuration change
    Fundus::CMutex m_videoEncMutex; // the video encoder reference; never held across a host call
};

} // namespace Ostrel::Flumen
