#pragma once

#include "Http/Protocol/Cors.h"
#include "Util/PendingIntake.h"
#include "Flumen/IRtcSession.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "WebRtc/Server/Signalling/SigHttpRequest.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

class CSigSessionList;
class IAuthModule;

// What the signalling server's settings give every session.
struct SigSvrSettings {
    int authType = 2; // Corsa::RtspAuthType: 0 none, 1 Basic, 2 Digest, 3 either
    size_t maxBody = CSigRequestFramer::defaultMaxBody;
    int idleTimeoutMs = 30000;
    int maxSessions = 256;
    // A connection's first request must be complete this long after accept;
    // one address may have this many connections waiting for theirs.
    int firstRequestSeconds = PendingIntakeDefaults::firstRequestSeconds;
    int maxPendingPerAddress = PendingIntakeDefaults::maxPendingPerAddress;
    int localPortMin = 0; // a "localport=" hint counts only inside [min, max]
    int localPortMax = -1;
    CCorsPolicy cors; // the pages that may read the replies (any by default)
};

// One browser's signalling connection: CORS preflight, the POST that
// creates and feeds one RTC session (the offer, or a request for our
// offer), then candidates, the browser's answer and the close request. The
// first POST is authenticated before any RTC session exists.
//
// The connection and the RTC session end apart: a connection the browser
// closes (it may, after an answer with "Connection: close") leaves the RTC
// session running until it ends itself; a session without an RTC session
// is closed after the idle time-out.
//
// Threads: socket callbacks and the queued RTC events run on the session's
// reactor thread; close() may come from the server's stop as well.
class FLUMEN_INTERNAL CRtcSigSvrSession : public Tessel::CNetHandler {
public:
    CRtcSigSvrSession(Memory::TSharedPtr<Tessel::CSock> sock, std::shared_ptr<CSigSessionList> list,
                      const SigSvrSettings& settings);
    // Registers the socket; bytes already read by someone else go first.
    int start(const char* bytes = nullptr, int count = 0);
    // Ends the session once (from any thread); 0.
    int close();
    bool closed() const { return m_closed; }
    // Still waiting for its first complete request (any thread).
    bool awaitingFirstRequest() const { return !m_firstRequestSeen; }
    uint64_t acceptedMs() const { return m_acceptedMs; }
    const std::string& remoteIp() const { return m_remoteIp; }

    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // The RTC session's event procedure (any thread).
    void on_event_proc(int event, void* param);

private:
    ~CRtcSigSvrSession() override;

    struct Event {
        int event = 0;
        std::string sdp;
        RtcIceCandidates candidates;
    };

    int onBytes(const char* data, size_t n);
    int handleRequest(const SigHttpRequest& request);
    int on_process_post(const SigHttpRequest& request);
    int authenticate(const SigHttpRequest& request, const std::string& streamUrl, bool wantsTalk);
    int init_rtc_session(const std::string& streamUrl, const std::string& sdp, const std::string& mediaType,
                         const std::string& localIp, int localPort, const char*& refused);
    void dropConnection();
    int send(const std::string& text);
    int sendStatus(int status, const std::string& connection, const std::string& extraHeaders = std::string(),
                   const std::string& body = std::string());
    int sendJson(int status, const std::string& connection, const Json::Value& body);
    int sendEmptyResponse(int status, const std::string& connection, const char* reason = nullptr);
    std::string connection_value() const;
    void dispatchEvent(const Event& event);

    std::shared_ptr<CSigSessionList> m_list;
    SigSvrSettings m_settings;
    std::string m_corsLines; // of the request being answered
    std::string m_remoteUfrag;
    std::string m_sessionId;
    Fundus::CMutex m_sockMutex;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    std::string m_remoteIp;
    std::string m_localIp;
    IRtcSession* m_rtc = nullptr;
    IAuthModule* m_auth = nullptr; // the connection's login: its nonce answers once
    bool m_initialised = false;
    bool m_remoteSdpTaken = false; // the offer, or the answer to our offer
    int m_iceMode = 0;
    int m_mode = 0;
    CSigRequestFramer m_framer;
    std::atomic<bool> m_closed{false};
    bool m_connectionGone = false;
    long m_idleTimer = 0;
    uint64_t m_lastActivityMs = 0;
    uint64_t m_acceptedMs = 0; // set at construction, read by the list
    std::atomic<bool> m_firstRequestSeen{false};
    Fundus::CMutex m_eventMutex;
    std::deque<Event> m_events;
    static constexpr size_t maxQueuedEvents = 64;
};

// The server's list of live sessions. A session leaves it (under its
// mutex) before it is deleted, so stopAll never reaches a deleted one.
class FLUMEN_INTERNAL CSigSessionList {
public:
    // Takes a new connection in. One address's waiting share and a full list
    // make the oldest connection still waiting for its first request give
    // way; false only when no such connection is left to drop.
    bool add(CRtcSigSvrSession* session, const SigSvrSettings& settings);
    void remove(CRtcSigSvrSession* session);
    void closeAll();
    size_t size();

private:
    Fundus::CMutex m_mutex;
    std::vector<CRtcSigSvrSession*> m_sessions;
};

} // namespace Ostrel::Flumen
