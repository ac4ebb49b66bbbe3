// One private-HTTP server session given what a peer sends first: the
// request head, its headers and its body go through the session's own
// separator, URL map, login (none, Digest, WSSE or handed over already
// authenticated), trace switches and the per-method handling, a KEEPALIVE's
// JSON cost record included. Either the listener has read the first
// request already and hands it over with the connection (then there is no
// socket: the connection is an unopened stream whose writes fail), or the
// peer's bytes come over the connection (one end of a local socket pair),
// so that every request in them goes through the session's channel in
// turn, and the peer's end of the stream ends the session. Replies are
// read at send_cmd; the session ends through its manager and the reactor
// as a real one does, before the next input.
//
// Input: one settings byte, then the peer's bytes.
//   bits 0-1: 0 no login, 1 Digest, 2 WSSE, 3 Digest but handed over as
//             authenticated
//   bit 2:    the hand-over carries push start times (a KEEPALIVE then
//             brings the client's cost record)
//   bit 3:    the session tracer is on
//   bit 4:    the bytes come over the connection (else handed over)
//   bit 5:    a live source answers, so that a PLAY makes the media
//             session and the commands on an open stream (PAUSE, PLAY
//             again, ANNOUNCE with its JSON body) are handled
#include "FuzzDrive.h"
#include "fuzz_host_accounts.h"

#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Corsa/ILiveStreamSource.h"
#include "Corsa/TransformatParameter.h"
#include "Tessel/SockStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The manager as far as one session sees it: collect tells the harness
// that the session has ended; the harness then destroys it.
class CManager : public IHttpOxSessionManager {
public:
    int collect(IHttpOxManagedSession*, Memory::TSharedPtr<Tessel::CSock>) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_collected = true;
        m_cond.notify_all();
        return 0;
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_collected = false;
    }
    void waitCollected()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_collected; });
    }
    int getSessionCount(int) override { return 0; }
    bool upSessionCount(int) override { return true; }
    bool downSessionCount(int) override { return true; }
    void notifyClose(IHttpOxManagedSession*, unsigned int) override {}
    int recordExitedFlow(IHttpOxManagedSession*) override { return 0; }
    int preemptOtherSessions(IHttpOxManagedSession*) override { return 0; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_collected = false;
};

// The peer's side of a connection: everything written at once (what the
// socket buffer cannot take now is dropped), then the end of its stream.
void sendAndEnd(int fd, const std::vector<char>& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
}

// A session whose replies are read back here and whose end the harness
// waits for: the reactor deletes it in handle_close.
class CProbe : public CHttpOxSession {
public:
    explicit CProbe(IHttpOxSessionManager* manager) : CHttpOxSession(manager) {}

    int send_cmd(const Corsa::CMediaFrame& frame) override
    {
        // Every reply byte is read, so that a reply built past its text is caught.
        size_t sum = 0;
        for (size_t i = 0; i < frame.size(); ++i)
            sum += frame.getBuffer()[i];
        asm volatile("" : : "r"(sum));
        return CHttpOxSession::send_cmd(frame);
    }

    int handle_close(Tessel::CNetHandler* handler) override
    {
        std::mutex* mutex = m_doneMutex;
        std::condition_variable* cond = m_doneCond;
        bool* done = m_done;
        const int r = CHttpOxSession::handle_close(handler); // deletes this
        std::lock_guard<std::mutex> guard(*mutex);
        *done = true;
        cond->notify_all();
        return r;
    }

    std::mutex* m_doneMutex = nullptr;
    std::condition_variable* m_doneCond = nullptr;
    bool* m_done = nullptr;
};

CManager* manager = nullptr;

// A live source that announces a one-track SDP from a thread of its own at
// once and sends no frames. The harness waits until every announcement
// has returned before it destroys a session: the real manager destroys a
// session only ticks after it was collected, long after such an answer.
class CAnnouncingSource : public Corsa::ILiveStreamSource {
public:
    static constexpr const char* sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\n"
                                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
    static Corsa::ILiveStreamSource* make(const char*) { return new CAnnouncingSource(); }
    static void waitAnnounced()
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_cond.wait(lock, [] { return s_announcing == 0; });
    }

    ~CAnnouncingSource() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int init(Corsa::SourceEventProc proc) override
    {
        {
            std::lock_guard<std::mutex> guard(s_mutex);
            ++s_announcing;
        }
        m_thread = std::thread([proc] {
            Corsa::TransformatParameter text;
            text.setText(sdp);
            proc(0, &text);
            std::lock_guard<std::mutex> guard(s_mutex);
            --s_announcing;
            s_cond.notify_all();
        });
        return 0;
    }
    int start(Corsa::SourceFrameProc) override { return 0; }
    int stop() override { return 0; }
    int setIFrame() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    int getErrinfo(std::string& text, void*) override
    {
        text = "fuzz source";
        return 0;
    }
    void destroy() override { delete this; }

private:
    std::thread m_thread;
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_cond;
    static inline int s_announcing = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    // The sample host's accounts, for the Digest and WSSE logins.
    FuzzHost::accounts();
    manager = new CManager();
    registerUnicastMediaSessionFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t settings = data[0];
    // Exactly the peer's bytes, so that a read past them is caught.
    std::vector<char> peer(data + 1, data + size);

    HttpOxSvrConfig config;
    config.m_url_pro = HttpOxUrlProc(&CHttpOxSvrImpl::UrlProc);
    static const uint32_t authTypes[] = {HttpOxAuthType::none, HttpOxAuthType::digest, HttpOxAuthType::wsse,
                                         HttpOxAuthType::digest};
    config.m_auth_type = authTypes[settings & 3];
    config.traceEnable = (settings & 8) != 0 ? 1 : 0;
    if ((settings & 32) != 0)
        config.liveSourceCreate = Corsa::LiveSourceCreateProc(&CAnnouncingSource::make);
    AddOxSessionOption option;
    if ((settings & 3) == 3)
        option.preAuthenticated = AddOxSessionOption::flagSet;
    if ((settings & 4) != 0) {
        option.pushStartPts = 1000;
        option.pushReqPts = 1100;
    }

    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    auto* session = new CProbe(manager);
    session->m_doneMutex = &mutex;
    session->m_doneCond = &cond;
    session->m_done = &done;
    manager->reset();
    auto stream = std::make_shared<Tessel::CSockStream>();
    int fds[2] = {-1, -1};
    const bool connected = (settings & 16) != 0;
    if (connected && (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || stream->Attach(fds[0], true) != 0))
        std::abort();
    Memory::TSharedPtr<Tessel::CSock> sock = stream;
    if (connected) {
        if (session->init(sock, config, nullptr, 0, &option) == 0)
            sendAndEnd(fds[1], peer);
        // The end of the peer's stream ends the session, after every
        // request before it was handled.
    } else if (session->init(sock, config, peer.data(), static_cast<int>(peer.size()), &option) == 0) {
        session->on_session_exit(HpvExitCause::stop << 16);
    }
    manager->waitCollected();
    CAnnouncingSource::waitAnnounced();
    session->destroy();
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return done; });
    if (fds[1] >= 0)
        close(fds[1]);
    return 0;
}
