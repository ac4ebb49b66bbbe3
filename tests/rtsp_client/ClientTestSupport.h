#pragma once

#include "support/EndingOwner.h"
#include "support/WaitForZero.h"
#include "Rtsp/Client/RtspTcpSession.h"
#include "Util/SessionTracer.h"
#include "Corsa/Session/MediaSession.h"

#include "Corsa/MediaFrame.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ClientTest {

using namespace std::chrono_literals;
using Ostrel::Flumen::CRtspTcpSession;

// The owner of a client session: collects the messages it posts.
class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override { endAndWait(); }
    struct Message {
        unsigned int msg;
        long code;
    };

    int handle_message(long fromId, unsigned int msg, long param) override;

    // The code of the first message msg, waiting up to timeout; false when none came.
    bool waitFor(unsigned int msg, std::chrono::milliseconds timeout, long* code = nullptr);
    int count(unsigned int msg);
    std::vector<Message> messages();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Message> m_messages;
};

// The engine with its protected helpers opened for the tests, counting the
// objects alive so that a test can wait for the session's own deletion.
class CTestClient : private TestSupport::CLiveCount, public CRtspTcpSession {
public:
    CTestClient() : TestSupport::CLiveCount(s_live) {}

    using CRtspTcpSession::add_digest_auth;
    using CRtspTcpSession::exception_callback;
    using CRtspTcpSession::waitMessage_timeout;
    using CRtspTcpSession::frameProc;
    using CRtspTcpSession::recv_rtsp_msg;
    using CRtspTcpSession::takeUserInfo;
    void setOwner(long id)
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = id;
    }
    // Takes a new modifier (reference count 0).
    void setModifier(Ostrel::Flumen::IStreamModifier* modifier)
    {
        modifier->addRef();
        m_stream_modifier = Component::TComPtr<Ostrel::Flumen::IStreamModifier>(modifier, nullptr);
    }
    void setDataProc(const Ostrel::Flumen::RtspClientDataProc& proc) { m_data_proc = proc; }
    void setDescribedSdp(const std::string& sdp)
    {
        m_rtsp_proto_Info.rtsp_info->describe->sdp.body = sdp;
        m_sdp_frame_pending = true;
    }
    std::string url() const { return m_url; }
    // The last sign of life from the server, in the engine's milliseconds.
    void setLastAlive(uint64_t ms) { m_last_alive_time = ms; }
    // A media-session option as the engine left it; -1 when never set.
    int mediaOption(int id, void* value, int length)
    {
        Fundus::CGuard guard(m_media_mutex);
        return media_session ? media_session->getOption(id, value, length) : -1;
    }
    void enableTracer(uint32_t reportValue)
    {
        m_tracer.reset(new Ostrel::Flumen::CSessionTracer());
        m_stream_info.values[1] = reportValue;
    }
    void enableStreamVerify() { m_stream_verify = std::make_unique<Ostrel::Flumen::StreamVerifyInfo>(); }
    std::string sentUser()
    {
        std::string user, password;
        m_authen.GetUserInfo(user, password);
        return user + ":" + password;
    }

    static bool waitAllGone(std::chrono::milliseconds timeout);
    static std::atomic<int> s_live;

protected:
    ~CTestClient() override = default;
};

// Frames received per track.
class CFrameCollector {
public:
    void onFrame(int track, Corsa::CMediaFrame& frame);
    bool waitCount(int track, size_t n, std::chrono::milliseconds timeout);
    std::vector<Corsa::CMediaFrame> frames(int track);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Corsa::CMediaFrame> m_frames[4];
};

// A scripted RTSP server on 127.0.0.1: every request is handed to the script,
// whose answer text is written back (an empty answer sends nothing; the
// special text "<close>" closes the connection). One connection at a time.
class CFakeServer {
public:
    struct Request {
        std::string text;
        std::string method;
        int cseq = -1;
        int index = 0; // requests of this server so far
    };
    using Script = std::function<std::string(const Request&)>;

    explicit CFakeServer(Script script);
    ~CFakeServer();

    int port() const { return m_port; }
    std::string url(const std::string& path = "/live") const;
    std::vector<Request> requests();
    bool waitRequests(size_t n, std::chrono::milliseconds timeout);
    // Writes raw bytes on the current connection.
    void sendRaw(const std::string& bytes);

private:
    void run();
    void serve(int fd);

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_conn{-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Request> m_requests;
};

// An answer with the request's CSeq.
std::string reply(const CFakeServer::Request& request, const std::string& status, const std::string& headers = "",
                  const std::string& body = "");

// The value of one header of a message ("" when absent).
std::string headerValue(const std::string& text, const std::string& name);

// gst-rtsp-server from Debian's python3 serving one file at /test.
class CGstServer {
public:
    // Extra arguments for the script (--auth, --user, --password, --timeout,
    // --udp-only, --multicast). launcher runs the script (e.g. nsenter into
    // another network namespace), where it listens on address.
    explicit CGstServer(const std::string& media, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& launcher = {}, const std::string& address = "127.0.0.1");
    ~CGstServer();
    static bool available();

    bool running() const { return m_port > 0; }
    std::string url(const std::string& userInfo = "") const;
    void freeze();   // the server stops answering (SIGSTOP)
    void kill();

private:
    int m_pid = -1;
    int m_port = 0;
    bool m_frozen = false;
    std::string m_address;
};

} // namespace ClientTest
