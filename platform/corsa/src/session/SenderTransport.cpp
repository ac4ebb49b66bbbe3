/*
 * Forwards to the channel, adding the bound sender to media and units so that they leave through
 * it; strategy, adapter, admission and sink calls pass unchanged.
 */
#include "SenderTransport.h"

#include "Corsa/Session/TransportChannelInterleave.h"

namespace Corsa::Detail {

bool CSenderTransport::carries(const CTransportChannel* channel, const Tessel::CMediaStreamSender* sender) const
{
    // Both are compared by address, so the same channel with another sender does not match.
    return channel == &m_channel && sender == &m_sender;
}

int CSenderTransport::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    return m_channel.setTransStrategyProcessor(strategy);
}

int CSenderTransport::setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter)
{
    return m_channel.setMediaAdapter(adapter);
}

int CSenderTransport::sendMedia(int ch, const CMediaFrame& frame, int flag)
{
    return m_channel.sendMediaThroughSender(m_sender, ch, frame, flag);
}

int CSenderTransport::sendUnit(SendUnit&& unit)
{
    // Any result that is not negative becomes 1, so callers learn only success or failure.
    return m_channel.sendThroughSender(m_sender, unit) < 0 ? -1 : 1;
}

int CSenderTransport::admitFrame(bool keyFrame, int level, size_t bytes)
{
    return m_channel.admitFrame(keyFrame, level, bytes);
}

void CSenderTransport::setEngineSink(const ChannelMediaProc& sink) { m_channel.setEngineSink(sink); }

} // namespace Corsa::Detail
