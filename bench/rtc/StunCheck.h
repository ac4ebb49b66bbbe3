#pragma once
// The two STUN messages a controlling ICE agent of the load client sends,
// in our own STUN wire code: a binding request with USE-CANDIDATE, and the
// success answer to a server's own check (RFC 5389, RFC 8445).

#include "StunWire.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Bench {

inline std::string bigEndian(uint64_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// A check of ours: "server-ufrag:our-ufrag", signed with the server's
// password; its transaction id lands in transaction.
inline std::string stunBindingRequest(const std::string& user, const std::string& password, uint64_t tieBreaker,
                                      std::string& transaction)
{
    Vimen::Stun::Message m;
    m.type = Vimen::Stun::bindingRequest;
    m.transactionId = transaction = Vimen::Stun::newTransactionId();
    m.attributes = {{Vimen::Stun::attrUsername, user},
                    {Vimen::Stun::attrPriority, bigEndian(0x6E0001FF, 4)},
                    {Vimen::Stun::attrControlling, bigEndian(tieBreaker, 8)},
                    {Vimen::Stun::attrUseCandidate, std::string()}};
    return Vimen::Stun::encode(m, &password);
}

// The answer to a server's check (decoded with our password), naming the
// address it came from.
inline std::string stunBindingSuccess(const Vimen::Stun::Message& request, const sockaddr_storage& from,
                                      const std::string& password)
{
    Vimen::Stun::Message m;
    m.type = Vimen::Stun::bindingSuccess;
    m.transactionId = request.transactionId;
    m.attributes = {{Vimen::Stun::attrXorMapped, Vimen::Stun::xorAddress(from, request.transactionId)}};
    return Vimen::Stun::encode(m, &password);
}

} // namespace Bench
