/*
 * Keeps the receive-buffer count, reports statistics and cuts private-protocol text messages out
 * of a byte stream into m_frames. cutMessage takes one message or '#' envelope at a time: it works
 * out the length, waits while bytes are missing, and copies the whole message into the table.
 * framingOf decides how a body is framed for both cutMessage and refusedFraming, so a head refused
 * while cutting gets the same verdict when the copied message is examined later.
 */
#include "Http/Protocol/PrivateSeparatorBase.h"

#include "Component/Component.h"
#include "Corsa/Separator/HttpBodyLength.h"
#include "FlumenLog.h"
#include "Http/Protocol/SeparatorTable.h"

#include <cstring>

namespace Ostrel::Flumen {

using namespace SeparatorTable;

CPrivateSeparatorBase::~CPrivateSeparatorBase() = default;

bool CPrivateSeparatorBase::isBufferEmpty()
{
    if (recvLen == 0)
        return true;
    if (recvLen <= bufLen)
        return false;
    // A count past the end of the buffer is logged and answered as empty, so a caller that asks
    // first does not go on to read that many bytes.
    FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u\n", this, recvLen, bufLen);
    return true;
}

int CPrivateSeparatorBase::getStatisticalInfo(StatisticalInfo& info)
{
    info = m_statInfo.record();
    // The byte count in the copied record is replaced by the media bytes counted here.
    info.recvBytes = m_recvMediaBytes;
    return 0;
}

int CPrivateSeparatorBase::addReceived(unsigned n)
{
    // The sum is taken in 64 bits because two 32-bit counts could wrap round and pass the check.
    // On -1 recvLen keeps its old value.
    const uint64_t total = static_cast<uint64_t>(recvLen) + n;
    if (total > bufLen) {
        FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u, this: %p\n", this,
                   static_cast<unsigned>(total), bufLen, this);
        return -1;
    }
    recvLen = static_cast<uint32_t>(total);
    // The zero byte ends the text for string functions and is not counted in recvLen. A buffer
    // filled to its last byte has no room for it and gets none.
    if (recvLen < bufLen && recvData())
        recvData()[recvLen] = 0;
    return 0;
}

namespace {

bool startsWithHttp(const uint8_t* p, uint32_t n) { return n >= 5 && std::memcmp(p, "HTTP/", 5) == 0; }

// The private protocol frames its bodies by "Private-Length" (a
// Content-Length, where one comes, must agree). Requests carry no coding;
// a reply's Transfer-Encoding names the layout inside its private length,
// and a reply that declares nothing has no body.
Corsa::HttpLengthRules privateLengthRules(const uint8_t* p, uint32_t n)
{
    Corsa::HttpLengthRules rules;
    rules.privateLengthName = "Private-Length";
    if (startsWithHttp(p, n)) {
        rules.side = Corsa::HttpMessageSide::response;
        rules.codingFrames = false;
        rules.replyToClose = false;
    }
    return rules;
}

} // namespace

Corsa::HttpBodyLength CPrivateSeparatorBase::framingOf(const uint8_t* head, uint32_t len)
{
    Corsa::HttpBodyLength framing = Corsa::readHttpBodyLength(head, len, privateLengthRules(head, len));
    // Chunked bodies are not cut here, so they join the refused ones. The fault field stays as the
    // reader left it, which is how cutMessage tells a chunked request from a malformed length in
    // its log.
    if (framing.framing == Corsa::HttpBodyFraming::chunked)
        framing.framing = Corsa::HttpBodyFraming::refused;
    return framing;
}

bool CPrivateSeparatorBase::refusedFraming(const std::string& message)
{
    if (message.empty() || message[0] == '#')
        return false;
    const size_t blank = message.find("\r\n\r\n");
    // The head includes its blank line: found at offset 120, it gives 124 bytes, the same extent
    // cutMessage passes to framingOf.
    const uint32_t headLen = static_cast<uint32_t>(blank == std::string::npos ? message.size() : blank + 4);
    return framingOf(reinterpret_cast<const uint8_t*>(message.data()), headLen).framing ==
           Corsa::HttpBodyFraming::refused;
}

// Needs at least one available byte, as p[0] is read at once. used is set only when messageCut is
// returned; on messageWait the caller keeps the bytes and asks again with more.
int CPrivateSeparatorBase::cutMessage(const uint8_t* p, uint32_t avail, uint32_t& used)
{
    int64_t length = 0;
    if (p[0] == '#') {
        if (!m_messageModifier) {
            m_messageModifier = Component::createComponentObject<IMessageModifier>(nullptr, "Local.RtsvMsgEncrypt");
            if (!m_messageModifier) {
                FLUMEN_LOG(logError, "[%p], get message modifier failed\n", this);
                return messageError;
            }
        }
        int encryptType = 0;
        length = m_messageModifier->checkHead(reinterpret_cast<const char*>(p), static_cast<int>(avail), encryptType);
        // Tested before the wait below, so an oversized envelope ends in an error instead of
        // waiting for bytes that would never be accepted.
        if (length > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], httpLength(%d) is invalid \n", this, static_cast<int>(length));
            return messageError;
        }
        if (length < 1 || length > avail)
            return messageWait;
    } else {
        const int64_t blank = find(p, avail, "\r\n\r\n");
        if (blank < 0)
            return messageWait;
        const uint32_t headLen = static_cast<uint32_t>(blank) + 4;
        const Corsa::HttpBodyLength framing = framingOf(p, headLen);
        if (framing.framing == Corsa::HttpBodyFraming::refused) {
            FLUMEN_LOG(logWarn, "[%p], message framing refused: %s\n", this,
                       framing.fault == Corsa::HttpFramingFault::none ? "chunked request"
                                                                     : Corsa::httpFramingFaultName(framing.fault));
            // A reply so framed ends the connection; a request is handed on
            // for its 400, and nothing behind it is cut.
            if (startsWithHttp(p, headLen) || !pushCopy(m_frames, m_pkt_num, p, headLen, -1, true))
                return messageError;
            // used covers everything available, so bytes after the refused head are consumed
            // without being read as another message.
            m_refused = true;
            used = avail;
            return messageCut;
        }
        // Bounding the body first keeps the cast and the sum below from overflowing. The sum is
        // tested again because the head counts too: a body of 32768 passes here but fails there.
        if (framing.length > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], httpLength(%d) is invalid \n", this, -1);
            return messageError;
        }
        const int64_t body = static_cast<int64_t>(framing.length);
        // With the blank line at offset 200 and a body of 1000 bytes, the message is 1204 bytes
        // long.
        length = blank + 4 + body;
        if (length > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], httpLength(%d) is invalid \n", this, static_cast<int>(length));
            return messageError;
        }
        if (length > avail)
            return messageWait;
    }
    if (!pushCopy(m_frames, m_pkt_num, p, static_cast<uint32_t>(length), -1, true)) {
        FLUMEN_LOG(logError, "[%p], frame invalid \n", this);
        return messageError;
    }
    used = static_cast<uint32_t>(length);
    return messageCut;
}

} // namespace Ostrel::Flumen
