#pragma once
// The source of an RTMP play of a live channel: the host's
// "Flumen.IRtmpLiveStream" frames, with the host's SDP or one built from the
// first frames. While it builds the SDP it keeps the frames since the last
// key frame and replays them once the SDP is out; nothing goes on before
// the first key frame. The plays of one name share the host's frames
// through one feed (StreamSource/LiveFeed.h).

#include "Component/ComPtr.h"
#include "Corsa/ILiveStreamSource.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/IRtmpStreams.h"
#include "Fundus/Mutex.h"
#include "Rtmp/StreamSource/RtmpSourceSdp.h"
#include "StreamSource/LiveFeed.h"
#include "StreamSource/StartFrames.h"

#include <atomic>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CRtmpLiveStreamSource : public Corsa::ILiveStreamSource,
                                             public CRtmpSourceSdp,
                                             public CLiveFeedSubscriber {
public:
    static Corsa::ILiveStreamSource* create(const char* url);
    explicit CRtmpLiveStreamSource(const std::string& url);
    ~CRtmpLiveStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
    int joinFanOut(const std::shared_ptr<Corsa::IFanOut>& fanOut) override;
    void leaveFanOut(const Corsa::IFanOut* fanOut) override;

    void feedFrame(Corsa::CMediaFrame& frame) override { handle_frame(0, frame); }
    void feedSdp(bool ok, const char* sdp) override { init_proc(ok, sdp); }
    void init_proc(bool success, const char* sdp);
    void handle_frame(int track, Corsa::CMediaFrame& frame);

private:
    int init_encode_info(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    int init_sdp(Corsa::CMediaFrame& frame);
    void cache_initframe(const Corsa::CMediaFrame& frame);
    void consume_initframe_cache(const Corsa::CMediaFrame& frame);
    void put_frame(Corsa::CMediaFrame& frame);
    // The media index of a frame type; above maxTrack for none.
    uint32_t indexOf(int type) const;

    Component::TComPtr<IRtmpLiveStream> m_host;
    std::shared_ptr<CLiveFeed> m_feed;
    std::shared_ptr<Corsa::IFanOut> m_fanOut; // under m_procMutex
    uint32_t m_videoIndex = static_cast<uint32_t>(-1);
    uint32_t m_audioIndex = static_cast<uint32_t>(-1);
    int32_t max_count = 60;
    uint32_t video_count = 0;
    uint32_t audio_count = 0;
    std::string m_url;
    bool m_keyGate = false;
    Fundus::CMutex m_sdpMutex;
    bool m_keyRequest = false;
    CStartFrames m_startFrames;
    Fundus::CMutex m_procMutex;
};

} // namespace Ostrel::Flumen
