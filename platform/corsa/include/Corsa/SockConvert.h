#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Reserved.h"
#include "Tessel/QuicConfig.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <cstddef>

namespace Corsa {

// Socket converters: the components through which a host that has a UDT,
// QUIC or KWRT stack lends its sockets to the library. Nothing of those
// stacks ships here; a host registers the converter under its component
// name (class id "Local") and the library's listeners and clients use it.
//
// The sockets a converter makes are streams (Tessel::CSockStream, whose
// type reports the transport) with a descriptor the reactor can wait on, so
// that reading, writing and the reactor work on them as on TCP. Sockets
// are the caller's: it deletes them (or hands them to a shared pointer).

// "Corsa.OxtsSockConvert": UDT.
class IOxtsSockConvert : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    // One alternative path of a multipath connect.
    struct Path {
        const char* name = nullptr;
        Tessel::CSockAddrStorage address;
        Tessel::CSock* sock = nullptr;
        int value = 0;
    };

    ~IOxtsSockConvert() override;
    // A listening socket, not open yet; null when none can be had.
    virtual Tessel::CSock* createAcceptor();
    // Opens the listening socket on the address; < 0 on failure.
    virtual int open(Tessel::CSock& acceptor, const Tessel::CSockAddr& address);
    // The connection waiting on the listening socket; null when none.
    virtual Tessel::CSockStream* accept(Tessel::CSock& acceptor);
    // A new unconnected socket; null when none can be had.
    virtual Tessel::CSockStream* createSocket();
    // Starts a connect without blocking; < 0 on immediate failure. The
    // socket becomes writable once the connection is up or failed.
    virtual int connect(Tessel::CSockStream& sock, const Tessel::CSockAddr& address);
    // The same over up to two alternative paths beside the address.
    virtual int connectMultipath(Tessel::CSockStream& sock, const Path* paths, int count, const Tessel::CSockAddr& address,
                                 bool flag);
    // What getConnectStatus answers.
    enum ConnectStatus : int { connectDone = 0, connectPending = -1, connectFailed = -2 };
    // ConnectStatus of the socket's connect.
    virtual int getConnectStatus(Tessel::CSockStream& sock);
    // Bytes read, 0 for nothing yet, < 0 on failure or end.
    virtual int recv(Tessel::CSockStream& sock, void* buffer, size_t length, int flag);
    FUNDUS_RESERVED_SLOTS(16)
};

// "Corsa.QuicSockConvert": QUIC.
class IQuicSockConvert : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    // The listening side's TLS identity; the fields after the two files stay zero.
    struct ListenConfig {
        const char* privateKeyFile = nullptr;
        const char* certFile = nullptr;
        const void* reserved[6] = {};
    };

    ~IQuicSockConvert() override;
    virtual Tessel::CSockStream* createSocket();
    // Starts a connect with the client's TLS settings; < 0 on immediate failure.
    virtual int connect(Tessel::CSockStream& sock, const Tessel::CSockAddr& address,
                        const Tessel::zquic_client_ssl_config& config);
    virtual Tessel::CSock* createAcceptor();
    virtual int open(Tessel::CSock& acceptor, const Tessel::CSockAddr& address, const ListenConfig& config);
    virtual Tessel::CSockStream* accept(Tessel::CSock& acceptor);
    virtual int recv(Tessel::CSockStream& sock, void* buffer, size_t length, int flag);
    FUNDUS_RESERVED_SLOTS(16)
};

// "Corsa.KwrtSockConvert": the KWRT transport, reached by a WebSocket URI.
class IKwrtSockConvert : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IKwrtSockConvert() override;
    virtual Tessel::CSockStream* createSocket();
    // Starts a connect to the URI; < 0 on immediate failure.
    virtual int connect(Tessel::CSockStream& sock, const char* uri);
    FUNDUS_RESERVED_SLOTS(16)
};

} // namespace Corsa
