#pragma once
// Small helpers of the multicast tests: clips, waiting, and a receiver that
// joins a group on the loopback device and counts what arrives.

#include "Tessel/SockDgram.h"
#include "Corsa/MediaFrame.h"

#include <mutex>
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace MulticastTest {

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

// The frames of a clip; empty when the media are missing.
inline std::vector<Corsa::CMediaFrame> loadClip(const std::string& name, bool videoOnly = false)
{
    std::vector<Corsa::CMediaFrame> frames, out;
    std::string path = TestSupport::testMediaFile(name);
    std::string error;
    if (path.empty() || !TestSupport::readMediaFrames(path, frames, error)) return {};
    if (!videoOnly) return frames;
    for (auto& f : frames)
        if (f.getType() != 'A') out.push_back(f);
    return out;
}

// Joins group:port and counts datagrams on a thread of its own.
class CGroupReceiver {
public:
    bool open(const std::string& group, int port)
    {
        if (m_sock.Open(group.c_str(), static_cast<unsigned short>(port), true) != 0) return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~CGroupReceiver()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long count() const { return m_count; }
    std::vector<uint8_t> first() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_first;
    }
    // Waits until nothing arrived for quietMs; false when traffic goes on.
    bool waitQuiet(int quietMs, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        long last = m_count;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (m_count != last) {
                last = m_count;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(quietMs)) {
                return true;
            }
        }
        return false;
    }

private:
    void run()
    {
        std::vector<uint8_t> buf(65536);
        while (!m_stop) {
            int n = m_sock.Recv(buf.data(), buf.size());
            if (n > 0) {
                if (m_count == 0) {
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_first.assign(buf.begin(), buf.begin() + n);
                }
                ++m_count;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    Tessel::CSockDgram m_sock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_count{0};
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_first;
};

} // namespace MulticastTest
