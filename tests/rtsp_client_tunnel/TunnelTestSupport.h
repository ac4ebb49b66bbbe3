#pragma once

#include "support/EndingOwner.h"
#include "support/WaitForZero.h"
#include "Rtsp/Client/RtspOverHttpClientSession.h"

#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Corsa/MediaFrame.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace TunnelTest {

using namespace std::chrono_literals;

// The owner of a client session: collects the messages it posts.
class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override { endAndWait(); }
    int handle_message(long fromId, unsigned int msg, long param) override;
    // The code of the first message msg, waiting up to timeout; false when none came.
    bool waitFor(unsigned int msg, std::chrono::milliseconds timeout, long* code = nullptr);
    int count(unsigned int msg);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::pair<unsigned int, long>> m_messages;
};

// The tunnel transport, counting the objects alive so that a test can wait
// for the session's own deletion.
class CTunnelClient : private TestSupport::CLiveCount, public Ostrel::Flumen::CRtspOverHttpClientSession {
public:
    // Packed as CRtspClientSessionImpl::create(4, ...) packs the tunnel's media.
    CTunnelClient() : TestSupport::CLiveCount(s_live) { packet_type = 2; }
    const std::string& cookie() const { return m_cookie; }
    static bool waitAllGone(std::chrono::milliseconds timeout);
    static std::atomic<int> s_live;

protected:
    ~CTunnelClient() override = default;
};

// Frames received per track.
class CFrameCounter {
public:
    void onFrame(int track, Corsa::CMediaFrame& frame);
    bool waitCount(int track, size_t n, std::chrono::milliseconds timeout);
    size_t count(int track);
    size_t keyFrames(int track);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    size_t m_count[4] = {};
    size_t m_keys[4] = {};
};

// The texts a session shows its message procedure (requests and answers).
class CTextLog {
public:
    void onText(const char* text);
    std::vector<std::string> texts();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A python3 helper (a full path, or a file beside these tests) that prints
// its port as the first line, then facts.
class CScript {
public:
    CScript(const std::string& script, const std::vector<std::string>& args);
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // Waits up to timeout for text in the helper's output.
    bool waitOutput(const std::string& text, std::chrono::milliseconds timeout);
    // The value of the first "key: value" line, after waiting for it.
    std::string fact(const std::string& key, std::chrono::milliseconds timeout = 5s);
    std::string output() const { return m_child.output(); }

private:
    Host::CChildProcess m_child;
    int m_port = 0;
};

bool python3Available();
bool gstServerAvailable();

} // namespace TunnelTest
