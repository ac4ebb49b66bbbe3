#pragma once
// The transport of a media session that was given a host's sender with its
// stream channel: what the session sends (media, RTCP, what an adapter
// makes of them) leaves through the sender, one SendOtherData call a unit,
// in the channel's order (CTransportChannelInterleave::sendThroughSender),
// framed and adapted as the channel frames what it sends itself.
// The owner's replies through the sender take the same way, so a reply
// never lands inside a packet half written to a slow peer. Reading, the
// receive path and the send strategy stay the channel's.
//
// The host's sender paces the stream: nothing waits in the channel's queue
// for it, and a peer too slow for the sender's time-out fails the channel.
// Sends block the sending thread while the sender writes.

#include "Corsa/Session/TransportChannel.h"

namespace Tessel {
class CMediaStreamSender;
}

namespace Corsa {

class CTransportChannelInterleave;

namespace Detail {

class CSenderTransport final : public CTransportChannel {
public:
    CSenderTransport(CTransportChannelInterleave& channel, Tessel::CMediaStreamSender& sender)
        : m_channel(channel), m_sender(sender)
    {
    }

    bool carries(const CTransportChannel* channel, const Tessel::CMediaStreamSender* sender) const;

    int setTransStrategyProcessor(CTransportStrategy* strategy) override;
    int setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter) override;
    int getKind() const override { return kindInterleave; }
    int sendMedia(int ch, const CMediaFrame& frame, int flag) override;
    int sendUnit(SendUnit&& unit) override;
    int admitFrame(bool keyFrame, int level, size_t bytes) override;
    void setEngineSink(const ChannelMediaProc& sink) override;
    // The channel is its owner's and this path the media session's (which
    // ends it with itself or the next setTransport): nothing to do.
    int destroy() override { return -1; }

private:
    CTransportChannelInterleave& m_channel;
    Tessel::CMediaStreamSender& m_sender;
};

} // namespace Detail
} // namespace Corsa
