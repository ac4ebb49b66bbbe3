#include "Tessel/MediaStreamReceiver.h"

#include "../Reactor/Tasks.h"

namespace Tessel {

CMediaStreamReceiver::CMediaStreamReceiver() = default;
CMediaStreamReceiver::~CMediaStreamReceiver() = default;

int CMediaStreamReceiver::Close()
{
    StopReceive();
    return CNetHandler::Close();
}

int CMediaStreamReceiver::handle_stream_input() { return 0; }
int CMediaStreamReceiver::handle_passive_input() { return 0; }
int CMediaStreamReceiver::handle_stream_write() { return 0; }

int CMediaStreamReceiver::StartReceive(int, double)
{
    m_running = true;
    startChain();
    return 0;
}

int CMediaStreamReceiver::StopReceive()
{
    m_running = false;
    return 0;
}

void CMediaStreamReceiver::startChain()
{
    if (m_chainActive.exchange(true))
        return;
    if (Detail::postTask(GetID(), [](CNetHandler* h) { static_cast<CMediaStreamReceiver*>(h)->step(); }) != 0)
        m_chainActive = false;
}

void CMediaStreamReceiver::step()
{
    if (m_running.load())
        handle_stream_input();
    if (m_running.load()) {
        if (Detail::postTaskAfter(GetID(), kDriveIntervalUs,
                                  [](CNetHandler* h) { static_cast<CMediaStreamReceiver*>(h)->step(); }) != 0)
            m_chainActive = false;
        return;
    }
    m_chainActive = false;
    // A start that came while this call was ending found the chain active.
    if (m_running.load())
        startChain();
}

} // namespace Tessel
