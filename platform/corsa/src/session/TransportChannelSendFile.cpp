// A stored body sent from a memory file: on a plain TCP stream the kernel
// takes the file's pages as they are, instead of a copy made for every
// connection by a vectored write.

#include "Corsa/Session/TransportChannelInterleave.h"

#include "Fundus/Mutex.h"
#include "Corsa/Session/SendQueue.h"
#include "Tessel/Sock.h"

namespace Corsa {

bool CTransportChannelInterleave::sendsFiles() const
{
    Fundus::CGuard guard(m_sendMutex);
    return m_sock && m_sock->CanSendFile();
}

long CTransportChannelInterleave::sendFile(const Memory::CMemoryFile& file, uint64_t offset, size_t count)
{
    Fundus::CGuard guard(m_sendMutex);
    if (m_failed || m_stopped || m_sendClosed || !m_sock || !m_sock->CanSendFile()) return -1;
    // Queued output goes first, in its order.
    if (!m_queue.empty() || m_inBatch || count == 0) return 0;
    const long w = m_sock->SendFile(file, offset, count);
    if (w < 0) {
        failLocked(channelSendError, Tessel::CSock::GetLastError());
        return -1;
    }
    return w;
}

} // namespace Corsa
