#pragma once

#include "Flumen/Export.h"
#include "Component/ComPtr.h"
#include "Corsa/SockConvert.h"
#include "Memory/SharedPtr.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Util/AcceptProc.h"
#include "Util/OwnedNetHandler.h"

#include <json/value.h>

#include <cstdint>

namespace Ostrel::Flumen {

// The listening endpoint of every server: one TCP, UDP or TLS socket on one
// port, watched by the reactor; each new connection (or, for UDP, each
// datagram event on the listener's own socket) goes to the accept procedure.
// UDT and QUIC sockets come from the socket converters a host registers;
// without one those types fail to open.
//
// Life cycle: create -> init -> start -> stop; the reactor then calls
// handle_close, which tells the owner id (message 1) and deletes the
// listener. Owners keep a raw pointer, call stop (also after a failed init
// or start) and forget the pointer; they never delete a listener.
//
// Threads: the operations may be called from any thread; the reactor
// callbacks run on the listener's reactor thread. The accept procedure is
// called with the listener's mutex released, so it may call back into its
// owner, which may stop this listener.
class FLUMEN_INTERNAL CListenSvr : public COwnedNetHandler {
public:
    static CListenSvr* create();

    // Opens the listening socket of sockType (1 TCP, 2 UDP, 5 UDT, 8 TLS,
    // 9 QUIC) on (ip, port). options is read for TLS ("Ssl") and QUIC
    // ("QuicSvrConfig"). 0 or -1.
    int init(int sockType, uint16_t port, const char* ip, const Json::Value& options);
    // The same with two candidate addresses (usually "::" and "0.0.0.0"):
    // stream types try ip1 first, UDP tries ip2 first.
    int init(int sockType, uint16_t port, const char* ip1, const char* ip2, const Json::Value& options);
    // Stores the procedure and the user data handed to each of its calls and
    // starts watching the socket. 0 or -1.
    int start(const AcceptProc& proc, const char* userData, int userLen);
    // Closes the socket and retires the listener (it deletes itself); 0.
    int stop();

    // Address the open socket is bound to (gives the port chosen for port 0);
    // -1 when no socket is open.
    int getLocalAddr(Tessel::CSockAddrStorage& addr);

    int handle_input(int fd) override;
    int handle_exception(int fd) override;

private:
    CListenSvr();
    ~CListenSvr() override;

    int openBySockType(int sockType, const char* ip, uint16_t port, const Json::Value& options);
    int openTcp(const Tessel::CSockAddrStorage& addr, uint16_t port);
    int openUdp(const Tessel::CSockAddrStorage& addr, uint16_t port);
    int openUdt(const Tessel::CSockAddrStorage& addr, uint16_t port);
    int openQuic(const Tessel::CSockAddrStorage& addr, uint16_t port, const Json::Value& options);
    int openSsl(const Tessel::CSockAddrStorage& addr, uint16_t port, const Json::Value& options);
    // The connection waiting on a UDT or QUIC listener, from its converter (mutex held).
    Tessel::CSockStream* acceptConvertedLocked();
    // With the mutex held.
    void dropAcceptorLocked();
    void closeSocketsLocked();

    Tessel::CSock* m_acceptor = nullptr;
    AcceptProc m_acceptProc;
    const char* m_userData = nullptr;
    int m_userLen = 0;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    Memory::TSharedPtr<Tessel::CSockDgram> m_dgramSock;
    bool m_stopped = false;
    // Released by the destructor, after the acceptor they made.
    Component::TComPtr<Corsa::IOxtsSockConvert> m_udtConvert;
    Component::TComPtr<Corsa::IQuicSockConvert> m_quicConvert;
};

} // namespace Ostrel::Flumen
