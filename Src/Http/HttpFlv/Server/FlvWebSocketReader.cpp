/*
 * Walks the bytes a WebSocket player sends after the upgrade, dropping data payloads and handing
 * close and ping frames to the owner's procedure. The owner receives into the separator's buffer
 * and calls separate with the byte count; separate then runs step until it needs more bytes, fails
 * or meets a close. The payload still to skip, the open message and the closed state carry over
 * between calls, so a frame may arrive in pieces. A failure is final: later calls return -1.
 */
#include "Http/HttpFlv/Server/FlvWebSocketReader.h"

#include "FlumenLog.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t maxControlPayload = 125;

} // namespace

CFlvWebSocketReader::CFlvWebSocketReader()
{
    setMemSize(bufferSize);
}

CFlvWebSocketReader::~CFlvWebSocketReader() = default;

int CFlvWebSocketReader::fail()
{
    m_failed = true;
    const uint8_t code[2] = {static_cast<uint8_t>(closeProtocolError >> 8),
                             static_cast<uint8_t>(closeProtocolError & 0xFF)};
    if (!m_control.empty())
        m_control(controlFailure, code, 2);
    return -1;
}

int CFlvWebSocketReader::separate(unsigned n)
{
    m_pkt_num = 0;
    if (m_failed || !recvData())
        return -1;
    if (n > bufLen - recvLen)
        return fail();
    recvLen += n;
    m_statInfo.recvBytes += n;
    if (m_closed) {
        recvLen = 0;
        return 0;
    }
    while (!m_closed) {
        const int r = step();
        if (r < 0)
            return -1;
        if (r == 0)
            break;
    }
    if (m_closed)
        recvLen = 0;
    return 0;
}

int CFlvWebSocketReader::step()
{
    uint8_t* p = recvData();
    if (m_skip > 0) {
        if (recvLen == 0)
            return 0;
        // With 5000 payload bytes left and 1010 buffered, m_skip drops to 3990 and the next read
        // goes on from there.
        const uint32_t take = m_skip < recvLen ? static_cast<uint32_t>(m_skip) : recvLen;
        consume(take);
        m_skip -= take;
        return 1;
    }
    if (recvLen < 2)
        return 0;
    const bool fin = (p[0] & webSocketFinalBit) != 0;
    const uint8_t opcode = p[0] & 0x0F;
    if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0) {
        FLUMEN_LOG(logError, "[%p], websocket frame invalid, head:%#x %#x \n", static_cast<void*>(this), p[0], p[1]);
        return fail();
    }
    const uint8_t len7 = p[1] & 0x7F;
    // Two fixed bytes, then 0, 2 or 8 bytes of extended length, then the 4-byte mask key: a
    // 256-byte payload has len7 126, p[2] 1, p[3] 0 and a header of 8.
    const uint32_t header = len7 < 126 ? 6 : (len7 == 126 ? 8 : 14);
    if (recvLen < header)
        return 0;
    uint64_t length = len7;
    if (len7 == 126) {
        length = (uint64_t(p[2]) << 8) | p[3];
    } else if (len7 == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | p[2 + i];
        if ((length >> 63) != 0)
            return fail();
    }
    if ((opcode & WebSocketOpcode::controlBit) != 0) {
        if ((opcode != WebSocketOpcode::close && opcode != WebSocketOpcode::ping && opcode != WebSocketOpcode::pong) ||
            !fin || length > maxControlPayload) {
            FLUMEN_LOG(logError, "[%p], control frame invalid, opcode:%u, fin:%d, len:%llu\n",
                       static_cast<void*>(this), opcode, fin ? 1 : 0, static_cast<unsigned long long>(length));
            return fail();
        }
        // A control frame is taken whole; at 6 + 125 = 131 bytes at most it fits the 1024-byte
        // buffer.
        if (recvLen < header + length)
            return 0;
        const uint8_t* key = p + header - 4;
        // Unmasked into a local copy, since p points into the receive buffer and the frame is
        // consumed before the procedure runs.
        uint8_t payload[maxControlPayload];
        for (uint32_t i = 0; i < length; ++i)
            payload[i] = p[header + i] ^ key[i & 3];
        consume(header + static_cast<uint32_t>(length));
        if (opcode == WebSocketOpcode::close)
            m_closed = true;
        if (opcode != WebSocketOpcode::pong && !m_control.empty())
            m_control(opcode == WebSocketOpcode::close ? controlClose : controlPing, payload, static_cast<int>(length));
        return 1;
    }
    // The second test fails a continuation with no message open, and a new text or binary frame
    // while one is still open.
    if (opcode > WebSocketOpcode::binary || (opcode == WebSocketOpcode::continuation) != m_inMessage) {
        FLUMEN_LOG(logError, "[%p], data frame out of sequence, opcode:%u \n", static_cast<void*>(this), opcode);
        return fail();
    }
    m_inMessage = !fin;
    consume(header);
    m_skip = length;
    return 1;
}

} // namespace Ostrel::Flumen
