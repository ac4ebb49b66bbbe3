#include "TcpSeparator.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

CTcpSeparator::~CTcpSeparator() { FLUMEN_LOG(logInfo, "[%p], destroy CTcpSeparator \n", static_cast<void*>(this)); }

int CTcpSeparator::separate(unsigned n)
{
    if (n > bufLen || recvLen > bufLen - n) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this), recvLen + n, bufLen);
        return -1;
    }
    recvLen += n;
    for (SeparatorFrame& entry : m_frames) {
        if (!entry.frame.valid()) break;
        entry.frame.reset();
        entry.tag = 0;
        entry.length = 0;
    }
    m_pkt_num = 0;
    if (recvLen == 0 || m_frames.empty()) return 0;
    Corsa::CMediaFrame frame(recvLen);
    if (!frame.valid()) return -1;
    frame.append(recvData(), recvLen);
    m_frames[0].frame = frame;
    m_frames[0].tag = 0;
    m_frames[0].length = int(recvLen);
    m_pkt_num = 1;
    recvLen = 0;
    return 1;
}

} // namespace Ostrel::Flumen
