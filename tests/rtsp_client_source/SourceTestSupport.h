#pragma once

#include "support/ServedHost.h"

#include "Corsa/MediaFrame.h"
#include "Stream/MediaFrame.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace SourceTest {

using namespace std::chrono_literals;

// One flumen-host per test process: channel 1 plays h264_aac.mp4 and the
// generated clips are its recordings. Null (with why) when it cannot run.
TestSupport::CServedHost* sharedHost(std::string& why);

// What the driver hands its owner: frames per index and the empty frames
// that report a failure or the end.
class CDriverFrames {
public:
    void onFrame(int index, Corsa::CMediaFrame& frame);
    bool waitFrames(long count, std::chrono::milliseconds timeout);
    bool waitEmpty(std::chrono::milliseconds timeout);
    long frames();
    int empties();
    int lastEmptyIndex();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    long m_frames = 0;
    int m_empties = 0;
    int m_lastEmptyIndex = 0;
};

// A consumer of a stream source: packets seen, video key frames among them,
// and the empty packet of the end.
class CConsumer {
public:
    void onPacket(const Stream::CMediaFrame& packet);
    bool waitPackets(long count, std::chrono::milliseconds timeout);
    bool waitEnd(std::chrono::milliseconds timeout);
    long packets();
    bool ended();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    long m_packets = 0;
    bool m_ended = false;
};

} // namespace SourceTest
