/*
 * Lets tests drive a server session without a network: requests are fed in as text, and replies
 * and the exit code are collected for the test to wait on. A fake live source plays the shared
 * script from its own thread, so replies may arrive after the request call has returned.
 * HandlerSettings must exist before a request is made, because it installs the fake source in the
 * shared configuration and resets the script. Two mutexes are involved, one for the script and one
 * for each session's record.
 */
#include "HandlerFixture.h"

#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <cstdio>

namespace HandlerTest {

namespace {

CFakeLive* g_lastLive = nullptr;

bool waiveAuthentication(const char*, const char*) { return false; }

// The service maps URLs through its URL filter; the tests keep them as they are.
char* keepUrl(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

} // namespace

SourceScript& script()
{
    static SourceScript s;
    return s;
}

// Keeps the callback in the script for reportSourceReady, then reports from a new thread, so the
// session may get its event before or after this call returns.
int CFakeLive::init(Corsa::SourceEventProc proc)
{
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        script().events = proc;
        g_lastLive = this;
    }
    m_thread = std::thread([proc] {
        SourceScript& s = script();
        Corsa::TransformatParameter p;
        int event;
        bool ready;
        {
            // Everything needed is copied out under the lock and the callback runs without it, so
            // session code called from there can reach the script without a deadlock.
            std::lock_guard<std::mutex> lock(s.mutex);
            event = s.firstEvent;
            p.type = s.firstEventCode;
            p.setText(event == 0 ? s.sdp : s.firstEventText);
            ready = s.readyAtOnce;
        }
        proc(event, &p);
        // Event 12 says that the source is ready. It follows only a delivered SDP; a test that
        // clears readyAtOnce sends it later through reportSourceReady.
        if (event == 0 && ready) {
            Corsa::TransformatParameter none;
            proc(12, &none);
        }
    });
    return 0;
}

Corsa::ILiveStreamSource* createFakeLive(const char*) { return new CFakeLive(); }

void reportSourceReady()
{
    Corsa::SourceEventProc proc;
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        proc = script().events;
    }
    Corsa::TransformatParameter none;
    proc(12, &none);
}

CTestSession::CTestSession() { setPeer("127.0.0.1", 40000); }

CTestSession::~CTestSession()
{
    // The fake source's thread may still be telling this session of its
    // SDP: the media session, and with it the source and its thread, goes
    // before the members that thread writes and the virtual calls it makes.
    releaseMediaSession();
}

int CTestSession::send_cmd(const char* text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null text is stored as an empty reply, so it still counts for waitReplies.
        m_replies.emplace_back(text != nullptr ? text : "");
    }
    m_changed.notify_all();
    return 0;
}

void CTestSession::on_session_exit(uint32_t exitCode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first exit code stands; later calls change nothing.
        if (m_exited)
            return;
        m_exited = true;
        m_exitCode = exitCode;
    }
    m_changed.notify_all();
}

int CTestSession::request(const std::string& text)
{
    Corsa::CMediaFrame frame(text.size() + 1);
    frame.append(text.data(), text.size());
    return parse_rtsp(frame);
}

bool CTestSession::waitReplies(size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all replies since the session began, not new ones: after one reply, waiting for a
    // second takes n = 2. Replies sent before the call count as well.
    return m_changed.wait_for(lock, limit, [&] { return m_replies.size() >= n; });
}

std::string CTestSession::reply(size_t i)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_replies.size() ? m_replies[i] : std::string();
}

size_t CTestSession::replyCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies.size();
}

bool CTestSession::exited()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exited;
}

bool CTestSession::waitExit(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_exited; });
}

bool CTestSession::waitParserReleased(std::chrono::milliseconds limit)
{
    // The session clears this pointer on its own thread and does not signal m_changed, so the
    // value is polled with atomic reads.
    return TestSupport::waitUntil(
        [this] { return std::atomic_ref<CRtspRspParser*>(m_rspParser).load() == nullptr; }, limit);
}

bool CTestSession::waitStartupReleased(std::chrono::milliseconds limit)
{
    return TestSupport::waitUntil(
        [this] {
            // The parked SDP is read under the session's own m_textMutex, not the m_mutex that
            // guards the collected replies.
            Fundus::CGuard guard(m_textMutex);
            return static_cast<bool>(m_parkedSdp);
        },
        limit);
}

uint32_t CTestSession::exitCode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

int CTestSession::parseOnly(uint32_t cseq, uint32_t method, const std::string& text)
{
    return requestParser()->parseRequest(cseq, method, text.c_str(), m_rtspInfo);
}

HandlerSettings::HandlerSettings() : m_previous(sharedSessionConfig())
{
    // Starts from the settings in force and replaces just the authentication, live source and URL
    // mapping hooks.
    config = m_previous;
    config.authHookProc = reinterpret_cast<void*>(&waiveAuthentication);
    const Corsa::LiveSourceCreateProc live(&createFakeLive);
    std::memcpy(static_cast<void*>(&config.liveSrcCreateProc), &live, sizeof(live));
    const Fundus::TFunction3<char*, const char*, char*, unsigned> map(&keepUrl);
    std::memcpy(static_cast<void*>(&config.urlMapProc), &map, sizeof(map));
    publish();
    // Puts the script back to its defaults for each test. The created and destroyed counters and
    // the stored callback are left as they are.
    SourceScript& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sdp = twoTrackSdp;
    s.firstEvent = 0;
    s.firstEventCode = 0;
    s.firstEventText.clear();
    s.readyAtOnce = true;
}

HandlerSettings::~HandlerSettings() { replaceSharedSessionConfig(m_previous); }

void HandlerSettings::publish() { replaceSharedSessionConfig(config); }

std::string requestText(const char* method, const std::string& url, uint32_t cseq, const std::string& extra)
{
    // The last line end makes the blank line that closes the request, so each line in extra must
    // bring its own. With none, a CSeq of 2 ends as "CSeq: 2" followed by two line ends.
    return std::string(method) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra + "\r\n";
}

} // namespace HandlerTest
