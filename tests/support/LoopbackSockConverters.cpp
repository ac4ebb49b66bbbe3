/*
 * Puts plain TCP behind three transport converter interfaces. The constructor zeroes the shared
 * counters, wraps each converter in a factory and registers it; the destructor unregisters and
 * deletes the factories but leaves the converters alone. Creating, accepting, connecting and
 * reading bump a counter and then use ordinary socket operations, on sockets tagged with the
 * transport they stand for. Counters and converters are process-wide, so constructing a second
 * object resets the counts the first one sees.
 */
#include "support/LoopbackSockConverters.h"

#include "Fundus/Version.h"
#include "Tessel/SockAcceptor.h"

#include <cstdio>
#include <string>

namespace TestSupport {

namespace {

// The stream gets its transport type at construction, before Accept fills it, which is how a TCP
// connection comes to report another type. On success the stream passes to the caller; on a failed
// accept it is deleted here. An acceptor of another class gives null.
Tessel::CSockStream* acceptOn(Tessel::CSock& acceptor, Tessel::CSock::SOCKET_TYPE type)
{
    auto* listening = dynamic_cast<Tessel::CSockAcceptor*>(&acceptor);
    if (!listening)
        return nullptr;
    auto* stream = new Tessel::CSockStream(type);
    if (listening->Accept(*stream) != 0) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// Returns -1 when the acceptor is not the class that createAcceptor makes, otherwise the result of
// Open.
int openOn(Tessel::CSock& acceptor, const Tessel::CSockAddr& address)
{
    auto* listening = dynamic_cast<Tessel::CSockAcceptor*>(&acceptor);
    return listening ? listening->Open(address) : -1;
}

// "ws://host:port/..." -> the loopback address and port; false otherwise.
bool addressOfUri(const char* uri, Tessel::CSockAddrStorage& address)
{
    char host[64] = {};
    int port = 0;
    if (!uri || std::sscanf(uri, "ws://%63[^:/]:%d", host, &port) != 2 || port <= 0 || port > 65535)
        return false;
    address = Tessel::CSockAddrStorage(host, static_cast<uint16_t>(port));
    return address.IsValid();
}

} // namespace

class CLoopbackSockConverters::CUdt : public Corsa::IOxtsSockConvert {
public:
    explicit CUdt(Counts& counts) : m_counts(counts) {}
    // Does nothing because one instance serves the whole process: a user letting go of it must not
    // end it for the others.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("LoopbackUdt", 1, 0, 0, "", ""); }
    Tessel::CSock* createAcceptor() override { return new Tessel::CSockAcceptor(); }
    int open(Tessel::CSock& acceptor, const Tessel::CSockAddr& address) override { return openOn(acceptor, address); }
    Tessel::CSockStream* accept(Tessel::CSock& acceptor) override
    {
        // Counted before the outcome is known, so a failed accept counts too; connects and reads
        // are counted the same way.
        ++m_counts.accepted;
        return acceptOn(acceptor, Tessel::CSock::SOCK_TYPE_UDT);
    }
    Tessel::CSockStream* createSocket() override
    {
        ++m_counts.sockets;
        return new Tessel::CSockStream(Tessel::CSock::SOCK_TYPE_UDT);
    }
    int connect(Tessel::CSockStream& sock, const Tessel::CSockAddr& address) override
    {
        ++m_counts.connects;
        return sock.Connect(address);
    }
    // The path list is ignored and a single ordinary connection is made. It has its own counter,
    // so a test can tell which of the two connect calls was used.
    int connectMultipath(Tessel::CSockStream& sock, const Path*, int, const Tessel::CSockAddr& address, bool) override
    {
        ++m_counts.multipathConnects;
        return sock.Connect(address);
    }
    int getConnectStatus(Tessel::CSockStream& sock) override { return sock.GetConnectStatus(); }
    int recv(Tessel::CSockStream& sock, void* buffer, size_t length, int) override
    {
        ++m_counts.receives;
        return sock.Recv(buffer, length);
    }

private:
    Counts& m_counts;
};

// Follows the same pattern as CUdt, except that connect ignores the client TLS settings and open
// insists on a key and a certificate.
class CLoopbackSockConverters::CQuic : public Corsa::IQuicSockConvert {
public:
    explicit CQuic(Counts& counts) : m_counts(counts) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("LoopbackQuic", 1, 0, 0, "", ""); }
    Tessel::CSockStream* createSocket() override
    {
        ++m_counts.sockets;
        return new Tessel::CSockStream(Tessel::CSock::SOCK_TYPE_QUIC);
    }
    int connect(Tessel::CSockStream& sock, const Tessel::CSockAddr& address,
                const Tessel::zquic_client_ssl_config&) override
    {
        ++m_counts.connects;
        return sock.Connect(address);
    }
    Tessel::CSock* createAcceptor() override { return new Tessel::CSockAcceptor(); }
    // Only null pointers are refused: the named files are not opened here, so a path to a file
    // that does not exist passes.
    int open(Tessel::CSock& acceptor, const Tessel::CSockAddr& address, const ListenConfig& config) override
    {
        // A listener without its TLS identity is refused, as a QUIC stack would.
        if (!config.privateKeyFile || !config.certFile)
            return -1;
        return openOn(acceptor, address);
    }
    Tessel::CSockStream* accept(Tessel::CSock& acceptor) override
    {
        ++m_counts.accepted;
        return acceptOn(acceptor, Tessel::CSock::SOCK_TYPE_QUIC);
    }
    int recv(Tessel::CSockStream& sock, void* buffer, size_t length, int) override
    {
        ++m_counts.receives;
        return sock.Recv(buffer, length);
    }

private:
    Counts& m_counts;
};

// Client side only, with no acceptor or read of its own; connect takes a URI and returns -1 when
// it cannot be parsed.
class CLoopbackSockConverters::CKwrt : public Corsa::IKwrtSockConvert {
public:
    explicit CKwrt(Counts& counts) : m_counts(counts) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("LoopbackKwrt", 1, 0, 0, "", ""); }
    Tessel::CSockStream* createSocket() override
    {
        ++m_counts.sockets;
        return new Tessel::CSockStream(Tessel::CSock::SOCK_TYPE_KWRT);
    }
    int connect(Tessel::CSockStream& sock, const char* uri) override
    {
        ++m_counts.connects;
        Tessel::CSockAddrStorage address;
        return addressOfUri(uri, address) ? sock.Connect(address) : -1;
    }

private:
    Counts& m_counts;
};

// Each create call returns the same instance, which the factory refers to but does not own, so
// deleting the factory leaves the converter usable.
template <class I, class Impl>
class CLoopbackSockConverters::TFactory : public I::IFactory {
public:
    explicit TFactory(Impl& instance) : m_instance(instance) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_instance; }

private:
    Impl& m_instance;
};

namespace {

// Allocated once and not deleted, since the converters keep a reference to it for as long as the
// process runs.
CLoopbackSockConverters::Counts& sharedCounts()
{
    static auto* counts = new CLoopbackSockConverters::Counts();
    return *counts;
}

} // namespace

CLoopbackSockConverters::Counts& CLoopbackSockConverters::counts() { return sharedCounts(); }

CLoopbackSockConverters::CLoopbackSockConverters()
{
    // Never deleted: whoever still holds one may release it at any time.
    static auto* udt = new CUdt(sharedCounts());
    static auto* quic = new CQuic(sharedCounts());
    static auto* kwrt = new CKwrt(sharedCounts());
    Counts& c = sharedCounts();
    // Reset before the factories are registered, so calls made through them count from zero.
    c.sockets = 0;
    c.accepted = 0;
    c.connects = 0;
    c.multipathConnects = 0;
    c.receives = 0;
    m_factories[0] = new TFactory<Corsa::IOxtsSockConvert, CUdt>(*udt);
    m_factories[1] = new TFactory<Corsa::IQuicSockConvert, CQuic>(*quic);
    m_factories[2] = new TFactory<Corsa::IKwrtSockConvert, CKwrt>(*kwrt);
    // Each factory goes in under its own interface's id; the destructor relies on the same index
    // order to take it out again.
    m_factories[0]->registerFactory(Corsa::IOxtsSockConvert::IFactory::iid());
    m_factories[1]->registerFactory(Corsa::IQuicSockConvert::IFactory::iid());
    m_factories[2]->registerFactory(Corsa::IKwrtSockConvert::IFactory::iid());
}

// All three are unregistered before any is deleted, so the registration ends while the factory
// objects still exist.
CLoopbackSockConverters::~CLoopbackSockConverters()
{
    m_factories[0]->unregisterFactory(Corsa::IOxtsSockConvert::IFactory::iid());
    m_factories[1]->unregisterFactory(Corsa::IQuicSockConvert::IFactory::iid());
    m_factories[2]->unregisterFactory(Corsa::IKwrtSockConvert::IFactory::iid());
    for (Component::IFactoryUnknown* factory : m_factories)
        delete factory;
}

} // namespace TestSupport
