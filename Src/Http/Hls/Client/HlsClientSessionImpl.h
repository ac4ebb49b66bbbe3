#pragma once

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/IHlsClient.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Client/HlsClientUrl.h"
#include "Http/Hls/Protocol/M3u8Parser.h"
#include "Http/Utils/HttpStateMachine.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Util/CloseTally.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace Corsa {
class CMediaSession;
class CTransportChannelInterleave;
} // namespace Corsa

namespace Ostrel::Flumen {

class CHlsSeparator;
class CHttpMsgParser;
class CSessionAliveTimer;

// The engine of the HLS pull client. For one playlist URL it keeps one TCP
// or TLS connection, asks for the playlist, queues its segments and asks
// for them one after another at the pace of their durations (reloading the
// playlist when the queue is empty); segment bodies go through the HLS
// separator and the connection's transport channel into a receiving media
// session, which demuxes the TS into private frames for the host.
//
// Threads: init, attachDataProc, play and close come from the host; socket
// and channel callbacks from reactor threads; keepAliveTimeout from the
// shared one-second timer. Requests are paired with replies one at a time
// under the request lock.
//
// Life: the facade calls markClosed and close once; the engine then deletes
// itself on the reactor when its own message and its timer's have come.
class FLUMEN_INTERNAL CHlsClientSessionImpl : public CHttpClientSession_IF,
                                              public Corsa::IMediaEventObserver,
                                              public Tessel::CNetHandler {
public:
    enum State : int { stateCreated = 0, stateConnecting = 1, statePlaying = 2, stateClosed = 3 };
    static constexpr unsigned int msgClosed = 1;
    static constexpr long connectTimeoutUs = 5000000;
    static constexpr int keepAliveTimeoutS = 60;
    // Redirects followed one after another before the pull fails.
    static constexpr int maxRedirects = 5;
    // How much earlier than one segment duration the next request leaves.
    static constexpr uint64_t requestLeadMs = 200;
    static constexpr size_t maxLocation = 511;

    CHlsClientSessionImpl();
    ~CHlsClientSessionImpl() override;

    int init(const char* url, long ownerId, const IHlsClient::StatusProc& statusProc, void* user);
    int attachDataProc(int media, const IHlsClient::FrameProc& proc);
    int play();
    int close();
    // Sets the closed state unless it was set already (then false).
    bool markClosed();
    bool isChunked() const { return m_chunked.load(); }

    int sendCommand(const std::string& request) override;
    int onSdpEvent(int, const Corsa::TransformatParameterEx*) override { return 0; }
    int onOtherEvent(int, const Corsa::EventParameter*) override { return 0; }

    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // Callbacks of the channel, the separator and the timer.
    void on_response(const Corsa::CMediaFrame& frame);
    void on_exception(int code);
    void onSepEvent(int event, int value);
    void keepAliveTimeout();

private:
    struct TransportInfo {
        Corsa::CTransportChannelInterleave* transchn = nullptr; // guarded by m_chnMutex
        Memory::TSharedPtr<Tessel::CSock> sock;                 // while connecting, under the state lock
        int sockType = 0;
        HlsClientUrl target; // where the current connection goes
    };
    struct KeepAliveInfo {
        CSessionAliveTimer* timer = nullptr;
        long timerId = 0;
        int timeout = keepAliveTimeoutS;
        std::atomic<uint64_t> request_ts{0};
    };

    int init_client_request(const std::string& url);
    int connectTo(const std::string& url, const HlsClientUrl& target);
    int create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock);
    int sendRequest(const std::string& url);
    void dealResponse(const std::string& response);
    int dealPlayList(M3u8PlayList& playlist);
    int redirect(const std::string& location);
    // answered: the URL of the request the reply answered, when wanted.
    void cheackResponse(std::string* answered = nullptr);
    // The body of a reply whose head came alone is over (kind: BodyKind).
    void bodyEnded(int kind);
    void notifyOwner(unsigned int message);
    void frameProc(int media, Corsa::CMediaFrame& frame);
    void flushSegment();
    std::string sessionUrl();
    // A channel callback may run: false once the teardown has begun.
    bool gateOpen();
    // Sends what waits for the new connection (the requests the last one
    // left unanswered, or the session URL).
    void sendUnanswered();

    // Requests sent and not yet answered, oldest first (under the request
    // lock): asked again when a server that closes after each reply (HTTP/1.0)
    // forces a new connection.
    std::deque<std::string> m_unanswered;
    // The connection ended between two replies; the next request makes a new one.
    bool m_connectionLost = false; // under m_chnMutex
    bool m_reconnecting = false;   // under m_chnMutex
    std::atomic<int> m_repliesOnConnection{0}; // set on the channel thread
    // What the body that follows a lone head is (channel thread only). The
    // separator may report a body's end before the head reaches us, when
    // both came in one read: that end waits in m_earlyBodyEnd.
    enum BodyKind : int { bodyNone = 0, bodySegment = 1, bodyDiscarded = 2 };
    std::atomic<int> m_bodyKind{bodyNone};
    bool m_earlyBodyEnd = false;

    std::string m_url; // under the playlist's lock
    Corsa::CMediaSession* m_mediaSession = nullptr;
    TransportInfo m_transport_info;
    Fundus::CMutex m_chnMutex;
    int m_state = stateCreated;
    Fundus::CMutex m_stateMutex;
    Fundus::CMutex m_ownerMutex;
    long m_ownerId = 0;
    IHlsClient::StatusProc m_statusProc;
    IHlsClient::FrameProc m_dataProc;
    // Held while the host's procedure runs; recursive so that it may close.
    Fundus::CRecursiveMutex m_dataMutex;
    CHttpClientStateMachine* m_stateMachine = nullptr;
    Fundus::CRecursiveMutex m_requestMutex;
    Memory::TSharedPtr<CM3u8Parser> m_parser;
    M3u8PlayList m_playlist;
    std::atomic<int> m_mediaIndex{-1};
    CCloseTally m_closeTally;
    KeepAliveInfo m_keepAliveInfo;
    std::atomic<bool> m_chunked{false};
    CHlsSeparator* m_separator = nullptr;
    uint64_t m_duration = 0; // under the playlist's lock
    int m_redirects = 0;     // channel thread only
    // A segment body ended: what the demuxer holds goes out before the
    // next reply (channel thread only).
    bool m_segmentEnded = false;
    Fundus::CRecursiveMutex m_gateMutex;
    bool m_gateOpen = true;
};

} // namespace Ostrel::Flumen
