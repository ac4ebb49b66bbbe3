#pragma once
// The host's watchers of a client or server session as tests stand them in:
// a stream checker ("IStreamChecker") that records what the session asks of
// it, and a trace sink ("ISessionTracer") that keeps every report. Each
// factory registers itself while it lives. Header-only: a suite that uses
// them links the library anyway.

#include "Flumen/ISessionTracer.h"
#include "Flumen/IStreamChecker.h"

#include "Tessel/NetHandler.h"

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class CRecordingChecker : public Ostrel::Flumen::IStreamChecker {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TestChecker", 1, 0, 0, "", ""); }
    int startCheck(TimeoutProc proc) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_proc = proc;
        m_calls.push_back("start");
        return 0;
    }
    int pauseCheck() override { return note("pause"); }
    int resumeCheck() override { return note("resume"); }
    int stopCheck() override
    {
        note("stop");
        return stopResult;
    }
    int consumeStream() override
    {
        ++consumed;
        return 0;
    }
    int getTimerId() override { return static_cast<int>(releaser.GetID()); }

    bool called(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_calls.begin(), m_calls.end(), what) != m_calls.end();
    }
    // The time-out procedure startCheck was given.
    TimeoutProc proc()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_proc;
    }

    int stopResult = 0;
    std::atomic<long> consumed{0};
    // The handler whose message 1 tells the session the checker has ended.
    Tessel::CNetHandler releaser;

private:
    int note(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
        return 0;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    TimeoutProc m_proc;
};

// Hands out the one checker; remembers what the session asked for.
class CCheckerFactory : public Ostrel::Flumen::IStreamChecker::IFactory {
public:
    explicit CCheckerFactory(CRecordingChecker& checker) : m_checker(checker) { registerFactory(iid()); }
    ~CCheckerFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Ostrel::Flumen::IStreamChecker* create(int sessionId, int timeout) override
    {
        this->sessionId = sessionId;
        this->timeout = timeout;
        return &m_checker;
    }
    int sessionId = 0;
    int timeout = 0;

private:
    CRecordingChecker& m_checker;
};

struct TraceLog {
    std::mutex mutex;
    std::vector<std::pair<int, Json::Value>> events;
    std::vector<Ostrel::Flumen::SessionTracerKey> keys;
    // The event numbers so far, in order (takes the lock).
    std::vector<int> names()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.first);
        return out;
    }
};

class CTraceSink : public Ostrel::Flumen::ISessionTracer {
public:
    explicit CTraceSink(TraceLog& log) : m_log(log) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TraceSink", 1, 0, 0, "", ""); }
    int Trace(TraceEvent event, const Json::Value& report) override
    {
        std::lock_guard<std::mutex> guard(m_log.mutex);
        m_log.events.emplace_back(static_cast<int>(event), report);
        return 0;
    }

private:
    ~CTraceSink() override = default;
    TraceLog& m_log;
};

class CTraceSinkFactory : public Ostrel::Flumen::ISessionTracer::IFactory {
public:
    explicit CTraceSinkFactory(TraceLog& log) : m_log(log) { registerFactory(iid()); }
    ~CTraceSinkFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(Ostrel::Flumen::SessionTracerKey key) override
    {
        std::lock_guard<std::mutex> guard(m_log.mutex);
        m_log.keys.push_back(key);
        return new CTraceSink(m_log);
    }

private:
    TraceLog& m_log;
};

} // namespace TestSupport
