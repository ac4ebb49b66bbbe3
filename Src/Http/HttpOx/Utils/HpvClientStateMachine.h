#pragma once
// Pairs the requests a private HTTP client sends on its one connection with
// the replies that come back: queued requests go out one at a time, each
// after the previous one was answered or timed out; direct requests (STOP)
// go out at once. Replies are matched by their "Cseq".

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

namespace Ostrel::Flumen {

// Request kinds (the "method=" query value and the command name table's index).
namespace HpvClientMethod {
inline constexpr uint32_t play = 0;
inline constexpr uint32_t pause = 1;
inline constexpr uint32_t keepAlive = 2;
inline constexpr uint32_t stop = 3;
inline constexpr uint32_t announce = 4;
inline constexpr uint32_t count = 5; // methods below this have a name
} // namespace HpvClientMethod

// Range kinds of play parameters.
namespace HpvRangeType {
inline constexpr uint32_t time = 0;
inline constexpr uint32_t frame = 1;
inline constexpr uint32_t none = 255;
} // namespace HpvRangeType

inline constexpr uint32_t hpvAllTracks = 0x100;

// The name of a request kind in logs and statistics; "UNKNOWN" above 3.
FLUMEN_INTERNAL const char* hpvClientMethodName(uint32_t method);

struct PlayParamRecord {
    bool crossFile = false;
    uint32_t rangeType = HpvRangeType::none;
    double rangeStart = 0.0;
    double rangeEnd = -1.0;
    int32_t operId = 0;
};

struct ClientRequestRecord {
    uint32_t seq = 0;
    uint32_t method = HpvClientMethod::play;
    uint32_t track = hpvAllTracks;
    std::string text;
    bool timeoutCheck = false;
    uint64_t sentTime = 0;
    PlayParamRecord play;
};

// A list of request records with its own lock, taken per operation.
class FLUMEN_INTERNAL ClientRequestQueue {
public:
    void pushBack(const ClientRequestRecord& record);
    bool popFront(ClientRequestRecord& out);
    std::optional<ClientRequestRecord> front();
    void removeFront();
    // Removes the record with this sequence number; false when none.
    bool remove(uint32_t seq);
    size_t size();
    void clear();

private:
    std::list<ClientRequestRecord> m_records;
    Fundus::CMutex m_mutex;
};

// What the state machine needs of its engine. Called without the machine's
// lock held, so the engine may queue further requests from inside.
class FLUMEN_INTERNAL CHttpOxClientSession_IF {
public:
    virtual ~CHttpOxClientSession_IF() = default;
    // Writes one request; < 0 when it could not be written.
    virtual int sendCommand(const std::string& text) = 0;
    virtual void dealResponse(const ClientRequestRecord& request, const std::string& response) = 0;
    virtual void dealTimeout(const ClientRequestRecord& request) = 0;
    // A request left the wait list because it could not be written.
    virtual void dealSendFailure(const ClientRequestRecord& request) = 0;
};

class FLUMEN_INTERNAL CHttpOxClientStateMachine {
public:
    explicit CHttpOxClientStateMachine(CHttpOxClientSession_IF* session);
    ~CHttpOxClientStateMachine();
    CHttpOxClientStateMachine(const CHttpOxClientStateMachine&) = delete;
    CHttpOxClientStateMachine& operator=(const CHttpOxClientStateMachine&) = delete;

    // The next sequence number (read and increment in one step).
    uint32_t takeSequence() { return m_sequence.fetch_add(1); }

    // Queued: waits for every earlier queued request. Direct: written now.
    // 0, or -1 for a null request or owner, or a direct request whose write
    // failed (it does not stay in the wait list).
    int sendRequest(bool queued, const ClientRequestRecord* request);
    // -1 when nothing is awaited or seq is newer than the oldest awaited;
    // 0 otherwise (a matched reply has been handled).
    int checkResponse(uint32_t seq, const std::string& response);
    int checkTimeout(uint64_t nowMs, int timeoutSeconds);
    // Drops the unsent requests and merges their play parameters into play.
    int clearSendList(PlayParamRecord& play);

    size_t queuedCount() { return requestList.size(); }
    size_t awaitedCount() { return waitRspList.size(); }

private:
    // 0 when a queued request went out; -1 when none could go now.
    int send_request();

    CHttpOxClientSession_IF* m_session;
    std::atomic<uint32_t> m_sequence{0};
    ClientRequestQueue requestList;
    ClientRequestQueue waitRspList;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
