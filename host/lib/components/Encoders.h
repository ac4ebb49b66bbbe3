#pragma once

#include "Media/IDevAudioEnc.h"
#include "Media/IDevAudioIn.h"
#include "Media/IDevVideoEnc.h"
#include "Media/IDevVideoIn.h"
#include "components/MediaInputs.h"
#include "device/HostFrame.h"

#include "Corsa/Session/SendShares.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Host {

// Hands the frames of one live stream to the encoder's packet procedures;
// attached to the stream while any procedure is started. Every procedure
// gets every frame in order, one call at a time. With many procedures a
// frame's hand-out is spread over the sender threads of
// Corsa::CSendShares (a share per perShare procedures; 0: as many as the
// process chose); the next frame's starts only when this one's is over on
// every thread.
//
// A tap made with skipLate serves procedures that are one viewer each
// (not a fan-out of their own behind them): a viewer reached when its frame's
// hand-out has been under way longer than the stream's frame interval is
// late, and gets nothing more until the next frame it can start from (a
// key frame; any audio frame). The viewers served in time keep the stream's
// own pace; the late one loses whole frames, which its packets' sequence
// numbers show (the packing is shared), instead of the whole stream slowing
// for everyone with nothing to show for it.
//
// stop returns once the procedure is no longer running and will not be
// called again. Called from inside a procedure of this tap it does not wait
// (the hand-out under way is the caller's own): a procedure that stops
// another one must then not free it before its own call returns.
class CStreamTap {
public:
    using PacketProc = Fundus::TFunction2<void, int, Memory::CPacket&>;
    // Milliseconds on a steady clock (tests stand in their own).
    using Clock = int64_t (*)();
    static int64_t steadyMs();

    // The bound a late viewer is measured against: the gap from the
    // previous frame's time, at least minLateMs; the first frame (and one
    // whose time does not move on) has maxLateMs.
    static constexpr int64_t minLateMs = 10;
    static constexpr int64_t maxLateMs = 1000;

    // audioOnly: only audio frames pass (an audio encoder of the stream).
    CStreamTap(CLiveStream* stream, int channel, bool audioOnly, size_t perShare = 0, bool skipLate = false,
               Clock clock = &CStreamTap::steadyMs)
        : m_stream(stream), m_channel(channel), m_audioOnly(audioOnly),
          m_perShare(perShare != 0 ? perShare : Corsa::CSendShares::peersPerShare()), m_skipLate(skipLate),
          m_clock(clock) {}
    ~CStreamTap();
    bool start(const PacketProc& proc);
    bool stop(const PacketProc& proc);
    bool setIFrame();
    // Frames not handed to a late viewer, over all viewers.
    uint64_t lateSkips() const { return m_lateSkips.load(std::memory_order_relaxed); }

private:
    // A viewer's lateness outlives the lists it is in.
    struct Viewer {
        PacketProc proc;
        std::shared_ptr<bool> waitingForStart; // touched by the hand-out alone
    };
    // One frame's hand-out, as each share of it sees it.
    struct Handing {
        const Memory::CPacket& stamped;
        bool startPoint; // a late viewer may come back at this frame
        int64_t begunMs;
        int64_t boundMs;
    };
    void onFrame(const HostFrame& frame);
    void handOut(const std::vector<Viewer>& procs, size_t begin, size_t end, const Handing& handing);
    bool late(const Viewer& viewer, const Handing& handing);

    CLiveStream* m_stream;
    int m_channel;
    bool m_audioOnly;
    size_t m_perShare;
    std::mutex m_mutex;
    std::condition_variable m_handed; // a hand-out ended
    // Replaced whole when a procedure starts or stops, so that a hand-out
    // takes the list it runs with by reference instead of copying it.
    using Procs = std::vector<Viewer>;
    std::shared_ptr<const Procs> m_procs = std::make_shared<const Procs>();
    bool m_handing = false;     // a frame is being handed out
    uint64_t m_handouts = 0;    // hand-outs begun
    bool m_detachLater = false; // the last procedure stopped from inside the hand-out
    const bool m_skipLate;
    const Clock m_clock;
    int64_t m_lastPtsMs = -1; // the delivering thread's
    std::atomic<uint64_t> m_lateSkips{0};
};

class CDevVideoEnc : public Media::IDevVideoEnc {
public:
    CDevVideoEnc(CLiveStream* stream, int channel) : m_tap(stream, channel, false) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool setIFrame() override { return m_tap.setIFrame(); }
    bool start(PacketProc proc) override { return m_tap.start(proc); }
    bool stop(PacketProc proc) override { return m_tap.stop(proc); }

private:
    CStreamTap m_tap;
};

class CDevAudioEnc : public Media::IDevAudioEnc {
public:
    CDevAudioEnc(CLiveStream* stream, int channel) : m_tap(stream, channel, true) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool start(PacketProc proc) override { return m_tap.start(proc); }
    bool stop(PacketProc proc) override { return m_tap.stop(proc); }

private:
    CStreamTap m_tap;
};

// The encoder factories make one shared encoder per (channel, stream) on
// first use and keep it as long as they live.
class CDevVideoEncFactory : public Media::IDevVideoEnc::IFactory {
public:
    explicit CDevVideoEncFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int channel, int type, int stream) override;

private:
    IMediaInputs& m_inputs;
    std::mutex m_mutex;
    std::map<std::pair<int, int>, std::unique_ptr<CDevVideoEnc>> m_encoders;
};

class CDevAudioEncFactory : public Media::IDevAudioEnc::IFactory {
public:
    explicit CDevAudioEncFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int channel, int streamType) override;

private:
    IMediaInputs& m_inputs;
    std::mutex m_mutex;
    std::map<std::pair<int, int>, std::unique_ptr<CDevAudioEnc>> m_encoders;
};

// "DevVideoIn" and "DevAudioIn" answer the number of inputs from the factory.
class CDevVideoInFactory : public Media::IDevVideoIn::IFactory {
public:
    explicit CDevVideoInFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    bool getChannelCount(int& count) override;

private:
    IMediaInputs& m_inputs;
};

class CDevAudioInFactory : public Media::IDevAudioIn::IFactory {
public:
    explicit CDevAudioInFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    bool getChannelCount(int& count) override;

private:
    IMediaInputs& m_inputs;
};

} // namespace Host
