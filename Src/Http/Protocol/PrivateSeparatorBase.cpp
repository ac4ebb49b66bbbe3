#include "Http/Protocol/PrivateSeparatorBase.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Http/Protocol/SeparatorTable.h"

namespace Ostrel::Flumen {

using namespace SeparatorTable;

CPrivateSeparatorBase::~CPrivateSeparatorBase() = default;

bool CPrivateSeparatorBase::isBufferEmpty()
{
    if (recvLen == 0)
        return true;
    if (recvLen <= bufLen)
        return false;
    FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u\n", this, recvLen, bufLen);
    return true;
}

int CPrivateSeparatorBase::getStatisticalInfo(StatisticalInfo& info)
{
    info = m_statInfo.record();
    info.recvBytes = m_recvMediaBytes;
    return 0;
}

int CPrivateSeparatorBase::addReceived(unsigned n)
{
    const uint64_t total = static_cast<uint64_t>(recvLen) + n;
    if (total > bufLen) {
        FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u, this: %p\n", this,
                   static_cast<unsigned>(total), bufLen, this);
        return -1;
    }
    recvLen = static_cast<uint32_t>(total);
    if (recvLen < bufLen && recvData())
        recvData()[recvLen] = 0;
    return 0;
}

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
        int64_t body = 0;
        const int64_t name = find(p, static_cast<uint32_t>(blank), "Private-Length");
        if (name >= 0) {
            // The number belongs to the header part; the body is never read for it.
            const uint32_t headEnd = static_cast<uint32_t>(blank);
            uint32_t i = static_cast<uint32_t>(name) + 14;
            while (i < headEnd && !(p[i] >= '0' && p[i] <= '9'))
                ++i;
            const bool negative = i > 0 && p[i - 1] == '-';
            for (; i < headEnd && p[i] >= '0' && p[i] <= '9'; ++i) {
                body = body * 10 + (p[i] - '0');
                if (body > maxWholeMessage) {
                    FLUMEN_LOG(logError, "[%p], httpLength(%d) is invalid \n", this, -1);
                    return messageError;
                }
            }
            if (negative) {
                FLUMEN_LOG(logError, "[%p], httpBodyLength: %d  invalid \n", this, static_cast<int>(-body));
                return messageError;
            }
        }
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
