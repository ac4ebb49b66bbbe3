#pragma once
// One subscription to a host's live stream for every play of the same name:
// the host delivers each frame once, and the feed hands it to each play's
// source in turn. Sources whose sessions take their frames through a
// fan-out (Corsa/Session/FanOut.h) are passed over; the feed walks each
// fan-out once per frame instead, before the other sources, so that a
// session that leaves a walk gets the same frame on its own path. The
// sources a frame is handed to one by one are kept in a list of their own:
// a frame reads nothing of the walked ones.
//
// Every play still opens the host's stream object itself through the host's
// factory (that is where the host decides about the name); only the frame
// subscription is shared.
//
// A host that leaves the SDP to the frames would have every new play wait
// for the next key frame just to describe the stream: the feed keeps the
// frames since the last key frame (shares of the host's frames) and a new
// subscriber is handed them first, so that it is described at once and its
// session starts with the GOP under way (what the media engine's group
// holds of it already goes out once).

#include "Corsa/MediaFrame.h"
#include "Component/ComPtr.h"
#include "Corsa/Session/FanOut.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StartFrames.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// A play's source as the feed sees it.
class FLUMEN_INTERNAL CLiveFeedSubscriber {
public:
    virtual void feedFrame(Corsa::CMediaFrame& frame) = 0;
    // The host's SDP, when the host hands one over.
    virtual void feedSdp(bool ok, const char* sdp) = 0;

protected:
    ~CLiveFeedSubscriber() = default;
};

class FLUMEN_INTERNAL CLiveFeed : public std::enable_shared_from_this<CLiveFeed> {
public:
    // What the feed asks of the host's stream object (kept alive by the
    // closures); the host calls deliverFrame and deliverSdp of the feed given.
    struct Host {
        std::function<bool(CLiveFeed*)> setSdpProc; // true: the host hands the SDP over
        std::function<bool(CLiveFeed*)> start;
        std::function<void(CLiveFeed*)> stop; // returns once no frame is delivered any more
        std::function<bool()> setIFrame;
    };

    // The record for a host live stream object with the usual procedures
    // (setSdpProc, start, stop and setIFrame, with SdpProc and FrameProc
    // types that bind a member of the feed).
    template <class Stream>
    static std::function<bool(Host&)> hostOf(const Component::TComPtr<Stream>& host);

    // The feed of that kind and name; made with make() when there is none.
    // Null when make gives no host stream.
    static std::shared_ptr<CLiveFeed> join(const std::string& kind, const std::string& name,
                                           const std::function<bool(Host&)>& make);
    ~CLiveFeed();
    CLiveFeed(const CLiveFeed&) = delete;
    CLiveFeed& operator=(const CLiveFeed&) = delete;

    // Whether the host hands the SDP over (feedSdp) instead of the frames building it.
    bool sdpByHost() const { return m_sdpByHost; }
    // Frames go to the subscriber from now on, the held GOP first (on this
    // thread, in order with the host's frames); false when the host refuses
    // to start or the subscriber left meanwhile.
    bool subscribe(CLiveFeedSubscriber* subscriber);
    // No frame reaches the subscriber once this returns (called on the
    // host's frame thread, it does not wait for the frame under way).
    void unsubscribe(CLiveFeedSubscriber* subscriber);
    bool setIFrame();

    // Frame types to media indexes for a fan-out's walk; < 0: not passed.
    struct Route {
        int video = -1;
        int audio = -1;
    };
    // A subscriber's session joined the fan-out (counted: once per joining
    // source): from the next frame the subscriber is not called, the walk
    // brings its session the frame.
    void addWalk(const std::shared_ptr<Corsa::IFanOut>& fanOut, Route route, CLiveFeedSubscriber* subscriber);
    // Its session left: the subscriber is called again, from a frame whose
    // walk it left on.
    void removeWalk(const Corsa::IFanOut* fanOut, CLiveFeedSubscriber* subscriber);
    // Sources whose sessions take their frames from a walk now (statistics, tests).
    int walkedSources();

    // The host's procedures.
    void deliverFrame(int track, Corsa::CMediaFrame& frame);
    void deliverSdp(bool ok, const char* sdp);

private:
    CLiveFeed() = default;

    struct Walk {
        std::shared_ptr<Corsa::IFanOut> fanOut;
        Route route;
        int sources = 0;
    };
    std::string m_key;
    Host m_host;
    bool m_sdpByHost = false;
    Fundus::CMutex m_mutex; // subscribers, walks, SDP
    std::vector<CLiveFeedSubscriber*> m_subscribers;
    // Those of m_subscribers whose sessions are in no walk.
    std::vector<CLiveFeedSubscriber*> m_own;
    std::vector<Walk> m_walks;
    // Subscribers back from a walk: a frame under way takes its list again.
    std::atomic<uint64_t> m_returns{0};
    bool m_started = false;
    bool m_sdpKnown = false;
    bool m_sdpOk = false;
    std::string m_sdp;
    // Held while a frame is delivered: an unsubscribe from another thread
    // waits for it.
    Fundus::CMutex m_deliverMutex;
    std::atomic<uint32_t> m_deliverThread{0};
    // Subscribers left while a frame was under way on the frame thread.
    std::atomic<uint64_t> m_removals{0};
    // The frames since the last key frame (only when the frames build the SDP).
    CStartFrames m_gop;
    void holdForStart(const Corsa::CMediaFrame& frame);
    bool stillSubscribed(CLiveFeedSubscriber* subscriber);
    bool stillJoining(CLiveFeedSubscriber* subscriber);
    // Subscribers being handed the held GOP, not yet subscribed (under m_mutex).
    std::vector<CLiveFeedSubscriber*> m_joining;
};

template <class Stream>
std::function<bool(CLiveFeed::Host&)> CLiveFeed::hostOf(const Component::TComPtr<Stream>& host)
{
    return [host](Host& h) {
        h.setSdpProc = [host](CLiveFeed* feed) {
            return host->setSdpProc(typename Stream::SdpProc(&CLiveFeed::deliverSdp, feed));
        };
        h.start = [host](CLiveFeed* feed) {
            return host->start(typename Stream::FrameProc(&CLiveFeed::deliverFrame, feed));
        };
        h.stop = [host](CLiveFeed* feed) { host->stop(typename Stream::FrameProc(&CLiveFeed::deliverFrame, feed)); };
        h.setIFrame = [host] { return host->setIFrame(); };
        return true;
    };
}

} // namespace Ostrel::Flumen
