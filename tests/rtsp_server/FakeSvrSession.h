#pragma once

#include "Corsa/MediaFrame.h"
#include "Rtsp/Server/IRtspSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace RtspServerTest {

using namespace Ostrel::Flumen;

// A server session without a connection: replies are kept, the exit code is
// recorded once, nothing is handed to a manager.
class CFakeSvrSession : public CSvrSessionBase {
public:
    int send_cmd(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.emplace_back(text);
        m_changed.notify_all();
        return 0;
    }
    void on_session_exit(uint32_t code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_exited) {
            m_exited = true;
            m_exitCode = code;
        }
        m_changed.notify_all();
    }

    // Feeds one whole message as the connection would.
    int feed(const std::string& text)
    {
        Corsa::CMediaFrame frame(text.size());
        frame.resize(0);
        frame.append(text.data(), text.size());
        return parse_rtsp(frame);
    }

    bool waitForReplies(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_sent.size() >= count; });
    }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    bool exited(uint32_t& code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        code = m_exitCode;
        return m_exited;
    }

    using CSvrSessionBase::appendErrorText;
    using CSvrSessionBase::guess_local_port;
    using CSvrSessionBase::isValidMulticastAddress;
    using CSvrSessionBase::m_keepAliveSeconds;
    using CSvrSessionBase::m_aliveTimer;
    using CSvrSessionBase::m_sessionEvent;
    using CSvrSessionBase::m_gbCascade;
    using CSvrSessionBase::setPeerAddress;
    using CSvrSessionBase::m_isTalk;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_sent;
    bool m_exited = false;
    uint32_t m_exitCode = 0;
};

// A manager that only records what sessions hand back.
class CRecordingManager : public IRtspSessionManager {
public:
    int collect(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        collected.push_back(session);
        keptSocket = static_cast<bool>(socket);
        return 0;
    }
    int recordExitedFlow(CSvrSessionBase*) override { return 0; }

    std::mutex mutex;
    std::vector<CSvrSessionBase*> collected;
    bool keptSocket = false;
};

// Changes the shared session settings for one test and puts them back.
class CScopedSessionConfig {
public:
    CScopedSessionConfig() : m_saved(sharedSessionConfig()) {}
    ~CScopedSessionConfig() { replaceSharedSessionConfig(m_saved); }
    template <class F>
    void change(F&& edit)
    {
        RtspSvrSessionConfig config = sharedSessionConfig();
        edit(config);
        replaceSharedSessionConfig(config);
    }

private:
    RtspSvrSessionConfig m_saved;
};

inline std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

} // namespace RtspServerTest
