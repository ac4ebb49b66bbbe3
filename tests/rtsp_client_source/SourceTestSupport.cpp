/*
 * Provides the shared host and the two frame counters on which the source tests wait. Media
 * threads report into the counters through the callbacks, while the test thread blocks in the wait
 * methods or reads a total. Each counter object has its own mutex and condition variable, and its
 * totals run from construction without a reset.
 */
#include "SourceTestSupport.h"

#include <memory>

namespace SourceTest {

// Tries to start the host on the first call and remembers the outcome. After a failure, later
// calls return null with the same reason at once instead of repeating a slow start in each test.
TestSupport::CServedHost* sharedHost(std::string& why)
{
#ifdef FLUMEN_HOST_BINARY
    static std::unique_ptr<TestSupport::CServedHost> host;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        host = std::make_unique<TestSupport::CServedHost>();
        const char* description =
            R"({"Name": "Source Camera", "SerialNumber": "S0001", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
        if (!host->start(FLUMEN_HOST_BINARY, description, {"h264_aac.mp4", "default.mp4"}, failure))
            host.reset();
    }
    why = failure;
    return host.get();
#else
    why = "flumen-host is not built";
    return nullptr;
#endif
}

// An invalid frame is a signal, not media: it raises the empty count and leaves its index behind,
// so a later one overwrites an earlier index.
void CDriverFrames::onFrame(int index, Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame.valid()) {
        ++m_frames;
    } else {
        ++m_empties;
        m_lastEmptyIndex = index;
    }
    m_cond.notify_all();
}

bool CDriverFrames::waitFrames(long count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The total includes frames from before the call. To wait for new ones, read the current total
    // first and add to it.
    return m_cond.wait_for(lock, timeout, [&] { return m_frames >= count; });
}

bool CDriverFrames::waitEmpty(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_empties > 0; });
}

long CDriverFrames::frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

int CDriverFrames::empties()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_empties;
}

int CDriverFrames::lastEmptyIndex()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastEmptyIndex;
}

// An invalid packet marks the end and is not counted, so a total of 0 together with the end means
// that no media came at all.
void CConsumer::onPacket(const Stream::CMediaFrame& packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (packet.valid())
        ++m_packets;
    else
        m_ended = true;
    m_cond.notify_all();
}

bool CConsumer::waitPackets(long count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_packets >= count; });
}

bool CConsumer::waitEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag stays set, so a wait that begins after the end returns at once.
    return m_cond.wait_for(lock, timeout, [&] { return m_ended; });
}

long CConsumer::packets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

bool CConsumer::ended()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

} // namespace SourceTest
