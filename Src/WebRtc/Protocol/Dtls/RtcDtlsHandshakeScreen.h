#pragma once

#include "Flumen/Export.h"

#include <array>
#include <cstddef>
#include <string>

namespace Ostrel::Flumen {

// Which plaintext records may reach the DTLS engine while our first
// handshake as the server runs. Until the peer's Finished, nothing it sends
// in epoch 0 is authenticated, and anyone can send from its address; the
// engine ends the handshake on several records a real client never sends
// there (an alert, application data, a server's handshake message, a
// fragment past its message). Such a record is dropped instead: to both
// ends that reads as a lost datagram, which DTLS survives by retransmission.
//
// Kept: the peer's ClientHello (the first one taken fixes its message
// sequence, length, version and random; a copy of it, fragments included,
// still passes, another random is a new handshake and does not), and once
// it is known the rest of a client's flight (Certificate, ClientKeyExchange,
// CertificateVerify at later sequence numbers, each fragment agreeing with
// the first of its message) and a ChangeCipherSpec of value 1. Protected
// records (epoch past 0) all pass: the engine authenticates them.
//
// Dropped, so the peer's own is lost too: a plaintext alert (even a real
// peer's fatal one: the session then ends by its silence timer instead).
// Not caught: a forged ClientHello that comes before the peer's, and forged
// messages of the client's second flight that come before the real ones
// with the right sequence numbers (nothing in them can be checked before
// the Finished).
class FLUMEN_INTERNAL CDtlsHandshakeScreen {
public:
    // The records of records (whole records, as screenDtlsRecords keeps
    // them) that may go on, in their order; dropped counts the others.
    std::string keep(const std::string& records, size_t& dropped);

private:
    struct Message {
        unsigned sequence = 0;
        unsigned type = 0;
        size_t length = 0;
    };
    static constexpr size_t maxFlightMessages = 8;
    static constexpr size_t helloPrefixLength = 34; // client_version and random

    bool admits(const unsigned char* record, size_t len);
    bool takeFragment(unsigned type, size_t length, unsigned sequence, size_t offset, const unsigned char* fragment,
                      size_t fragmentLength);
    bool agreesWithItsMessage(unsigned type, size_t length, unsigned sequence);

    bool m_helloSeen = false;
    unsigned m_helloSequence = 0;
    // The hello's first bytes, each once some fragment carried it.
    std::array<char, helloPrefixLength> m_helloPrefix{};
    std::array<bool, helloPrefixLength> m_helloPrefixKnown{};
    std::array<Message, maxFlightMessages> m_messages{};
    size_t m_messageCount = 0;
};

} // namespace Ostrel::Flumen
