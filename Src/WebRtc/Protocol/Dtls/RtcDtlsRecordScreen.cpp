/*
 * Walks a datagram record by record, using each header's length to find the next, and copies
 * passing records unchanged; a bad field costs just that record, while a length that cannot be
 * followed ends the walk.
 */
#include "WebRtc/Protocol/Dtls/RtcDtlsRecordScreen.h"

#include <cstdint>

namespace Ostrel::Flumen {

namespace {

constexpr size_t headerLength = 13;
constexpr unsigned firstContentType = 20; // change_cipher_spec
constexpr unsigned lastContentType = 23;  // application_data
constexpr unsigned dtlsVersionMajor = 0xFE;
// No record may be longer (RFC 6347 4.1, 2^14 + 2048).
constexpr size_t maxBodyLength = 16384 + 2048;

unsigned byteAt(const char* data, size_t at)
{
    return static_cast<unsigned char>(data[at]);
}

} // namespace

std::string screenDtlsRecords(const char* data, size_t len, size_t protectedMinimum, size_t& dropped)
{
    std::string kept;
    dropped = 0;
    if (!data)
        return kept;
    size_t at = 0;
    while (at < len) {
        if (len - at < headerLength) {
            ++dropped; // a tail too short to be a record
            break;
        }
        // Big-endian length in the last two header bytes: 0x01 0x02 gives 258, so the next record
        // starts 271 bytes on.
        const size_t body = byteAt(data, at + 11) << 8 | byteAt(data, at + 12);
        // The check above keeps this subtraction from wrapping below zero.
        if (body > len - at - headerLength) {
            ++dropped; // runs past the datagram: nothing after it can be found
            break;
        }
        const unsigned type = byteAt(data, at);
        const unsigned epoch = byteAt(data, at + 3) << 8 | byteAt(data, at + 4);
        const bool parses = type >= firstContentType && type <= lastContentType &&
                            byteAt(data, at + 1) == dtlsVersionMajor && body <= maxBodyLength;
        // noCipher is 0, which every body length would satisfy, so it is tested by itself.
        const bool protectable =
            epoch == 0 || (protectedMinimum != RtcDtlsRecordScreen::noCipher && body >= protectedMinimum);
        if (parses && protectable)
            kept.append(data + at, headerLength + body);
        else
            ++dropped;
        at += headerLength + body;
    }
    return kept;
}

} // namespace Ostrel::Flumen
