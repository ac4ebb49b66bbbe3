#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <list>
#include <optional>
#include <string>

namespace Ostrel::Flumen {

struct HttpRequestRecord {
    int method = 0;          // the owner's method code; only logged
    std::string request;     // the complete request text
    int reserved = 0;        // carried along unread
};

// A queue of request records with its own lock, held per operation only.
class FLUMEN_INTERNAL HttpRequestQueue {
public:
    void pushBack(const HttpRequestRecord& record);
    std::optional<HttpRequestRecord> front();
    void popFront();
    size_t size();
    void clear();

private:
    std::list<HttpRequestRecord> m_records;
    Fundus::CMutex m_mutex;
};

// The owner of a client state machine: sends one request text on its
// connection; a negative result means the connection failed.
class FLUMEN_INTERNAL CHttpClientSession_IF {
public:
    virtual ~CHttpClientSession_IF() = default;
    virtual int sendCommand(const std::string& request) = 0;
};

// Keeps the requests of one HTTP client connection in order, one
// outstanding at a time. The owner calls sendRequest for each request and
// checkResponse when it has handled a reply; both run on the owner's thread.
class FLUMEN_INTERNAL CHttpClientStateMachine {
public:
    explicit CHttpClientStateMachine(CHttpClientSession_IF* owner);
    ~CHttpClientStateMachine();

    // 0 queued (and sent when nothing was outstanding); -1 for a null
    // record, or when the owner failed to send it (nothing stays outstanding).
    int sendRequest(const HttpRequestRecord* request);
    // 0 when a reply was outstanding (the next request goes out); -1 when
    // none was, or the next request could not be sent.
    int checkResponse();

private:
    // 0 sent; 1 nothing to send now; -1 no owner or the send failed.
    int send_request();

    CHttpClientSession_IF* m_owner;
    HttpRequestQueue m_sendQueue;
    HttpRequestQueue m_replyQueue;
};

} // namespace Ostrel::Flumen
