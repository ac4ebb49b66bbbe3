// Base64 decoding of a tunnel's request direction.
#include "Rtsp/Server/RtspOverHttpSeparator.h"

#include "Corsa/Separator/RtspSeparator.h"
#include "FlumenLog.h"

#include <cstring>
#include <new>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// Both markers lie outside the 0 to 63 range of real values, so a group can hold them next to
// decoded characters and be tested once it is complete.
constexpr uint8_t padding = 64;
constexpr uint8_t invalid = 255;

uint8_t valueOf(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<uint8_t>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return c == '=' ? padding : invalid;
}

} // namespace

// An unfinished group stays in m_group and m_count between calls, so "TW" in one read and "E=" in
// the next give the same bytes as "TWE=" in one.
int CBase64StreamDecoder::decode(const uint8_t* text, size_t length, uint8_t* out, size_t outRoom)
{
    if (text == nullptr || out == nullptr) {
        return length == 0 ? 0 : -1;
    }
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c == '\r' || c == '\n') {
            continue;
        }
        // With length 10 a NUL at index 8 or 9 ends the read, while one at index 7 goes on to
        // valueOf and is an error. A group begun before the NUL stays held.
        if (c == '\0' && length - i < 3) {
            break;
        }
        const uint8_t v = valueOf(c);
        if (v == invalid) {
            return -1;
        }
        m_group[m_count++] = v;
        if (m_count < 4) {
            continue;
        }
        m_count = 0;
        const uint8_t* g = m_group;
        // Padding may fill the last place or the last two: "TWE=" and "TQ==" pass, "TQ=A" and
        // "=TWE" do not.
        if (g[0] == padding || g[1] == padding || (g[2] == padding && g[3] != padding)) {
            return -1;
        }
        // "TWE=" has the values 19, 22, 4 and padding, so bytes is 2: 19 << 2 | 22 >> 4 is 77
        // ('M'), and (22 & 15) << 4 | 4 >> 2 is 97 ('a').
        const int bytes = g[2] == padding ? 1 : (g[3] == padding ? 2 : 3);
        if (written + static_cast<size_t>(bytes) > outRoom) {
            return -1;
        }
        out[written++] = static_cast<uint8_t>(g[0] << 2 | g[1] >> 4);
        if (bytes > 1) {
            out[written++] = static_cast<uint8_t>((g[1] & 0x0F) << 4 | g[2] >> 2);
        }
        if (bytes > 2) {
            out[written++] = static_cast<uint8_t>((g[2] & 0x03) << 6 | g[3]);
        }
    }
    return static_cast<int>(written);
}

CRtspOverHttpSeparator::CRtspOverHttpSeparator() : m_inner(new (std::nothrow) Corsa::CRtspSeparator())
{
    // With bufLen at 0 separate turns down every non-zero n, so a failed allocation shows up as an
    // error at the first read.
    if (setMemSize(receiveBufferSize) < 0) {
        bufLen = 0;
    }
}

CRtspOverHttpSeparator::~CRtspOverHttpSeparator() { delete m_inner; }

int CRtspOverHttpSeparator::separate(unsigned n)
{
    if (m_inner == nullptr || recvData() == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp separator is NULL \n", static_cast<void*>(this));
        return -1;
    }
    // No new text: the inner separator goes on with what it already holds, which is how a caller
    // steps through several requests from one read.
    if (n == 0) {
        return m_inner->separate(0);
    }
    // The sum is made in 64 bits, so a large n cannot wrap round and pass the check.
    if (static_cast<uint64_t>(recvLen) + n > bufLen) {
        FLUMEN_LOG(logError, "[%p], recvLen:%u is larger than bufLen:%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(recvLen + n), static_cast<unsigned>(bufLen));
        return -1;
    }
    // The size allows for a group begun earlier: 5 new characters after 3 held ones make two
    // groups, 6 bytes, and (5 / 4 + 1) * 3 is 6.
    std::vector<uint8_t> decoded(CBase64StreamDecoder::maxDecodedLength(n));
    const int length = m_decoder.decode(recvData() + recvLen, n, decoded.data(), decoded.size());
    // The receive buffer is read from its start again at every call.
    recvLen = 0;
    if (length < 0) {
        FLUMEN_LOG(logError, "[%p], base64 decode fail \n", static_cast<void*>(this));
        return -1;
    }
    // The read held nothing but line breaks or part of a group, so there is nothing to copy.
    if (length == 0) {
        return m_inner->separate(0);
    }
    int room = 0;
    uint8_t* space = m_inner->getBuffer(room);
    // All or nothing: the decoder has already consumed the text, so a part that did not fit could
    // not be decoded again later.
    if (space == nullptr || room < length) {
        FLUMEN_LOG(logError, "[%p], insufficient buffer(%p),left buf len:%d, data len:%d.\n", static_cast<void*>(this),
                   static_cast<void*>(m_inner), room, length);
        return -1;
    }
    std::memcpy(space, decoded.data(), static_cast<size_t>(length));
    return m_inner->separate(static_cast<unsigned>(length));
}

Corsa::IStreamSeparator::SeparatorFrame* CRtspOverHttpSeparator::getFrames(int& count)
{
    if (m_inner == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp separator is NULL \n", static_cast<void*>(this));
        count = 0;
        return nullptr;
    }
    return m_inner->getFrames(count);
}

bool CRtspOverHttpSeparator::isBufferEmpty()
{
    if (m_inner == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp separator is NULL \n", static_cast<void*>(this));
        return false;
    }
    return m_inner->isBufferEmpty();
}

} // namespace Ostrel::Flumen
