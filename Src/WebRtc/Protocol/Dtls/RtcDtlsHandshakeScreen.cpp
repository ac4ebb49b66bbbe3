#include "WebRtc/Protocol/Dtls/RtcDtlsHandshakeScreen.h"

#include <algorithm>

namespace Ostrel::Flumen {

namespace {

constexpr size_t recordHeaderLength = 13;
constexpr size_t fragmentHeaderLength = 12;

// Record content types (RFC 6347 4.1).
namespace DtlsContent {
inline constexpr unsigned changeCipherSpec = 20;
inline constexpr unsigned handshake = 22;
} // namespace DtlsContent

// Handshake message types a DTLS 1.2 client sends in its first handshake
// (RFC 5246 7.4; Finished is always protected).
namespace DtlsHandshake {
inline constexpr unsigned clientHello = 1;
inline constexpr unsigned certificate = 11;
inline constexpr unsigned certificateVerify = 15;
inline constexpr unsigned clientKeyExchange = 16;
} // namespace DtlsHandshake

constexpr unsigned changeCipherSpecValue = 1;
// The engine takes no longer message (its default certificate list cap,
// above the 2^14 + 2048 + header of any other message).
constexpr size_t maxMessageLength = 100 * 1024;
// How far past the hello the client's later messages may be numbered.
constexpr unsigned flightSequenceWindow = 8;

unsigned u16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

size_t u24(const unsigned char* p)
{
    return static_cast<size_t>(p[0]) << 16 | static_cast<size_t>(p[1]) << 8 | p[2];
}

} // namespace

std::string CDtlsHandshakeScreen::keep(const std::string& records, size_t& dropped)
{
    std::string kept;
    dropped = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(records.data());
    for (size_t at = 0; at + recordHeaderLength <= records.size();) {
        const size_t whole = std::min(recordHeaderLength + u16(data + at + 11), records.size() - at);
        // A record is taken whole or not at all: its fragments are checked
        // on a copy, which stands only when every one of them passes.
        CDtlsHandshakeScreen next = *this;
        if (next.admits(data + at, whole)) {
            *this = std::move(next);
            kept.append(records, at, whole);
        } else {
            ++dropped;
        }
        at += whole;
    }
    return kept;
}

bool CDtlsHandshakeScreen::admits(const unsigned char* record, size_t len)
{
    const unsigned type = record[0];
    const unsigned epoch = u16(record + 3);
    if (epoch != 0)
        return true;
    const unsigned char* body = record + recordHeaderLength;
    const size_t bodyLength = len - recordHeaderLength;
    if (type == DtlsContent::changeCipherSpec)
        return m_helloSeen && bodyLength == 1 && body[0] == changeCipherSpecValue;
    if (type != DtlsContent::handshake)
        return false; // alerts and application data
    if (bodyLength == 0)
        return false;
    for (size_t at = 0; at < bodyLength;) {
        if (bodyLength - at < fragmentHeaderLength)
            return false;
        const unsigned char* header = body + at;
        const size_t length = u24(header + 1);
        const size_t offset = u24(header + 6);
        const size_t fragmentLength = u24(header + 9);
        if (fragmentLength > bodyLength - at - fragmentHeaderLength || length > maxMessageLength ||
            offset > length || fragmentLength > length - offset)
            return false;
        if (!takeFragment(header[0], length, u16(header + 4), offset, header + fragmentHeaderLength, fragmentLength))
            return false;
        at += fragmentHeaderLength + fragmentLength;
    }
    return true;
}

bool CDtlsHandshakeScreen::takeFragment(unsigned type, size_t length, unsigned sequence, size_t offset,
                                        const unsigned char* fragment, size_t fragmentLength)
{
    if (type == DtlsHandshake::clientHello) {
        if (!m_helloSeen) {
            m_helloSeen = true;
            m_helloSequence = sequence;
        } else if (sequence != m_helloSequence) {
            return false;
        }
        if (!agreesWithItsMessage(type, length, sequence))
            return false;
        // The bytes of the hello's start this fragment carries must be those
        // already known; those not known yet become known.
        const size_t end = std::min(offset + fragmentLength, helloPrefixLength);
        for (size_t i = offset; i < end; ++i) {
            const char byte = static_cast<char>(fragment[i - offset]);
            if (m_helloPrefixKnown[i] && m_helloPrefix[i] != byte)
                return false; // another random: a new handshake
            m_helloPrefix[i] = byte;
            m_helloPrefixKnown[i] = true;
        }
        return true;
    }
    if (type != DtlsHandshake::certificate && type != DtlsHandshake::clientKeyExchange &&
        type != DtlsHandshake::certificateVerify)
        return false; // a server's message, Finished in the clear, or unknown
    if (!m_helloSeen || sequence <= m_helloSequence || sequence > m_helloSequence + flightSequenceWindow)
        return false;
    return agreesWithItsMessage(type, length, sequence);
}

bool CDtlsHandshakeScreen::agreesWithItsMessage(unsigned type, size_t length, unsigned sequence)
{
    for (size_t i = 0; i < m_messageCount; ++i) {
        const Message& m = m_messages[i];
        if (m.sequence == sequence)
            return m.type == type && m.length == length;
    }
    if (m_messageCount == m_messages.size())
        return false;
    m_messages[m_messageCount++] = Message{sequence, type, length};
    return true;
}

} // namespace Ostrel::Flumen
