#pragma once

#include "RtmpPeerHarness.h"
#include "support/EndingOwner.h"
#include "Component/Component.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/IRtmpPullClient.h"
#include "Flumen/RtmpPushClient.h"
#include "Tessel/NetHandler.h"
#include "system/ChildProcess.h"
#include "support/TestMedia.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RtmpClientTest {

// The owner a client notifies: records every message.
class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    bool waitFor(unsigned int msg, int timeoutMs);
    int count(unsigned int msg);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned int> m_messages;
};

// Frames a pull client hands over, by media index.
class CFrameSink {
public:
    void onFrame(int index, Corsa::CMediaFrame& frame);
    bool waitVideo(size_t n, int timeoutMs);
    std::vector<Corsa::CMediaFrame> frames();
    size_t count(int index);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Corsa::CMediaFrame> m_frames;
    size_t m_counts[2] = {};
    std::vector<int> m_badIndexes;
};

bool nginxPresent();
bool peersPresent();

// nginx with its RTMP module on free loopback ports, in its own folder:
// `rtmp` goes into the rtmp server block; with `tlsCert` a stream TLS front
// on tlsPort() passes to the RTMP port.
class CNginx {
public:
    CNginx(const TestSupport::CTempFolder& dir, const std::string& rtmp, const std::string& tlsCert = "",
           const std::string& tlsKey = "");
    ~CNginx();
    bool ready();
    void stop();
    bool waitForLog(const std::string& text, int timeoutMs = 15000);
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    std::string log() const;

private:
    std::string m_dir;
    int m_port = -1;
    int m_tlsPort = -1;
    Host::CChildProcess m_process;
};

// The clip as the host hands frames over.
bool loadClip(const std::string& name, std::vector<Corsa::CMediaFrame>& frames);

// Feeds frames to a push client on its own thread, in real time by their
// time stamps, `loops` times with rising time stamps.
class CPacedFeeder {
public:
    CPacedFeeder(Ostrel::Flumen::CRtmpPushClient* client, const std::vector<Corsa::CMediaFrame>& frames);
    ~CPacedFeeder();
    void start();
    bool waitDone(int timeoutMs);
    void stop();
    size_t fed() const { return m_fed.load(); }

private:
    void run();
    Ostrel::Flumen::CRtmpPushClient* m_client;
    const std::vector<Corsa::CMediaFrame>& m_frames;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<size_t> m_fed{0};
};

// One push of `frames` to `url`: connect, wait for the publication, declare
// video and audio, feed in real time, close; `attempts` connects while the
// server is not up yet; `enhancedRtmp` turns the client's Enhanced RTMP
// option on. False with `failure`.
bool pushClip(const std::string& url, const std::vector<Corsa::CMediaFrame>& frames, std::string& failure,
              int attempts = 1, bool enhancedRtmp = false);

// The test server (the server codec behind a scripted publish) on a
// loopback port for one connection, served on its own thread until the
// client leaves; result() waits for that.
class COneConnectionServer {
public:
    explicit COneConnectionServer(int acceptMs = 10000);
    ~COneConnectionServer();
    std::string url(const std::string& path) const;
    const RtmpPeer::ServerResult& result();

private:
    int m_listen = -1;
    int m_port = 0;
    RtmpPeer::ServerResult m_result;
    std::thread m_thread;
};

// The video tags of an H.265 stream: with `enhanced` Enhanced RTMP's
// extended form with the FourCC "hvc1" (the first a key frame's sequence
// start), else the older form with codec id 12; at least `atLeast` of them.
void expectH265Tags(const std::vector<RtmpPeer::FlvTag>& tags, bool enhanced, size_t atLeast);

// A pull client component, and its start: connect, wait for the server's
// acceptance, play into `sink`.
Component::TComPtr<Ostrel::Flumen::IRtmpPullClient> makePullClient();
bool startPull(Ostrel::Flumen::IRtmpPullClient& client, COwner& owner, CFrameSink& sink, const std::string& url);

// Self-signed certificate for `san` ("IP:127.0.0.1", "DNS:localhost") into
// dir/<stem>.crt and .key.
bool makeCertificate(const TestSupport::CTempFolder& dir, const std::string& stem, const std::string& san);

using Clock = std::chrono::steady_clock;
inline long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace RtmpClientTest
