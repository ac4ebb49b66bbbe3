#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/HttpFlvSvr.h"
#include "Fundus/Mutex.h"
#include "Http/Protocol/Cors.h"
#include "Http/Protocol/HttpStatus.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Corsa {
class CMediaSession;
class CTransportChannelInterleave;
} // namespace Corsa

namespace Ostrel::Flumen {

class CHttpSession;
class IMessageNotifier;

// What a session asks of its manager.
class FLUMEN_INTERNAL IHttpSessionManager {
public:
    virtual ~IHttpSessionManager() = default;
    // An ended session, to be deleted later.
    virtual int collect(CHttpSession* session) = 0;
    // A session that must end while it runs on a media thread: the manager's
    // reactor thread ends it.
    virtual void signalClose(CHttpSession* session) = 0;
};

namespace HttpSessionState {
inline constexpr int running = 0;
inline constexpr int closeAsked = 1;
inline constexpr int ended = 2;
} // namespace HttpSessionState

namespace HttpFlvUrlType {
inline constexpr uint8_t live = 0;
inline constexpr uint8_t playback = 1;
inline constexpr uint8_t unknown = 2;
} // namespace HttpFlvUrlType

// One player connection: its request (HTTP GET, or a WebSocket upgrade),
// the host's URL map, a media session over the live source, and the FLV
// stream (or WebSocket frames of it) once the SDP is known. Ends once, is
// collected by its manager and deleted there later.
// The policy of the settings' origins text; false (out unchanged) when the
// text is not NUL-terminated or not a list of origins.
FLUMEN_INTERNAL bool httpFlvCorsOf(const HttpFlvCorsOrigins& text, CCorsPolicy& out);

class FLUMEN_INTERNAL CHttpSession : public Corsa::IMediaEventObserver {
public:
    explicit CHttpSession(IHttpSessionManager* manager);
    ~CHttpSession() override;
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    int init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings, const char* buf, int len);
    void on_request(const Corsa::CMediaFrame& request);
    void on_exception(int code);
    int onSdpEvent(int event, const Corsa::TransformatParameterEx* data) override;
    int onOtherEvent(int event, const Corsa::EventParameter* param) override;
    void destroy_session();

    int state();
    int sockType() const { return m_sockType; }
    uint32_t sessionId() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
    uint8_t urlType() const { return m_urlType; }
    // Bytes sent since the previous call (the manager's statistics).
    uint64_t takeStatisticsBytes();
    // The manager's tick when the session began, and whether the player got
    // its answer (a status line or the 101): a session still waiting for its
    // stream's SDP after the manager's limit is answered 404 and ended.
    void setStartTick(uint64_t tick) { m_startTick = tick; }
    uint64_t startTick() const { return m_startTick; }
    bool answered() const { return m_answered.load(); }
    void expire();

    // The 101 reply to a WebSocket upgrade request, with the CORS lines given.
    static int getUpgradeResponse(const char* request, const std::string& corsLines, Corsa::CMediaFrame& reply);

private:
    int createStream(const std::string& url, const std::string& request);
    int send_response(int status);
    // The answer to a page's preflight: the connection stays for its GET.
    int sendPreflight(const std::string& origin);
    void reportFlowInfo(bool last);
    void on_session_exit();
    int closePath(int event);
    void on_control(int event, const uint8_t* payload, int length);
    uint64_t bytesSent();
    int setupMedia(const Corsa::TransformatParameterEx& data);

    Corsa::CTransportChannelInterleave* m_transport = nullptr;
    Corsa::CMediaSession* m_mediaSession = nullptr;
    IHttpSessionManager* m_manager;
    std::string m_url;
    uint8_t m_urlType = HttpFlvUrlType::unknown;
    // The answer to a request the session cannot serve: 404, or 403 when
    // the host's URL map refused it entry.
    int m_refusal = httpStatusNotFound;
    Fundus::CMutex m_stateMutex;
    int m_state = HttpSessionState::running;
    HttpFlvSvrConfig m_settings;
    CCorsPolicy m_cors;
    // Of the request being answered: set on the reactor's thread, read by
    // replies sent from the stream's events too.
    Fundus::CMutex m_corsMutex;
    std::string m_corsLines;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    int m_sockHandle = 0;
    // Shut down when the session ends, so the player sees the end at once
    // rather than when the manager deletes the session seconds later.
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    Component::TComPtr<IHttpFlvSessionObserver> m_flowObserver;
    bool m_subscribed = false;
    uint64_t m_reportedBytes = 0;
    bool m_webSocket = false;
    Corsa::CMediaFrame m_upgradeReply;
    uint64_t m_statisticsBytes = 0;
    std::string m_sessionIdText;
    Component::TComPtr<IMessageNotifier> m_notifier;
    uint64_t m_startTick = 0;
    std::atomic<bool> m_answered{false};
};

} // namespace Ostrel::Flumen
