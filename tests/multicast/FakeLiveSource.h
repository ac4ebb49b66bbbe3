/*
 * Stands in for a live source: init() starts a thread that passes the SDP to the event handler,
 * then waits until both start() and setIFrame() have been called before it paces the clip out to
 * the frame handler. m_mutex guards the flags and the frame handler, and m_cond wakes the thread
 * when one of them matters to it. The factory passes its settings to the sources it makes, but
 * shares counters and frames by reference, so it must outlive them.
 */
#pragma once
// A live source for the multicast tests: announces its SDP, then replays the
// frames of a test clip on a thread of its own (video media 0, audio 1),
// starting at the first key frame once the engine asked for one.

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/TransformatParameter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MulticastTest {

// Atomic because source threads write some of these while the test reads them.
struct SourceCounters {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> alive{0}; // made and not yet destroyed, never reset
    std::atomic<int> stopped{0};
    std::atomic<int> framesDelivered{0};
    std::atomic<int> sdpAnswered{0}; // description events whose handler has returned
};

class CFakeLiveSource : public Corsa::ILiveStreamSource {
public:
    CFakeLiveSource(SourceCounters& counters, const std::vector<Corsa::CMediaFrame>& frames, std::string sdp,
                    double speed, bool loop, int sdpEvent)
        : m_counters(counters), m_frames(frames), m_sdp(std::move(sdp)), m_speed(speed), m_loop(loop),
          m_sdpEvent(sdpEvent)
    {
        ++m_counters.created;
        ++m_counters.alive;
    }
    ~CFakeLiveSource() override
    {
        // The thread uses the members and the counters, so it must end before the counts change
        // and the members go.
        halt();
        ++m_counters.destroyed;
        --m_counters.alive;
    }

    int init(Corsa::SourceEventProc proc) override
    {
        // Set before the thread exists, so run() can read it without the lock.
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
        ++m_counters.stopped;
        std::lock_guard<std::mutex> g(m_mutex);
        m_started = false;
        return 0;
    }
    int setIFrame() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Stays set, so a stop() followed by start() resumes delivery without a new request.
        m_keyRequested = true;
        m_cond.notify_all();
        return 0;
    }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    int getErrinfo(std::string& text, void*) override
    {
        text = "fake source";
        return 0;
    }
    void destroy() override { delete this; }

private:
    void halt()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_halt = true;
            m_cond.notify_all();
        }
        // Joined after the lock is released, because run() needs m_mutex to see m_halt. Without
        // init() there is no thread to join.
        if (m_thread.joinable()) m_thread.join();
    }

    void run()
    {
        Corsa::TransformatParameter p;
        p.setText(m_sdp);
        m_event(m_sdpEvent, &p);
        ++m_counters.sdpAnswered;
        // With a nonzero event the thread ends here and no frame is delivered.
        if (m_sdpEvent != 0) return;
        {
            std::unique_lock<std::mutex> g(m_mutex);
            m_cond.wait(g, [&] { return (m_started && m_keyRequested) || m_halt; });
            if (m_halt) return;
        }
        auto t0 = std::chrono::steady_clock::now();
        uint64_t base = 0;
        do {
            for (const auto& f : m_frames) {
                Corsa::SourceFrameProc proc;
                {
                    std::unique_lock<std::mutex> g(m_mutex);
                    if (m_speed > 0) {
                        // Timestamps are milliseconds: at speed 2 a frame with pts 400 is due 200
                        // ms after t0. A speed of 0 sends without pacing.
                        auto due = t0 + std::chrono::microseconds(
                                            static_cast<int64_t>((f.getPts() + base) * 1000.0 / m_speed));
                        if (m_cond.wait_until(g, due, [&] { return m_halt; })) return;
                    }
                    if (m_halt) return;
                    // While stopped the clip runs on undelivered, so a restart continues at the
                    // current position.
                    if (!m_started) continue;
                    // Copied under the lock but called without it, so the handler may call stop()
                    // or setIFrame() without deadlock.
                    proc = m_frame;
                }
                Corsa::CMediaFrame copy(f);
                copy.setPts(f.getPts() + base);
                proc(copy.getType() == 'A' ? 1 : 0, copy);
                ++m_counters.framesDelivered;
            }
            // Keeps timestamps rising across rounds: a last pts of 960 makes the next round start
            // at 1000.
            base += m_frames.empty() ? 0 : m_frames.back().getPts() + 40;
        } while (m_loop);
    }

    SourceCounters& m_counters;
    const std::vector<Corsa::CMediaFrame>& m_frames;
    std::string m_sdp;
    double m_speed;
    bool m_loop;
    int m_sdpEvent;
    Corsa::SourceEventProc m_event;
    Corsa::SourceFrameProc m_frame;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_started = false;
    bool m_keyRequested = false;
    bool m_halt = false;
    std::thread m_thread;
};

// Makes the fake sources of one test.
struct CFakeSourceFactory {
    // The source is freed by its own destroy(). It copies sdp, speed, loop and sdpEvent, so later
    // changes to them reach only sources made afterwards.
    Corsa::ILiveStreamSource* make(const char* content)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            contents.push_back(content ? content : "");
        }
        return new CFakeLiveSource(counters, frames, sdp, speed, loop, sdpEvent);
    }
    Corsa::LiveSourceCreateProc proc() { return Corsa::LiveSourceCreateProc(&CFakeSourceFactory::make, this); }

    SourceCounters counters;
    std::vector<Corsa::CMediaFrame> frames;
    std::string sdp;
    double speed = 1;
    bool loop = true;
    int sdpEvent = 0;
    std::mutex mutex;
    std::vector<std::string> contents;
};

} // namespace MulticastTest
