#pragma once
// A live source for the session tests: replays media frames (real H.264 /
// AAC private frames from the test clips) on a thread of its own, video on
// media index 0 and audio on 1, after announcing its SDP, as a host source
// does.

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/MediaFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

class CFakeLiveSource : public Corsa::ILiveStreamSource {
public:
    struct Shared {
        std::atomic<int> created{0};
        std::atomic<int> destroyed{0};
        std::atomic<int> framesDelivered{0};
        std::atomic<int> iframeRequests{0};
        std::atomic<bool> finished{false};
        // While set, no replay starts: sessions started one after another
        // (a loaded machine can pause the test for many frames between two
        // starts) all stand at the first frame when it is cleared.
        std::atomic<bool> held{false};
    };

    // speed: replay rate against real time (0 = as fast as possible);
    // loop: start over at the end until stopped.
    CFakeLiveSource(Shared& shared, std::vector<Corsa::CMediaFrame> frames, std::string sdp, double speed,
                    bool loop = false, bool failInit = false)
        : m_shared(shared), m_frames(std::move(frames)), m_sdp(std::move(sdp)), m_speed(speed), m_loop(loop),
          m_failInit(failInit)
    {
        ++m_shared.created;
    }
    ~CFakeLiveSource() override
    {
        stop();
        ++m_shared.destroyed;
    }

    int init(Corsa::SourceEventProc proc) override
    {
        if (m_failInit) return -1;
        m_event = proc;
        m_thread = std::thread([this] { run(); });
        return 0;
    }
    int start(Corsa::SourceFrameProc proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_frame = proc;
        m_started = true;
        m_cond.notify_all();
        return 0;
    }
    int stop() override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
            m_cond.notify_all();
        }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
        return 0;
    }
    // Like an encoder asked for a key frame, the replay starts (at the
    // clip's first key frame) only once the session asks for one.
    int setIFrame() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_shared.iframeRequests;
        m_keyRequested = true;
        m_cond.notify_all();
        return 0;
    }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    int getErrinfo(std::string& text, void*) override
    {
        text = "fake source error";
        return 0;
    }
    void destroy() override { delete this; }

private:
    void run()
    {
        Corsa::TransformatParameter p;
        p.setText(m_sdp);
        m_event(0, &p);
        {
            std::unique_lock<std::mutex> g(m_mutex);
            m_cond.wait(g, [&] { return (m_started && m_keyRequested) || m_stop.load(); });
            while (m_shared.held.load() && !m_stop.load())
                m_cond.wait_for(g, std::chrono::milliseconds(5));
            if (m_stop) return;
        }
        auto t0 = std::chrono::steady_clock::now();
        uint64_t base = 0;
        do {
            for (const auto& f : m_frames) {
                if (m_speed > 0) {
                    auto due = t0 + std::chrono::microseconds(
                                        static_cast<int64_t>((f.getPts() + base) * 1000.0 / m_speed));
                    std::unique_lock<std::mutex> g(m_mutex);
                    if (m_cond.wait_until(g, due, [&] { return m_stop.load(); })) return;
                } else if (m_stop) {
                    return;
                }
                Corsa::CMediaFrame copy(f);
                copy.setPts(f.getPts() + base);
                m_frame(copy.getType() == 'A' ? 1 : 0, copy);
                ++m_shared.framesDelivered;
            }
            base += m_frames.empty() ? 0 : m_frames.back().getPts() + 40;
        } while (m_loop && !m_stop);
        m_shared.finished = true;
    }

    Shared& m_shared;
    std::vector<Corsa::CMediaFrame> m_frames;
    std::string m_sdp;
    double m_speed;
    bool m_loop;
    bool m_failInit;
    Corsa::SourceEventProc m_event;
    Corsa::SourceFrameProc m_frame;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_started = false;
    bool m_keyRequested = false;
    std::atomic<bool> m_stop{false}; // also read between waits
    std::thread m_thread;
};

} // namespace SessionTest
