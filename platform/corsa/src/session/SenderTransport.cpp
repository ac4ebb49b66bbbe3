#include "SenderTransport.h"

#include "InterleaveFraming.h"

#include "Corsa/Session/TransportChannelInterleave.h"

#include <utility>

namespace Corsa::Detail {

bool CSenderTransport::carries(const CTransportChannel* channel, const Tessel::CMediaStreamSender* sender) const
{
    return channel == &m_channel && sender == &m_sender;
}

int CSenderTransport::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    return m_channel.setTransStrategyProcessor(strategy);
}

int CSenderTransport::setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter)
{
    {
        Fundus::CGuard guard(m_mutex);
        m_adapter = adapter;
    }
    // The channel keeps it too, as it would without the sender.
    return m_channel.setMediaAdapter(adapter);
}

int CSenderTransport::sendMedia(int ch, const CMediaFrame& frame, int flag)
{
    Memory::TSharedPtr<IMediaAdapter> adapter;
    {
        Fundus::CGuard guard(m_mutex);
        adapter = m_adapter;
    }
    return emitMediaUnits(ch, frame, flag == sendPrivateHead, adapter.get(),
                          [this](SendUnit&& u) { return m_channel.sendThroughSender(m_sender, u); });
}

int CSenderTransport::sendUnit(SendUnit&& unit)
{
    return m_channel.sendThroughSender(m_sender, unit) < 0 ? -1 : 1;
}

int CSenderTransport::admitFrame(bool keyFrame, int level, size_t bytes)
{
    return m_channel.admitFrame(keyFrame, level, bytes);
}

void CSenderTransport::setEngineSink(const ChannelMediaProc& sink) { m_channel.setEngineSink(sink); }

} // namespace Corsa::Detail
