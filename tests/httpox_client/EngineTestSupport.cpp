/*
 * Records what an engine does and lets a test wait for it. The engine's callbacks append notices,
 * frames and messages to lists under a lock; the waits sleep on a condition that a new notice or
 * frame wakes, and the getters return copies. A test calls configure() before start(), because
 * configuring connects the engine to the frame sink. Closing happens once, and destruction waits a
 * bounded time for the engine to go.
 */
#include "EngineTestSupport.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>
#include <cstdio>

using Ostrel::Flumen::CHttpClientSessionImpl;

namespace EngineTest {

int COwner::handle_message(long fromId, unsigned int msg, long param)
{
    (void)fromId;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_notices.emplace_back(msg, static_cast<uint32_t>(param));
    m_cond.notify_all();
    return 0;
}

bool COwner::waitFor(unsigned code, uint32_t& value, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool found = m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Searches from the oldest notice, so one that came before the call is found too, and
        // nothing is removed. On a time-out, value keeps what the caller put in.
        for (const auto& [c, v] : m_notices) {
            if (c == code) {
                value = v;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool COwner::waitForFailure(uint32_t error, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // A failure with another code is passed over and the wait goes on.
        for (const auto& [c, v] : m_notices)
            if (c == Ostrel::Flumen::HttpClientNotice::failed && v == error)
                return true;
        return false;
    });
}

std::vector<std::pair<unsigned, uint32_t>> COwner::notices()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices;
}

size_t COwner::count()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices.size();
}

std::string COwner::describe()
{
    std::string out;
    // notices() takes the lock itself, so it must not be held here: one thread cannot lock a
    // std::mutex twice.
    for (const auto& [c, v] : notices()) {
        char line[48];
        std::snprintf(line, sizeof(line), "(%#x, %#x) ", c, v);
        out += line;
    }
    return out;
}

void CFrameSink::onFrame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    Memory::CPacket copy(frame.size());
    copy.append(frame.getBuffer(), frame.size());
    // The three lists grow under one lock, so entry i in each belongs to the same frame.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_frames.push_back(std::move(copy));
    m_indexes.push_back(mediaIndex);
    m_pts.push_back(frame.getPts(0));
    m_cond.notify_all();
}

bool CFrameSink::waitForFrames(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= n; });
}

std::vector<Memory::CPacket> CFrameSink::frames()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_frames;
}

std::vector<int> CFrameSink::indexes()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_indexes;
}

std::vector<uint64_t> CFrameSink::pts()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pts;
}

size_t CFrameSink::count()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_frames.size();
}

CEngine::CEngine() : m_impl(new CHttpClientSessionImpl()) {}

CEngine::~CEngine()
{
    // This has to finish before the members owner and sink are destroyed, since the engine still
    // refers to both.
    close();
    enginesGone(20000);
}

void CEngine::configure(const std::string& ip, int port, const std::string& user, const std::string& password)
{
    m_impl->m_serverIp = ip;
    m_impl->m_serverPort = static_cast<uint16_t>(port);
    m_impl->m_authUser = user;
    m_impl->m_authPassword = password;
    m_impl->m_dataProc.proc = Ostrel::Flumen::HttpClientFrameProc(&CFrameSink::onFrame, &sink);
    // Collect the error texts, as a host that reports start failures does.
    m_impl->m_streamInfo.eventMask |= Ostrel::Flumen::HttpClientEventMask::startFailure;
}

int CEngine::start(const std::string& url, Tessel::CSock::SOCKET_TYPE type, void* extra)
{
    return m_impl->init(url.c_str(), owner.GetID(), type, extra,
                        CHttpClientSessionImpl::MsgProc(&CEngine::onMessage, this));
}

bool CEngine::close()
{
    if (m_closed)
        return false;
    // Set before the engine is touched: it deletes itself after close(), so a second call must
    // return without using m_impl.
    m_closed = true;
    if (!m_impl->markClosed())
        return false;
    m_impl->close();
    return true;
}

void CEngine::onMessage(const char* text)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.emplace_back(text);
}

std::vector<std::string> CEngine::messages()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

bool enginesGone(int timeoutMs)
{
    // The engine ends on a reactor thread and has no event to wait on: poll, bounded.
    return TestSupport::waitUntil([] { return CHttpClientSessionImpl::liveSessions() == 0; }, timeoutMs);
}

} // namespace EngineTest
