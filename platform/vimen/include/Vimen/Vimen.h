#pragma once

// Peer-to-peer components: a STUN binding client that learns a socket's
// server-reflexive address, and an ICE agent (RFC 8445 connectivity checks
// on that socket). Both call their result procedures on threads of their
// own, never on a reactor thread.

#include "Component/IUnknown.h"
#include "Fundus/Reserved.h"
#include "Vimen/IceRecords.h"

namespace Tessel {
class CSock;
}

namespace Vimen {

// "P2PStunClient".
class IStunClient : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "P2PStunClient"; }
    };
    virtual bool init(const IceServerAddress& server, const IceCallbackRecord& callback) = 0;
    // Binds a new UDP socket on the bind record's address and port and asks
    // the server for its reflexive address; requestId is written before the
    // one result call (host entry, srflx entry or null, the bound socket).
    virtual bool sendBindingRequest(int flags, const IceBindRecord& bind, uint64_t& requestId) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

// "P2PICEAgent".
class IICEAgent : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "P2PICEAgent"; }
    };
    virtual bool init(const IceAgentInitRecord& config, const IceCallbackRecord& callback) = 0;
    // Checks on socket (not owned; read only until the result) between the
    // two sets; taskId is written before the result call (local entry,
    // remote entry, the same socket).
    virtual bool startCheck(int flags, Tessel::CSock* socket, const IceCandidateSet& local,
                            const IceCandidateSet& remote, uint64_t& taskId) = 0;
    virtual void stopCheck(uint64_t* taskId) = 0;
    virtual bool addRemoteCandidates(uint64_t taskId, const IceCandidateSet& remote) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

// Registers both factories (once). Until then full ICE has no components.
void initVimenComponents();

} // namespace Vimen
