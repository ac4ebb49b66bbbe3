#pragma once

#include "Flumen/Export.h"
#include "Flumen/HttpFlvSvr.h"
#include "Fundus/Mutex.h"
#include "Fundus/Semaphore.h"
#include "Http/HttpFlv/Server/HttpSession.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Util/AddressTally.h"
#include "Util/PendingIntake.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace Ostrel::Flumen {

// Socket types a stop names; 7 stands for every type.
namespace HttpFlvSockType {
inline constexpr int tcp = 1;
inline constexpr int tls = 8;
inline constexpr int all = 7;
} // namespace HttpFlvSockType

// The connections of one HTTP-FLV server: sockets waiting until their first
// request head is complete (by a deadline from accept), running sessions, and ended sessions, deleted on
// the one-second timer three ticks after they ended (never inside their own
// callbacks). Close() retires it: the reactor's close callback deletes it.
class FLUMEN_INTERNAL CHttpFlvSvrManager : public Tessel::CNetHandler, public IHttpSessionManager {
public:
    static constexpr long tickUs = 1000000;
    static constexpr uint64_t collectTicks = 3;
    // Longest a waiting stop sleeps for the last session to be deleted.
    static constexpr int stopWaitMs = 30000;
    // What the manager reads of a new connection before it hands it over.
    static constexpr int firstReadSize = 4096;
    // Ticks a session may wait for its stream before the player gets 404.
    static constexpr uint64_t answerTicks = 15;

    CHttpFlvSvrManager();

    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings);
    int AddNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                      const HttpFlvSvrConfig& settings);
    void stop(int sockType, bool force, bool wait);
    bool stopSession(int type, const unsigned int* sessionId);
    int getStatisticInfo(Json::Value& out);

    int collect(CHttpSession* session) override;
    void signalClose(CHttpSession* session) override;

    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int Close() override;

    size_t sessionCount();
    size_t pendingCount();

private:
    ~CHttpFlvSvrManager() override;

    struct Collected {
        CHttpSession* session;
        uint64_t tick;
    };
    struct HttpFlvConnectInfo {
        Memory::TSharedPtr<Tessel::CSock> sock;
        HttpFlvSvrConfig settings;
        std::string text; // the request head so far
    };

    int process(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings, const char* buf, int len);
    bool sessionRoomLocked(const HttpFlvSvrConfig& settings);
    // Over a session cap: the player is told so ("503 Service Unavailable",
    // Connection: close) before the connection closes.
    // request: the bytes read so far (its Origin picks the CORS lines).
    void refuseOverCap(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings, const char* buf,
                       int len);
    void dropPending(int fd, const char* why);
    // With m_tableMutex held.
    void dropPendingLocked(int fd);
    // With m_tableMutex held: drops fd to make room for a newer connection;
    // a request it has sent whole by now is first refused (503), not cut by
    // a reset.
    void displacePendingLocked(int fd);
    // Re-arms fd's time-out for what is left of its deadline; false (and fd
    // dropped) when nothing is left.
    bool rearmPendingLocked(int fd);
    // With m_sessionMutex held: the session leaves the list and its address's count.
    void forgetSessionLocked(CHttpSession* session);
    bool nothingLeftLocked();

    Fundus::CRecursiveMutex m_sessionMutex;
    std::list<CHttpSession*> m_sessions;
    Fundus::CMutex m_collectMutex;
    std::list<Collected> m_collected;
    // Written by the constructor while the reactor may already fire it.
    std::atomic<long> m_timer{0};
    std::atomic<uint64_t> m_ticks{0};
    int m_awaitedType = HttpFlvSockType::all;
    Fundus::CMutex m_tableMutex;
    std::map<int, HttpFlvConnectInfo> m_pending;
    CPendingIntake m_intake; // under m_tableMutex, beside m_pending
    CAddressTally m_sessionAddresses; // under m_sessionMutex
    Fundus::CMutex m_statusMutex;
    // Whether a stop is under way (the number is logged).
    enum Status : int { statusIdle = 0, statusStopping = 1 };
    int m_status = statusIdle;
    Fundus::CSemaphore m_semaphore{0};
    bool m_waiting = false;
    HttpFlvSvrConfig m_settings;
};

} // namespace Ostrel::Flumen
