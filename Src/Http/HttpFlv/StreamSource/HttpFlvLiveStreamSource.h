#pragma once
// The live source of one HTTP-FLV session: the host's
// "Flumen.HttpFlvLiveStream" frames of the session's content, with the SDP
// handed over by the host or built from the first frames (which then
// follow the SDP out); nothing passes before the first key frame (a stream
// described without video has none to wait for). The sessions of one
// content share the host's frames through one feed (StreamSource/LiveFeed.h).

#include "Component/ComPtr.h"
#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Export.h"
#include "Flumen/HttpFlvSvr.h"
#include "Fundus/Mutex.h"
#include "StreamSource/LiveFeed.h"
#include "StreamSource/StartFrames.h"
#include "StreamSource/StreamSource.h"

#include <atomic>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHttpFlvLiveStreamSource : public Corsa::ILiveStreamSource,
                                                public CStreamSource,
                                                public CLiveFeedSubscriber {
public:
    // What this source keeps in the base's m_initFlag.
    enum InitState : int32_t {
        initNone = 0,    // no SDP yet: the first frames build it
        initWaiting = 1, // the host will hand the SDP over
        initReady = 2,
        initFailed = 3,
    };
    // Status values of the SDP callback.
    enum SdpStatus : int { sdpReady = 0, sdpFailed = 1, sdpBadFrame = 4 };

    static Corsa::ILiveStreamSource* create(const char* content);
    explicit CHttpFlvLiveStreamSource(const std::string& content);
    ~CHttpFlvLiveStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
    int joinFanOut(const std::shared_ptr<Corsa::IFanOut>& fanOut) override;
    void leaveFanOut(const Corsa::IFanOut* fanOut) override;

    void feedFrame(Corsa::CMediaFrame& frame) override { handle_frame(0, frame); }
    void feedSdp(bool ok, const char* sdp) override { init_proc(ok, sdp); }
    void init_proc(bool ok, const char* sdp);
    void handle_frame(int, Corsa::CMediaFrame& frame);

    int videoTrack() const { return m_videoTrack; }
    int audioTrack() const { return m_audioTrack; }

private:
    int init_encode_info(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    int init_sdp(Corsa::CMediaFrame& frame);
    void report(int status, const std::string& sdp = std::string());
    // A frame of the described stream on to the session.
    void pass(Corsa::CMediaFrame& frame);
    // The enabled track of a frame type, -1 for none.
    int trackOf(int type) const;

    Component::TComPtr<IHttpFlvLiveStream> m_streamSourcePtr;
    std::shared_ptr<CLiveFeed> m_feed;
    std::shared_ptr<Corsa::IFanOut> m_fanOut; // under m_mutex
    std::atomic<int> m_videoTrack{-1};
    std::atomic<int> m_videoEnabled{0};
    std::atomic<int> m_audioTrack{-1};
    std::atomic<int> m_audioEnabled{0};
    int m_frameThreshold = 60;
    int m_videoFrames = 0;
    int m_audioFrames = 0;
    std::string m_content;
    bool m_keyFramePassed = false;
    // Guards the SDP build, the copy of its text and the frame procedure,
    // which start stores while the host's thread already delivers frames.
    Fundus::CMutex m_mutex;
    std::atomic<bool> m_keyFrameOnStart{false};
    // The frames since the key frame the SDP is being built from.
    CStartFrames m_startFrames;
};

} // namespace Ostrel::Flumen
