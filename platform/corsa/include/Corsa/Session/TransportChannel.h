#pragma once
// What a media session needs of a transport channel, whatever carries it
// (the interleaved stream socket or independent UDP channels).

#include "Corsa/IMediaAdapter.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Session/SendUnit.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"

namespace Corsa {

class CTransportStrategy;

// Received media for the engine or an owner: (channel, packet).
using ChannelMediaProc = Fundus::TFunction2<void, int, const CMediaFrame&>;
using ChannelCommandProc = Fundus::TFunction1<void, const CMediaFrame&>;
// cause << 16 | detail.
using ChannelExceptionProc = Fundus::TFunction1<void, int>;

enum ChannelExceptionCause : int {
    channelRemoteClosed = 1,
    channelSendError = 2,
    channelSendTimeout = 3,
    channelSeparateFailed = 4,
};
inline int channelExceptionCode(int cause, int detail) { return (cause << 16) | (detail & 0xFFFF); }

class CTransportChannel {
public:
    enum Kind : int { kindInterleave = 1, kindIndependent = 2 };
    // Generic option ids of both channels' setOption(int, ...).
    enum Option : int {
        optAlgorithm = 0,
        optBlockingSend = 1, // u8
        optBufferMode = 2,
        optChannelPolicy = 3, // ChannelPolicy
    };

    virtual ~CTransportChannel() = default;
    // Takes ownership of the strategy (null clears it).
    virtual int setTransStrategyProcessor(CTransportStrategy* strategy) = 0;
    virtual int setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter) = 0;
    virtual int getKind() const = 0;
    // One packet on a channel number. A frame with an ext head is written as
    // ext head + payload; otherwise the channel frames it itself: flag 1 the
    // usual head for its size, sendPrivateHead the private stream's '$' ch
    // u32 length head whatever the size (stream channels; datagram channels
    // treat it as 1).
    static constexpr int sendPrivateHead = 2;
    virtual int sendMedia(int ch, const CMediaFrame& frame, int flag) = 0;
    // Engine fast path: bytes already framed for this channel. 1 queued or
    // written, 0 dropped by the overflow policy, < 0 the channel has failed.
    virtual int sendUnit(SendUnit&& unit) = 0;
    // Asked before a frame is packed by a converter that keeps its own
    // clock (RTMP): 1 the frame goes (send its units marked admitted), 0 the
    // send strategy drops it, < 0 the channel has failed. bytes: about what
    // the packed frame takes.
    virtual int admitFrame(bool keyFrame, int level, size_t bytes)
    {
        (void)keyFrame;
        (void)level;
        (void)bytes;
        return 1;
    }
    // The lines past the first that a media unit's admission and write
    // read: addresses only, for a sender about to write to many channels in
    // turn, who fetches them turns ahead (an address gone stale is only a
    // wasted fetch); how many were written. Any channel: its second line.
    virtual size_t sendLines(const void** out, size_t room) const
    {
        if (room == 0) return 0;
        out[0] = reinterpret_cast<const char*>(this) + 64;
        return 1;
    }
    // The engine's receive path (media packets not taken by a media
    // callback of the owner); empty detaches.
    virtual void setEngineSink(const ChannelMediaProc& sink) = 0;
    // Stops the channel and deletes it once no callback of it runs any more.
    virtual int destroy() = 0;
};

} // namespace Corsa
