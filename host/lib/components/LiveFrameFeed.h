#pragma once

#include "components/HostFactory.h"
#include "device/HostFrame.h"

#include <Corsa/MediaFrame.h>
#include <Fundus/Function.h>

#include <mutex>
#include <type_traits>
#include <utility>

namespace Host {

class CLiveStream;

// One library consumer's hold on a channel's live stream, as the live
// components of HLS, RTMP, HTTP-FLV and WebRTC give it: one procedure at a
// time, handed every frame as a media frame (first argument 0), until
// stop() or the end of the feed. A component keeps one as a member and
// answers its start, stop and key-frame calls with it.
class CLiveFrameFeed {
public:
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;

    explicit CLiveFrameFeed(CLiveStream* stream) : m_stream(stream) {}
    ~CLiveFrameFeed() { stop(); }
    CLiveFrameFeed(const CLiveFrameFeed&) = delete;
    CLiveFrameFeed& operator=(const CLiveFrameFeed&) = delete;

    // False for an empty procedure, while another one is fed, or when the
    // stream refuses the tap.
    bool start(const FrameProc& proc);
    // Returns once the procedure is no longer called (see CLiveStream::detach).
    void stop();
    // A file cannot make one; the stream counts the ask. Always true.
    bool requestKeyFrame();
    CLiveStream& stream() const { return *m_stream; }

private:
    void onFrame(const HostFrame& frame);

    CLiveStream* const m_stream;
    std::mutex m_mutex;
    FrameProc m_proc;
};

// The part every live component of a protocol interface has alike: its
// life, its version record under the component's name, and start, stop
// and key-frame calls answered by its feed. The protocol's own calls are
// the derived class's.
template <class Interface>
class TLiveFeedComponent : public Interface {
public:
    using FrameProc = typename Interface::FrameProc;
    static_assert(std::is_same_v<FrameProc, CLiveFrameFeed::FrameProc>);

    TLiveFeedComponent(CLiveStream* stream, const char* name) : m_feed(stream), m_name(name) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion(m_name); }

    bool start(const FrameProc& proc) override { return m_feed.start(proc); }
    // HLS's stop answers nothing; the others answer true.
    using StopResult = decltype(std::declval<Interface&>().stop(std::declval<const FrameProc&>()));
    StopResult stop(const FrameProc&) override
    {
        m_feed.stop();
        if constexpr (!std::is_void_v<StopResult>) return true;
    }
    bool setIFrame() override { return m_feed.requestKeyFrame(); }

protected:
    CLiveFrameFeed m_feed;

private:
    const char* const m_name;
};

} // namespace Host
