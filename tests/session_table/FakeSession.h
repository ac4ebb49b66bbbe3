/*
 * Supplies sessions that the manager can hold, notify and delete while a test watches from
 * outside. A FakeSession passes what it is told to a Tracker and ends itself when the notice calls
 * for it, by handing itself and its socket to the manager's collect. Its destructor reports the
 * deletion with the current tick, so manager and tracker must both outlive the sessions. The fake
 * media session and login module give the manager the byte counts and user names it asks a real
 * session for.
 */
#pragma once

#include "AuthCenter/AuthModule.h"
#include "Corsa/Session/MediaSession.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/Server/SessionManager.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include "Tessel/SockStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SessionTableTest {

using namespace Ostrel::Flumen;

// What the fake sessions saw; the tests wait on it.
struct Tracker {
    std::mutex mutex;
    std::condition_variable changed;
    // Sessions are keys by address only and are never dereferenced, so a test may still look one
    // up after its deletion.
    std::map<const void*, uint64_t> deletedAtTick;
    std::map<const void*, std::vector<int>> events;

    void record(const void* session, int event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events[session].push_back(event);
        changed.notify_all();
    }
    void deleted(const void* session, uint64_t tick)
    {
        std::lock_guard<std::mutex> lock(mutex);
        deletedAtTick[session] = tick;
        changed.notify_all();
    }
    // The condition runs with the mutex held. It must read the maps directly: calling deletedCount
    // or eventsOf inside it would lock the same mutex twice.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
    size_t deletedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deletedAtTick.size();
    }
    std::vector<int> eventsOf(const void* session)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, and gives an empty list for a session that recorded nothing.
        return events[session];
    }
};

// Event numbers the fake records beside the manager's notices 0, 1 and 2.
constexpr int eventConfigChange = 100; // + the configuration id
// Configuration ids are recorded as 100 + id, so they have to stay below 100 to remain distinct
// from this number. Id 43 is seen as 143.
constexpr int eventEncodeUpdate = 200;

// A media session that reports what the test sets.
class FakeMediaSession : public Corsa::CMediaSession {
public:
    FakeMediaSession() : Corsa::CMediaSession(nullptr) {}
    int GetStatisticInfo(int& kind, uint64_t& bytes, uint64_t& frames) override
    {
        kind = playback ? 1 : 0;
        // A running total, not the amount since the last call. Working out the difference is the
        // manager's task.
        bytes = sent.load();
        frames = 0;
        return 0;
    }
    int streamControl(const Json::Value& control) override
    {
        // Stored before the counter is raised, so a test that sees the new count also finds the
        // matching document.
        lastControl = control;
        ++controls;
        return 0;
    }

    bool playback = false;
    std::atomic<uint64_t> sent{0};
    Json::Value lastControl;
    std::atomic<int> controls{0};
};

// An authentication module that only knows its user.
class FakeAuth : public IAuthModule {
public:
    explicit FakeAuth(std::string user) : m_user(std::move(user)) {}
    int checkAuth(std::pair<std::string, std::string>[3], int& count) override
    {
        count = 0;
        return 0;
    }
    int challenge(const std::string&, std::string) override { return 0; }
    void setRequest(const char*, int) override {}
    // Deletes itself, so it must be created with new, as setUser does.
    void destroy() override { delete this; }
    int setOption(uint8_t, int, int, const char*) override { return 0; }
    int reChallenge() override { return 0; }
    int getUser(std::string& user) override
    {
        user = m_user;
        return 0;
    }

private:
    std::string m_user;
};

// A session that ends (collects itself, with its socket) when the manager
// tells it to stop, and records every call the manager makes.
class FakeSession : public CSvrSessionBase {
public:
    FakeSession(CSessionManager* manager, Tracker& tracker,
                Memory::TSharedPtr<Tessel::CSockStream> socket = Memory::TSharedPtr<Tessel::CSockStream>())
        : m_manager(manager), m_tracker(tracker), m_socket(std::move(socket))
    {
    }
    ~FakeSession() override { m_tracker.deleted(this, m_manager->currentTick()); }

    int on_manager_event(int notice) override
    {
        // Recorded before the session ends, so the notice is already in the tracker when the
        // deletion is reported. Notice 1 ends only sessions that use multicast.
        m_tracker.record(this, notice);
        if (notice == 0 || notice == 2 || (notice == 1 && usesMulticast)) {
            end();
        }
        return 0;
    }
    int on_config_change(int id) override
    {
        m_tracker.record(this, eventConfigChange + id);
        return 0;
    }
    int updateEncodeConfig() override
    {
        m_tracker.record(this, eventEncodeUpdate);
        return 0;
    }

    void end()
    {
        // The flag lets only the first call through, so a session stopped twice is collected once.
        if (!m_ended.exchange(true)) {
            m_manager->collect(this, m_socket);
            // The reset must follow collect, which needs the socket, and it leaves the manager's
            // reference in place of the session's own. Touching the member after collect works
            // because deletion waits for a later tick.
            m_socket.reset();
        }
    }
    void setUrl(const std::string& url)
    {
        // The URL is kept in two members of the base, and both are set so that they agree.
        m_rtspInfo->url = url;
        m_urlInfo.content = url;
    }
    void setUser(const std::string& user) { m_authModule = new FakeAuth(user); }
    FakeMediaSession* attachMedia(bool playback, bool talk = false)
    {
        auto* media = new FakeMediaSession();
        // Playback is a property of the media session, while talk is a flag of the session that
        // owns it. A talk session therefore still reports the live kind through its media.
        media->playback = playback;
        m_mediaSession = media;
        m_isTalk = talk;
        return media;
    }

    bool usesMulticast = false;

private:
    CSessionManager* m_manager;
    Tracker& m_tracker;
    Memory::TSharedPtr<Tessel::CSockStream> m_socket;
    std::atomic<bool> m_ended{false};
};

} // namespace SessionTableTest
