#pragma once

#include "Flumen/Export.h"

#include "Corsa/MediaFrame.h"
#include "Fundus/Function.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ostrel::Flumen {

class CRtspClientSession;

// One play-control request of the driver's queue.
struct RtspClientEvent {
    enum Type : uint32_t {
        playClock = 0,    // absolute start (and end) time
        playNpt = 1,      // seconds from the start, -1 for none
        playPosition = 2, // byte positions
        pauseStream = 3,
        stopStream = 4,
    };
    struct ClockFields {
        uint32_t year, month, day, hour, minute, second, zero;
    };
    union Range {
        struct {
            ClockFields start;
            ClockFields end; // all zero: open
        } clock;
        struct {
            float start;
            float end;
        } npt;
        struct {
            uint64_t start;
            uint64_t end;
        } position;
        uint8_t bytes[56];
    };

    uint32_t type = playNpt;
    Range range{};
    float speed = 1.0f;
    bool scale = false; // the third argument of setPlayInfo

    static RtspClientEvent nptPlay(float start, float end, float speed);
    static RtspClientEvent ofType(uint32_t type);
};
static_assert(sizeof(RtspClientEvent) == 72);

// The RTSP client under the library's stream sources: owns one client
// session, starts it with a URL, credentials and a transport, and turns the
// owner's play control into an ordered queue of events. The session gets one
// event at a time; the next goes once the session has answered (READY, PLAY,
// PAUSE messages). Frames go from the session to the owner's frame callback;
// a failure or the end of the stream reaches the owner once, as an empty
// frame with index -1.
//
// Threads: start, stop and play control come from the owner's threads; the
// session's messages arrive on this handler's reactor thread; frames on the
// session's media threads. The session is called outside the lock, and it is
// closed only once no other thread is still inside a call on it: a stop never
// waits longer than a moment for such a call; the call's thread then closes
// the session itself.
//
// Life: the owner creates it, ends it with Close() (no further frame once
// the frame callback was emptied first); handle_close deletes it.
class FLUMEN_INTERNAL CRtspClient : public Tessel::CNetHandler {
public:
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;

    static constexpr int optionPacketType = 7;
    static constexpr int optionVrqStrategy = 10;

    explicit CRtspClient(const FrameProc& proc);

    // transport "RtpOverRtsp" interleaved TCP, "MultiCast" multicast, "Auto"
    // interleaved TCP and, when the server refuses that transport (461 to
    // SETUP), once more over UDP; anything else UDP. True when the session
    // was started (its play waits for READY).
    bool start(const std::string& url, const std::string& user, const std::string& password,
               const std::string& transport);
    void stop();
    int Close() override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // 7 packet type (session needed), 10 buffer strategy (kept until PLAY is
    // answered). 0, or -1 / -2 when refused.
    int setOptions(int option, const void* value);
    void setUserAgent(const std::string& agent);
    void setUserAuth(const std::string& text);

    // Empties the frame callback and waits until no other thread is still
    // inside it.
    void clearFrameProc();

    // Play control; false where it is refused.
    bool pause();
    bool resume();
    bool seekBySeconds(float seconds);
    // Seven fields: year, month, day, weekday, hour, minute, second.
    bool seekByTime(const uint32_t time[7]);
    bool seekByPos(uint64_t position);
    bool setSpeed(float speed);
    float getSpeed();
    int getErrorCode();
    bool setIFrame();

    // Taken by the next start.
    void setRecvBuf(uint64_t value);
    void setSockType(int type);
    void setDisorderWindow(const uint8_t record[88]);
    void setExtraError(bool on);
    void setRealTimeRecv(bool on);
    void setSupRawTrans(bool on);

    // For the owner's reports and the tests.
    int state();
    bool playing();
    int socketType();

    static constexpr int stateCreated = 0;
    static constexpr int stateStarted = 1;
    static constexpr int stateStopped = 2;

protected:
    ~CRtspClient() override;

private:
    // Posted to itself: close the sessions a frame procedure stopped.
    static constexpr unsigned int closeDeferredMessage = 0x2000;

    // A setting or state field written or read under m_mutex.
    template <class T, class V>
    void storeLocked(T& field, const V& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
    }
    template <class T>
    T loadLocked(const T& field)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return field;
    }

    static constexpr int answerHanding = 0;
    static constexpr int answerAwaited = 1;
    static constexpr int answerDone = 2;

    // ---- queue (RtspClientDriverQueue.cpp)
    void queueEvent(const RtspClientEvent& event);   // lock held
    // Makes play the current play record; while playing, the pause and the
    // play that carry it to the server are queued and run.
    void replay(const RtspClientEvent& play);
    void handle_event();
    // Hands a play or pause to the session; false when it refused at once.
    bool handToSession(CRtspClientSession* session, const RtspClientEvent& event);
    // Closes a session no other thread uses any more.
    void closeSession(CRtspClientSession* session);
    // Runs call(session) outside the lock (held on entry and on return);
    // false when there is no session. A session retired meanwhile is closed
    // by the last such call.
    template <class F>
    bool callSession(std::unique_lock<std::mutex>& lock, F&& call)
    {
        CRtspClientSession* session = borrowLocked();
        if (!session)
            return false;
        lock.unlock();
        call(session);
        lock.lock();
        closeRetired(lock, returnLocked());
        return true;
    }
    CRtspClientSession* borrowLocked();
    // The retired sessions to close when this was the last call under way.
    std::vector<CRtspClientSession*> returnLocked();
    void closeRetired(std::unique_lock<std::mutex>& lock, std::vector<CRtspClientSession*> retired);
    // Takes the session away (no new call can borrow it) and closes it, now
    // or after the calls still under way; lock held.
    void retireSession(std::unique_lock<std::mutex>& lock);
    // Waits (boundedly) for the calls of other threads on the session to end;
    // lock held. False when one still runs.
    bool waitForBorrowers(std::unique_lock<std::mutex>& lock);
    // Marks the driver stopped and queues the stop; lock held.
    void stopLocked();

    // ---- session start (RtspClient.cpp)
    void start_session(std::unique_lock<std::mutex>& lock);
    void configureSession(CRtspClientSession* session);

    // ---- messages and frames (RtspClientDriverMessages.cpp)
    void attachFrames(CRtspClientSession* session);
    void onSessionFrame(int track, Corsa::CMediaFrame& frame);
    void deliver(int track, Corsa::CMediaFrame& frame);
    void report_error(int error);
    void onPlayAnswered();
    bool waitForDeliveries(int timeoutMs);
    // Whether this thread is handing a frame to the owner now.
    bool insideDelivery();
    void closeDeferred();
    // An "Auto" pull whose transport the server refused starts over on the
    // other one, once; true when it did (the failure is not reported).
    bool retryOverOtherTransport();
    // Whether a message comes from the session now current; with none, every
    // sender counts.
    bool fromCurrentSession(long fromId);

    std::mutex m_mutex;
    std::condition_variable m_cond;

    FrameProc m_frame_proc;
    CRtspClientSession* m_session = nullptr;
    long m_session_id = 0; // its handler id, the sender of its messages; 0 without one
    std::string m_url, m_user, m_password;
    int m_transport = rtspTransUnset; // RtspClientTransport
    bool m_auto_transport = false;    // "Auto": one retry over the other transport
    bool m_transport_retried = false;

    std::list<RtspClientEvent> m_events;
    RtspClientEvent m_play = RtspClientEvent::nptPlay(0.0f, -1.0f, 1.0f);
    int m_state = stateCreated;
    bool m_playing = false;
    bool m_play_answered = false;
    bool m_iframe_pending = false;
    int m_answer_state = answerHanding;
    int m_last_error = -1;
    int m_callback_index = -1;
    uint64_t m_recv_buf = 0;
    bool m_vrq_pending = false;
    int m_vrq_value = 0;
    std::string m_user_agent;
    std::string m_user_auth;
    int m_sock_type = Tessel::CSock::SOCK_TYPE_TCP;
    uint8_t m_disorder_window[88] = {};
    bool m_extra_error = false;
    bool m_realtime_recv = false;
    bool m_raw_trans = false;

    // Calls on the session outside the lock, and a session retired while
    // such a call ran (the last call closes it).
    int m_borrowers = 0;
    std::vector<std::thread::id> m_borrower_threads;
    std::vector<CRtspClientSession*> m_retired;
    // Sessions stopped from inside their own frame delivery: closed on the
    // reactor thread, never from inside the session's callback.
    std::vector<CRtspClientSession*> m_deferred;
    // Tracks the frame trampoline was attached for.
    int m_attached_tracks = 0;

    // Frame deliveries under way (their threads), guarded by m_frame_mutex.
    std::mutex m_frame_mutex;
    std::condition_variable m_frame_cond;
    std::vector<std::thread::id> m_delivering;
};

} // namespace Ostrel::Flumen
