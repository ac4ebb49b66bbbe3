#pragma once

#include "Corsa/SockConvert.h"

#include <atomic>

namespace TestSupport {

// The socket converters a test host registers to stand in for the UDT,
// QUIC and KWRT stacks: each carries the stream over a loopback TCP
// connection, and its sockets report their own transport type. Registered
// for the object's lifetime (class id "Local"); the converters themselves
// live on, since a listener or session may let go of one after the test.
class CLoopbackSockConverters {
public:
    CLoopbackSockConverters();
    ~CLoopbackSockConverters();
    CLoopbackSockConverters(const CLoopbackSockConverters&) = delete;
    CLoopbackSockConverters& operator=(const CLoopbackSockConverters&) = delete;

    // How often each converter made a socket, accepted, connected, read.
    struct Counts {
        std::atomic<int> sockets{0};
        std::atomic<int> accepted{0};
        std::atomic<int> connects{0};
        std::atomic<int> multipathConnects{0};
        std::atomic<int> receives{0};
    };
    // Since this object was made.
    Counts& counts();

private:
    class CUdt;
    class CQuic;
    class CKwrt;
    template <class I, class Impl>
    class TFactory;

    Component::IFactoryUnknown* m_factories[3];
};

} // namespace TestSupport
