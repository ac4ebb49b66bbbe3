/*
 * Stores what a client session under test reports, so that a test thread can wait for it with a
 * deadline, and runs the python3 helper processes. Messages, frame counts and texts arrive through
 * callbacks, are kept under each object's own mutex and are not removed, so a wait also succeeds
 * on something that came earlier. A helper is started by its constructor and must print its port
 * first; the later lines are then read as facts.
 */
#include "TunnelTestSupport.h"

#include "support/WaitForZero.h"

#include <cstdlib>
#include <thread>

namespace TunnelTest {

int COwner::handle_message(long, unsigned int msg, long param)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.emplace_back(msg, param);
    m_cond.notify_all();
    return 0;
}

// Searches the whole history, so a message posted before the call counts at once, and a second
// call for the same msg gives the first one's code again.
bool COwner::waitFor(unsigned int msg, std::chrono::milliseconds timeout, long* code)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto find = [&]() -> const std::pair<unsigned int, long>* {
        for (const auto& m : m_messages)
            if (m.first == msg)
                return &m;
        return nullptr;
    };
    if (!m_cond.wait_for(lock, timeout, [&] { return find() != nullptr; }))
        return false;
    if (code)
        *code = find()->second;
    return true;
}

int COwner::count(unsigned int msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& m : m_messages)
        n += m.first == msg;
    return n;
}

std::atomic<int> CTunnelClient::s_live{0};

bool CTunnelClient::waitAllGone(std::chrono::milliseconds timeout) { return TestSupport::waitForZero(s_live, timeout); }

void CFrameCounter::onFrame(int track, Corsa::CMediaFrame& frame)
{
    // The count arrays have four slots, so a frame of a track outside 0 to 3 is dropped, as is an
    // invalid one.
    if (track < 0 || track >= 4 || !frame.valid())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count[track];
    m_keys[track] += frame.getType() == 'I';
    m_cond.notify_all();
}

bool CFrameCounter::waitCount(int track, size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_count[track] >= n; });
}

size_t CFrameCounter::count(int track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count[track];
}

size_t CFrameCounter::keyFrames(int track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys[track];
}

void CTextLog::onText(const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.emplace_back(text ? text : "");
}

std::vector<std::string> CTextLog::texts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

CScript::CScript(const std::string& script, const std::vector<std::string>& args)
{
    const std::string path = script[0] == '/' ? script : std::string(TUNNEL_SCRIPT_DIR) + "/" + script;
    std::vector<std::string> argv = {"/usr/bin/python3", path};
    argv.insert(argv.end(), args.begin(), args.end());
    if (m_child.start(argv) != 0)
        return;
    // The first line is the port; the helper may take a few seconds under load.
    if (!m_child.waitForOutput("\n", 30000))
        return;
    // atoi stops at the line end; a first line that is not a number gives 0, and running() then
    // stays false.
    m_port = std::atoi(m_child.output().c_str());
}

bool CScript::waitOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    // The output is looked at before the clock, so text already there is found even with a timeout
    // of 0. Waits go in steps of at most 200 ms: with 450 ms left they are 200, 200 and 50.
    while (m_child.output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        m_child.waitForOutput(text, static_cast<int>(left.count() < 200 ? left.count() : 200));
    }
    return true;
}

std::string CScript::fact(const std::string& key, std::chrono::milliseconds timeout)
{
    // The leading newline ties the key to the start of a line. With output "8554\nuser: x\n" the
    // mark for "user" is found at 4, is 7 long, and the value starts at 11.
    const std::string mark = "\n" + key + ": ";
    if (!waitOutput(mark, timeout))
        return "<none>";
    // The rest of that line, once it is complete.
    waitOutput(mark, timeout);
    const std::string& text = m_child.output();
    size_t start = text.find(mark) + mark.size();
    auto end = std::chrono::steady_clock::now() + timeout;
    // A line still incomplete at the deadline is returned as far as it got. The wait for the byte
    // 1, which text output does not normally hold, serves as a pause of up to 100 ms between
    // looks.
    while (m_child.output().find('\n', start) == std::string::npos && std::chrono::steady_clock::now() < end)
        m_child.waitForOutput("\x01", 100);
    const std::string& now = m_child.output();
    size_t stop = now.find('\n', start);
    return now.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

bool python3Available() { return Host::programAvailable("/usr/bin/python3") || Host::programAvailable("python3"); }

bool gstServerAvailable()
{
    std::string output;
    // Importing the typelib is the test: python exits with 0 only if both the gi module and
    // GstRtspServer 1.0 load.
    return Host::runProgram({"/usr/bin/python3", "-c",
                             "import gi; gi.require_version('GstRtspServer', '1.0'); "
                             "from gi.repository import GstRtspServer"},
                            output, 30000) == 0;
}

} // namespace TunnelTest
