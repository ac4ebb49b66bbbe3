#pragma once

#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tessel {
class CSock;
class CSockAddrStorage;
} // namespace Tessel

namespace Ostrel::Flumen {
class CRtspOverHttpPostChannel;


// The client transport that carries RTSP through an HTTP tunnel: a GET
// connection that brings everything from the server (answers, server
// requests, interleaved media) and a POST connection that takes every
// request base64-encoded. Both are plain TCP or both TLS, tied together by
// a random session cookie.
//
// The tunnel is built before the engine starts its dialogue: GET connect,
// GET request, the server's answer head, POST connect, POST head; then the
// engine adopts the GET connection as its RTSP connection. Media always
// travels interleaved on the GET connection.
//
// Made by CRtspClientSessionImpl::create(4, ...); ends in handle_close like
// the other transports. All socket callbacks run on the session's reactor
// thread; m_tunnel_mutex keeps the host's close from racing a registration.
class FLUMEN_INTERNAL CRtspOverHttpClientSession : public CRtspClientSessionImpl {
public:
    // How one tunnel socket's connect stands.
    enum TunnelConnect : int { tunnelConnectFailed = -1, tunnelConnecting = 0, tunnelConnected = 1 };

    CRtspOverHttpClientSession();

    // The two variants that build the tunnel; the others are the engine's.
    using CRtspClientSessionImpl::init;
    int init(const char* url, long ownerId, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock, void* extra,
             bool flag, const MsgProc& proc) override;
    int init(const char* url, long ownerId, int fd, bool flag, const MsgProc& proc) override;

    int set_setup_info(int track) override;
    int close_transport() override;
    int stop_media_adapter() override;
    int on_trans_chn_create() override;
    int on_media_adpater_create(Corsa::IMediaAdapter* adapter) override;
    void doSendCommand(const Corsa::CMediaFrame& frame) override;
    int startTalkStream() override;

    int handle_input(int fd) override;
    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // Limits on what the server may send before the tunnel is up.
    static constexpr size_t maxAnswerHead = 8192;
    static constexpr size_t readBlock = 4096;

protected:
    ~CRtspOverHttpClientSession() override;

    using SockSlot = Memory::TSharedPtr<Tessel::CSock>;

    struct TunnelInitParam {
        std::string url;     // as init was given it (may carry credentials)
        long owner_id = 0;
        int sock_type = Tessel::CSock::SOCK_TYPE_UNSET; // SOCK_TYPE_TCP or SOCK_TYPE_SSL_ASYNC
        std::string pem_path;
        bool flag = true;
        MsgProc msg_proc;
    };

    int initSession();
    // The connection steps below run with m_tunnel_mutex held.
    int initGetConnect();
    int initPostConnect();
    int initConnect(SockSlot& slot, const char* name);
    int initSock(const Tessel::CSockAddrStorage& address, SockSlot& slot);
    int initStreamSockConnect(const Tessel::CSockAddrStorage& address, SockSlot& slot);
    int initSslSockConnect(const Tessel::CSockAddrStorage& address, SockSlot& slot);
    // The end both connects share: the connecting stream takes the slot and
    // waits for writability; registerLog is the refusal when it cannot.
    int registerConnecting(SockSlot& slot, const SockSlot& stream, const char* registerLog);
    int initGet();
    int initPost();
    int initCookie();
    int sendGetReq();
    int sendPostReq();
    // The tunnel's opening request on its GET (get) or POST connection,
    // with that request's own failure and sent lines.
    int sendTunnelRequest(bool get, const char* failLog, const char* sentLog);
    int handleGetInput();
    int handlePostInput();
    int getUrlContent(std::string& content);
    int sendData(const SockSlot& slot, const void* data, size_t length);
    int recvData(const SockSlot& slot, char* buffer, size_t size);
    // One block base64-encoded onto the POST connection, whole: requests
    // and talk-back media never interleave there. < 0 when it failed.
    int writeOnPost(const uint8_t* data, size_t length);

    // TunnelConnect of one tunnel socket.
    int connectStatus(const SockSlot& slot, const char* name);
    // The engine's failure report for a tunnel step; only the first reaches the owner.
    void failTunnel(const char* trace, uint32_t code, uint32_t cause);
    bool encodeFrame(const void* data, size_t length, Corsa::CMediaFrame& out);
    int handle_socket_trouble(int fd, const char* what, uint32_t code, uint32_t cause);
    // The slots are read from the host's thread too (requests): copies are
    // taken under m_slot_mutex, which is never held while taking another lock.
    SockSlot slotOf(const SockSlot& slot);
    void setSlot(SockSlot& slot, const SockSlot& value);

    SockSlot getSock;
    SockSlot postSock;
    Fundus::CMutex m_post_write_mutex;
    // The media session's transport while it talks back on the POST connection.
    std::unique_ptr<CRtspOverHttpPostChannel> m_post_channel;
    Fundus::CMutex m_tunnel_mutex;
    Fundus::CMutex m_slot_mutex;
    TunnelInitParam m_tunnel_param;
    std::string m_cookie;
    std::string m_plain_url;   // the URL without user information
    std::string m_get_answer;  // the answer head gathered so far
    bool m_get_done = false;   // the answer head is complete
};

} // namespace Ostrel::Flumen
