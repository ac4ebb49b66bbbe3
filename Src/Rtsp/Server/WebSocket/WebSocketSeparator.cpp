/*
 * Cuts the byte stream of a WebSocket client into RTSP messages and '$' media packets. The receive
 * buffer holds m_decoded bytes of unmasked payload at the front and raw frame bytes behind them.
 * separate alternates between cutting packets from the front and decoding the next piece of raw
 * data, until more input is needed or the packet list is full. A packet may span several frames,
 * but a frame may not run past the end of a packet. A failure is final: later calls return -1.
 */
#include "Rtsp/Server/WebSocket/WebSocketSeparator.h"

#include "FlumenLog.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Lengths arrive high byte first. Reading byte by byte also works at an unaligned address.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Folds only a to z, so the result does not depend on the locale. Both texts must have n readable
// bytes, as no NUL is looked for.
bool sameNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

constexpr uint64_t maxControlPayload = 125;
// The longest '$' header: extended form with the largest extension.
constexpr uint32_t maxMediaHeader = 12 + CWebSocketSeparator::maxExtension;

} // namespace

CWebSocketSeparator::CWebSocketSeparator(bool fourByteMode) : m_fourByte(fourByteMode)
{
    // maxFramePayload and cutText use the same constant as a limit, so the three belong together
    // when it changes.
    setMemSize(bufferSize);
    FLUMEN_LOG(logDebug, "[%p], CWebSocketSeparator create \n", static_cast<void*>(this));
}

CWebSocketSeparator::~CWebSocketSeparator()
{
    FLUMEN_LOG(logDebug, "[%p], CWebSocketSeparator destroy \n", static_cast<void*>(this));
}

uint8_t* CWebSocketSeparator::getBuffer(int& room) { return IStreamSeparator::getBuffer(room); }

uint64_t CWebSocketSeparator::maxFramePayload() const
{
    // A data frame carries at most the rest of one packet: an RTSP message
    // (held whole in the buffer) or a '$' packet with its header.
    const uint64_t media = m_fourByte ? uint64_t(m_maxPacket) + maxMediaHeader : 0xFFFFu + 4u;
    // The frame type does not tell which of the two kinds of packet is inside, so the larger bound
    // applies to both. The sum is made in 64 bits and cannot wrap.
    return std::max<uint64_t>(media, bufferSize);
}

// Marks the separator failed before the callback runs, passes the close code on high byte first
// (1002 becomes 03 EA) and returns -1, so that callers can return its result directly.
int CWebSocketSeparator::fail(uint16_t closeCode)
{
    m_failed = true;
    if (!m_control.empty()) {
        const uint8_t code[2] = {static_cast<uint8_t>(closeCode >> 8), static_cast<uint8_t>(closeCode)};
        m_control(controlFailure, code, 2);
    }
    return -1;
}

// Closes the gap left by n bytes at offset; offset + n must not exceed recvLen, or the unsigned
// remainder wraps. m_decoded is left alone, so whoever cuts from the front has to lower it as
// well. Pointers into the buffer see other bytes afterwards.
void CWebSocketSeparator::removeRaw(uint32_t offset, uint32_t n)
{
    uint8_t* data = recvData();
    const uint32_t after = recvLen - offset - n;
    if (after > 0) {
        std::memmove(data + offset, data + offset + n, after);
    }
    recvLen -= n;
}

bool CWebSocketSeparator::listFrame(const Corsa::CMediaFrame& frame, int tag, int length)
{
    if (m_pkt_num >= static_cast<int>(m_frames.size())) {
        return false;
    }
    m_frames[static_cast<size_t>(m_pkt_num)] = SeparatorFrame{frame, tag, length};
    ++m_pkt_num;
    ++m_statInfo.frames;
    return true;
}

// Takes n bytes that already lie in the buffer behind recvLen. Returns the number of packets
// listed, or -1. The list of the previous call is cleared first, so its packets must have been
// collected by then.
int CWebSocketSeparator::separate(unsigned n)
{
    for (int i = 0; i < m_pkt_num; ++i) {
        m_frames[static_cast<size_t>(i)] = SeparatorFrame{};
    }
    m_pkt_num = 0;
    if (m_failed || recvData() == nullptr) {
        return -1;
    }
    // Compared with the room left, because recvLen + n could wrap for a huge n.
    if (n > bufLen - recvLen) {
        FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %d, this: %p\n", static_cast<void*>(this),
                   recvLen + n, static_cast<int>(bufLen), static_cast<void*>(this));
        return fail(closeTooBig);
    }
    recvLen += n;
    m_statInfo.recvBytes += n;
    if (m_closed) {
        // Nothing the peer sends after its close means anything.
        recvLen = 0;
        m_decoded = 0;
        return 0;
    }
    while (true) {
        // Cutting comes before decoding because an earlier call may have returned with a full list
        // and left decoded bytes behind.
        if (cutPackets() < 0) {
            return -1;
        }
        if (m_pkt_num >= m_pkt_capacity) {
            return m_pkt_num;
        }
        const int step = decodeStep();
        if (step < 0) {
            return -1;
        }
        if (step == 0) {
            break;
        }
    }
    // A close was met in this call. Packets cut before it are still delivered; a half-received one
    // is dropped.
    if (m_closed) {
        recvLen = 0;
        m_decoded = 0;
        m_partial = PartialFrame{};
        return m_pkt_num;
    }
    if (recvLen >= bufLen) {
        // A message or header that can never be completed in the buffer.
        FLUMEN_LOG_LIMITED(logError, "[%p], held data of %u bytes cannot complete a packet\n", static_cast<void*>(this),
                           recvLen);
        return fail(closeTooBig);
    }
    return m_pkt_num;
}

// Does one piece of work on the raw bytes: a frame header, a whole control frame, or a run of
// payload. Returns 1 after progress, 0 when there is nothing more to decode for now, and -1 on
// failure.
int CWebSocketSeparator::decodeStep()
{
    uint8_t* raw = recvData() + m_decoded;
    const uint32_t rawLen = recvLen - m_decoded;
    if (!m_inFrame) {
        // An incomplete header is left in the buffer untouched and is read again from its first
        // byte when more has arrived.
        if (rawLen < 2) {
            return 0;
        }
        const bool fin = (raw[0] & webSocketFinalBit) != 0;
        const uint8_t opcode = raw[0] & 0x0F;
        // These three bits belong to extensions, and the upgrade answer agrees to none.
        if ((raw[0] & 0x70) != 0) {
            FLUMEN_LOG(logError, "[%p], rsv bits set without extension, recv_ptr[0]:%#x \n", static_cast<void*>(this),
                       raw[0]);
            return fail(closeProtocolError);
        }
        // RFC 6455 requires every client frame to be masked.
        if ((raw[1] & 0x80) == 0) {
            FLUMEN_LOG(logError, "[%p], maskflag invalid, recv_ptr[1]:%#x \n", static_cast<void*>(this), raw[1]);
            return fail(closeProtocolError);
        }
        const uint8_t len7 = raw[1] & 0x7F;
        // Two fixed bytes, 0, 2 or 8 length bytes and the 4-byte key. A second byte of FE means
        // masked with len7 126: the header is 8 bytes, the length is in bytes 2 and 3 and the key
        // in bytes 4 to 7.
        const uint32_t header = len7 < 126 ? 6 : (len7 == 126 ? 8 : 14);
        if (rawLen < header) {
            return 0;
        }
        const uint64_t length = len7 < 126 ? len7 : (len7 == 126 ? be16(raw + 2) : be64(raw + 2));
        if ((length >> 63) != 0) {
            FLUMEN_LOG(logError, "[%p], frame length invalid\n", static_cast<void*>(this));
            return fail(closeProtocolError);
        }
        const uint8_t* key = raw + header - 4;
        // Control frames may come between the fragments of a message, so this branch leaves
        // m_inMessage and the payload state untouched.
        if ((opcode & WebSocketOpcode::controlBit) != 0) {
            if ((opcode != WebSocketOpcode::close && opcode != WebSocketOpcode::ping &&
                 opcode != WebSocketOpcode::pong) ||
                !fin || length > maxControlPayload) {
                FLUMEN_LOG(logError, "[%p], control frame invalid, opcode:%u, fin:%d, len:%llu\n",
                           static_cast<void*>(this), opcode, fin ? 1 : 0, static_cast<unsigned long long>(length));
                return fail(closeProtocolError);
            }
            // A control frame is handled whole. Its length was checked above, so it fits the local
            // array.
            if (rawLen < header + length) {
                return 0;
            }
            uint8_t payload[maxControlPayload];
            for (uint32_t i = 0; i < length; ++i) {
                payload[i] = raw[header + i] ^ key[i & 3];
            }
            // The payload was copied out because this overwrites it in the buffer. From here on,
            // raw and key no longer point to this frame.
            removeRaw(m_decoded, header + static_cast<uint32_t>(length));
            return handleControl(opcode, payload, static_cast<int>(length));
        }
        // A continuation is valid only inside a message and a new data frame only outside one:
        // first bytes 02, 00, 80 are a correct sequence, while 02 followed by 82 is refused.
        if (opcode > WebSocketOpcode::binary || (opcode == WebSocketOpcode::continuation) != m_inMessage) {
            FLUMEN_LOG(logError, "[%p], data frame out of sequence, opcode:%u, in message:%d\n",
                       static_cast<void*>(this), opcode, m_inMessage ? 1 : 0);
            return fail(closeProtocolError);
        }
        if (length > maxFramePayload()) {
            FLUMEN_LOG(logError, "[%p], frame of %llu bytes is larger than %llu\n", static_cast<void*>(this),
                       static_cast<unsigned long long>(length), static_cast<unsigned long long>(maxFramePayload()));
            return fail(closeTooBig);
        }
        m_inMessage = !fin;
        m_frameLeft = length;
        // The key lies in the header that is about to be removed, so it must be saved first.
        std::memcpy(m_key, key, 4);
        m_keyPos = 0;
        removeRaw(m_decoded, header);
        // An empty frame is finished with its header and has no payload to wait for.
        m_inFrame = length > 0;
        return 1;
    }
    if (rawLen == 0) {
        return 0;
    }
    // Bytes beyond the frame's end belong to the next header and must stay as they are.
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(rawLen, m_frameLeft));
    for (uint32_t i = 0; i < take; ++i) {
        // The key position lives on between calls, so a frame may arrive in pieces: after 5 bytes
        // the next one uses key byte 1. Moving m_decoded forward below makes sure that no byte is
        // unmasked twice.
        raw[i] ^= m_key[m_keyPos & 3];
        ++m_keyPos;
    }
    m_decoded += take;
    m_frameLeft -= take;
    if (m_frameLeft == 0) {
        m_inFrame = false;
        std::memset(m_key, 0, sizeof(m_key));
        m_keyPos = 0;
    }
    return 1;
}

// The result is passed on by decodeStep: 1 lets the loop continue, 0 after a close stops it so
// that separate can drop what is left.
int CWebSocketSeparator::handleControl(int opcode, const uint8_t* payload, int length)
{
    if (opcode == WebSocketOpcode::pong) {
        return 1;
    }
    if (opcode == WebSocketOpcode::ping) {
        if (!m_control.empty()) {
            m_control(controlPing, payload, length);
        }
        return 1;
    }
    FLUMEN_LOG(logInfo, "[%p], peer closed the websocket\n", static_cast<void*>(this));
    // Set before the callback, so the separator already counts as closed while the session reacts.
    m_closed = true;
    if (!m_control.empty()) {
        m_control(controlClose, payload, length);
    }
    return 0;
}

// Called once a packet's bytes have left the buffer. Decoded bytes still there, or a frame still
// open, mean that the frame ran past the packet. A 100-byte frame with a 60-byte message leaves 40
// bytes over and fails.
int CWebSocketSeparator::packetEnded(const char* what)
{
    if (m_decoded != 0 || m_inFrame) {
        FLUMEN_LOG(logError, "[%p], separate failed still left data umasked, payloadlen:%llu, unmasked:%u (%s)\n",
                   static_cast<void*>(this), static_cast<unsigned long long>(m_frameLeft), m_decoded, what);
        return fail(closeProtocolError);
    }
    return 0;
}

// Lists packets from the decoded front of the buffer. Returns 0 when it needs more bytes or the
// list is full, and -1 on failure.
int CWebSocketSeparator::cutPackets()
{
    while (m_pkt_num < m_pkt_capacity) {
        // A valid frame here is a media packet whose header has been read. Its payload moves out
        // of the buffer as it arrives, so the packet may be larger than the buffer.
        if (m_partial.frame.valid()) {
            if (m_decoded == 0) {
                return 0;
            }
            const size_t have = m_partial.frame.size();
            const size_t need = static_cast<size_t>(m_partial.expected) - have;
            // With 1000 bytes expected, 600 present and 300 decoded, 300 are taken and the packet
            // waits for 100 more.
            const uint32_t take = static_cast<uint32_t>(std::min<size_t>(need, m_decoded));
            m_partial.frame.append(recvData(), take);
            removeRaw(0, take);
            m_decoded -= take;
            if (take < need) {
                return 0;
            }
            if (packetEnded("media") < 0) {
                return -1;
            }
            listFrame(m_partial.frame, m_partial.tag, m_partial.expected);
            m_partial = PartialFrame{};
            continue;
        }
        if (m_decoded == 0) {
            return 0;
        }
        // Each packet starts with either '$' or a text message, so its first byte decides.
        const int result = recvData()[0] == '$' ? startMediaPacket() : cutText();
        if (result <= 0) {
            return result;
        }
    }
    return 0;
}

// Reads only the header and sets up m_partial; cutPackets then fills in the payload. Returning 0
// leaves the buffer untouched, so the header is read afresh next time.
int CWebSocketSeparator::startMediaPacket()
{
    const uint8_t* p = recvData();
    const uint32_t avail = m_decoded;
    uint32_t headerLen = 4;
    uint32_t length = 0;
    int channel = 0;
    int dataType = -1;
    // Held in 64 bits so that every 32-bit id stays distinct from -1, which means none.
    int64_t operId = -1;
    if (!m_fourByte) {
        if (avail < 4) {
            return 0;
        }
        // For example, 24 02 03 E8 announces 1000 bytes on channel 2.
        channel = p[1];
        length = be16(p + 2);
    } else {
        if (avail < 6) {
            return 0;
        }
        const uint32_t total = be32(p + 2);
        // In four-byte mode a channel byte of FF marks the extended form, with the real channel in
        // byte 6, the kind in byte 7 and the extension length in bytes 8 to 11.
        if (p[1] != 0xFF) {
            headerLen = 6;
            channel = p[1];
            length = total;
        } else {
            if (avail < 12) {
                return 0;
            }
            const uint8_t kind = p[7];
            const uint32_t extension = be32(p + 8);
            // The kinds up to extensionOperId have a 4-byte value read from them below. The last
            // test leaves at least one payload byte and keeps the subtraction for length from
            // wrapping.
            if (extension > maxExtension || (kind <= extensionOperId && extension < 4) ||
                uint64_t(extension) + 6 >= total) {
                FLUMEN_LOG(logError, "[%p], extended header invalid: kind %u, total %u, extension %u\n",
                           static_cast<void*>(this), kind, total, extension);
                return fail(closeProtocolError);
            }
            if (avail < 12 + extension) {
                return 0;
            }
            headerLen = 12 + extension;
            channel = p[6];
            // The total counts everything after byte 5. With total 1010 and extension 4, the
            // header is 16 bytes and the payload 1000.
            length = total - (extension + 6);
            if (kind == extensionDataType) {
                // Clearing the top bit keeps the value from going negative, where it would be
                // taken for none.
                dataType = static_cast<int>(be32(p + 12) & 0x7FFFFFFF);
            } else if (kind == extensionOperId) {
                operId = be32(p + 12);
            }
        }
    }
    if (length < 1 || (m_fourByte && length > m_maxPacket)) {
        FLUMEN_LOG(logError, "[%p], get packet failed, size:%u, m_recv_len:%u, m_payloadunmasked:%u \n",
                   static_cast<void*>(this), length, recvLen, m_decoded);
        return fail(length < 1 ? closeProtocolError : closeTooBig);
    }
    Corsa::CMediaFrame frame(length);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], get packet failed, size:%u, m_recv_len:%u, m_payloadunmasked:%u \n",
                   static_cast<void*>(this), length, recvLen, m_decoded);
        return fail(closeTooBig);
    }
    frame.setChannel(channel);
    if (dataType >= 0) {
        frame.setDataType(dataType);
    }
    if (operId >= 0) {
        frame.setOperId(static_cast<uint32_t>(operId));
    }
    // The checks on avail above ensure that the whole header is decoded, so neither this nor the
    // subtraction can go below zero.
    removeRaw(0, headerLen);
    m_decoded -= headerLen;
    m_partial.frame = frame;
    m_partial.tag = channel;
    m_partial.expected = static_cast<int>(length);
    return 1;
}

// Cuts one message, header and body, once all of it is decoded. Until then it returns 0 and
// consumes nothing, so each call scans from the start.
int CWebSocketSeparator::cutText()
{
    const char* text = reinterpret_cast<const char*>(recvData());
    const uint32_t avail = m_decoded;
    const int method = isMethod(text, avail);
    // Three answers: negative for text that can be no message, 0 for a beginning too short to
    // decide, positive for a known start.
    if (method < 0) {
        FLUMEN_LOG(logError, "[%p], stream error, first byte:%#x \n\n", static_cast<void*>(this),
                   static_cast<unsigned>(static_cast<uint8_t>(text[0])));
        return fail(closeProtocolError);
    }
    if (method == 0) {
        return 0;
    }
    uint32_t headerLen = 0;
    // Written as an addition so that fewer than 4 bytes give no round instead of an unsigned wrap.
    for (uint32_t i = 0; i + 3 < avail; ++i) {
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
            headerLen = i + 4;
            break;
        }
    }
    if (headerLen == 0) {
        return 0;
    }
    uint32_t body = 0;
    if (const char* field = findContentLength(text, headerLen)) {
        const char* end = text + headerLen;
        const char* q = field + std::strlen("Content-Length");
        while (q < end && (*q == ' ' || *q == '\t' || *q == ':')) {
            ++q;
        }
        bool digits = false;
        uint64_t value = 0;
        // The loop stops once the value passes bufferSize, so a long row of digits cannot overflow
        // it; the test below then refuses it.
        while (q < end && *q >= '0' && *q <= '9' && value <= bufferSize) {
            value = value * 10 + static_cast<uint64_t>(*q - '0');
            digits = true;
            ++q;
        }
        if (!digits || value > bufferSize) {
            FLUMEN_LOG(logError, "[%p], content_len(%llu), header_len(%u) is invalid\n", static_cast<void*>(this),
                       static_cast<unsigned long long>(value), headerLen);
            return fail(digits ? closeTooBig : closeProtocolError);
        }
        body = static_cast<uint32_t>(value);
    }
    const uint32_t total = headerLen + body;
    if (total > bufferSize) {
        FLUMEN_LOG(logError, "[%p], content_len(%u), header_len(%u), pkt_len(%u) is invalid\n",
                   static_cast<void*>(this), body, headerLen, total);
        return fail(closeTooBig);
    }
    if (avail < total) {
        return 0;
    }
    Corsa::CMediaFrame frame(total + 1);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed, alloc size:%u \n", static_cast<void*>(this), total + 1);
        return fail(closeTooBig);
    }
    const char zero = '\0';
    frame.append(text, total);
    // The NUL is written behind the message and then left out of the size, so the text can be read
    // as a C string while size() counts the message alone.
    frame.append(&zero, 1);
    frame.resize(total);
    // Channel and tag -1 tell a text message from media, whose channels start at 0.
    frame.setChannel(-1);
    removeRaw(0, total);
    m_decoded -= total;
    if (packetEnded("message") < 0) {
        return -1;
    }
    listFrame(frame, -1, static_cast<int>(total));
    return 1;
}

// Compares as many characters as both sides have. "PLAY rtsp" gives 1, "PLA" gives 0 because it
// may still become PLAY, and "PLX" gives -1.
int CRtspOxWebSocketSeparator::isMethod(const char* text, size_t length)
{
    static const char* const names[] = {"RTSP/", "OPTIONS", "GET_PARAMETER", "DESCRIBE", "SETUP", "PLAY",
                                        "PAUSE", "TEARDOWN", "SET_PARAMETER", "ANNOUNCE", "RECORD"};
    if (text == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid string\n", static_cast<void*>(this));
        return -1;
    }
    int result = -1;
    for (const char* name : names) {
        const size_t n = std::strlen(name);
        const size_t compare = std::min(n, length);
        if (sameNoCase(text, name, compare)) {
            if (compare == n) {
                return 1;
            }
            result = 0;
        }
    }
    return result;
}

const char* CRtspOxWebSocketSeparator::findContentLength(const char* header, size_t length)
{
    static const char name[] = "Content-Length";
    const size_t n = sizeof(name) - 1;
    // With i + n on the left, a header shorter than the name gives no round, and no comparison
    // reads past its end.
    for (size_t i = 0; i + n <= length; ++i) {
        if (sameNoCase(header + i, name, n)) {
            return header + i;
        }
    }
    return nullptr;
}

} // namespace Ostrel::Flumen
