// flumen-pull's HLS source: the library's HLS pull client, its messages on
// a handler of ours, and its frames written into the output file.
#include "PullSources.h"
#include "PulledFrameFile.h"

#include <Component/Component.h>
#include <Corsa/PrintLog.h>
#include <Corsa/MediaFrame.h>
#include <Flumen/IHlsClient.h>
#include <Tessel/NetHandler.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Frames and messages of the client, from the library's threads to ours.
class CPullInbox : public Tessel::CNetHandler {
public:
    int handle_close(Tessel::CNetHandler*) override
    {
        delete this;
        return 0;
    }
    int handle_message(long, unsigned int msg, long) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (msg == Ostrel::Flumen::HlsClientMessage::ready)
            m_ready = true;
        else if (msg == Ostrel::Flumen::HlsClientMessage::failed)
            m_failed = true;
        m_cond.notify_all();
        return 0;
    }
    void onFrame(int, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A writer that cannot keep up loses frames rather than memory.
        if (m_frames.size() < maxQueued)
            m_frames.push_back(frame);
        m_cond.notify_all();
    }
    // Waits until ready or failed, or the deadline.
    void waitReady(Clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_until(lock, until, [&] { return m_ready || m_failed; });
    }
    // Waits until a frame or a failure, or the deadline.
    void waitFrames(Clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_until(lock, until, [&] { return m_failed || !m_frames.empty(); });
    }
    bool ready()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ready;
    }
    bool failed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }
    std::deque<Corsa::CMediaFrame> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_frames, {});
    }

private:
    static constexpr size_t maxQueued = 20000;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_ready = false;
    bool m_failed = false;
    std::deque<Corsa::CMediaFrame> m_frames;
};

// The first playlist must come within this time.
constexpr auto readyTimeout = std::chrono::seconds(20);
// Beyond the asked time: the live edge may be a few segments late.
constexpr auto pullGrace = std::chrono::seconds(30);

} // namespace

int pullHls(const PullOptions& options)
{
    if (!options.verbose)
        Corsa::CPrintLog::setLevel(Corsa::logWarn);
    initFlumenHlsClientComponent();
    auto client = Component::createComponentObject<Ostrel::Flumen::IHlsClient>(
        Ostrel::Flumen::IHlsClient::IFactory::iid(), "Local");
    if (!client) {
        std::fprintf(stderr, "flumen-pull: the library's HLS client is not available\n");
        return 1;
    }
    // Reactor handlers end through Close(); ours lives as long as the pull.
    auto* inbox = new CPullInbox();
    CPulledFrameFile file(options.output);
    int result = 0;
    const auto finish = [&](int code) {
        client->close();
        client.reset();
        inbox->Close();
        return code;
    };
    if (client->init(options.url.c_str(), inbox->GetID(), Ostrel::Flumen::IHlsClient::StatusProc(), nullptr) != 0 ||
        client->attachDataProc(0, Ostrel::Flumen::IHlsClient::FrameProc(&CPullInbox::onFrame, inbox)) != 0) {
        std::fprintf(stderr, "flumen-pull: the pull of %s could not start (a literal address is needed)\n",
                     options.url.c_str());
        return finish(1);
    }
    const auto readyBy = Clock::now() + readyTimeout;
    inbox->waitReady(readyBy);
    if (!inbox->ready()) {
        std::fprintf(stderr, "flumen-pull: no playlist from %s\n", options.url.c_str());
        return finish(1);
    }
    if (client->play(0) != 0) {
        std::fprintf(stderr, "flumen-pull: play failed\n");
        return finish(1);
    }
    const int64_t wantUs = int64_t(options.seconds) * 1000000;
    const auto giveUp = Clock::now() + std::chrono::seconds(options.seconds) + pullGrace;
    bool failed = false;
    while (result == 0 && file.spanUs() < wantUs && Clock::now() < giveUp) {
        inbox->waitFrames(std::min(giveUp, Clock::now() + std::chrono::milliseconds(500)));
        for (const Corsa::CMediaFrame& frame : inbox->take())
            if (file.put(frame) != 0) {
                std::fprintf(stderr, "flumen-pull: %s\n", file.error().c_str());
                result = 1;
                break;
            }
        if (inbox->failed()) {
            failed = true;
            break;
        }
    }
    result = finish(result);
    if (file.close() != 0) {
        std::fprintf(stderr, "flumen-pull: %s\n", file.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "flumen-pull: %ld frames, %.1f s written to %s%s\n", file.framesWritten(),
                 double(file.spanUs()) / 1e6, options.output.c_str(), failed ? " (the source failed)" : "");
    if (failed && file.spanUs() < wantUs)
        return 1;
    return result;
}
