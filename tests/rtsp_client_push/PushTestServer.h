#pragma once
// The library's own RTSP server in the test process, for the client's push
// and talk sessions: pushed streams go to a sink that keeps every frame,
// and a live channel describes video and an audio back channel whose talk
// audio the host's audio decoder (the sample host's file decoder) writes to
// a file.

#include "Corsa/MediaFrame.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Ostrel::Flumen {
class CRtspSvr;
}

namespace PushTest {

// What the server's push sinks received.
struct PushedFrames {
    std::mutex mutex;
    std::condition_variable changed;
    int sinks = 0;
    std::map<int, int> perIndex;
    std::map<int, int> perType;
    std::vector<Corsa::CMediaFrame> frames; // in arrival order (index in perIndex)
    std::vector<int> indexes;

    void clear();
    // Waits until at least n frames arrived; false on time-out.
    bool waitTotal(size_t n, std::chrono::milliseconds limit);
};
PushedFrames& pushedFrames();

class CPushTestServer {
public:
    // backChannelSdp: the SDP the live channel describes (with its back
    // channel); empty for a server that only takes pushes.
    bool start(const std::string& backChannelSdp, std::string& why);
    void stop();
    ~CPushTestServer();

    std::string url(const std::string& path) const;

private:
    Ostrel::Flumen::RtspSvrSessionConfig m_previous;
    Ostrel::Flumen::CRtspSvr* m_server = nullptr;
    int m_port = -1;
    bool m_replaced = false;
};

} // namespace PushTest
