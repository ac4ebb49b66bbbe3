#pragma once
// The sending strategy of one transport channel: how much a channel may
// queue for a slow peer and what it does when that is exceeded. The global
// set-up is kept for the whole process; one object per channel, handed to
// the channel with setTransStrategyProcessor (which then owns it).

#include "Corsa/TransportPolicy.h"
#include "Memory/SharedPtr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pliant {
struct UserInfo;
}

namespace Tessel {
class CSock;
}

namespace Corsa {

class CTransportStrategy {
public:
    // What a channel does with media once its queue is over the soft limit.
    enum OverflowPolicy : int {
        overflowDropToKeyFrame = 0, // drop media until the next key frame
        overflowClose = 1,          // report a send time-out (cause 3)
    };

    static constexpr size_t defaultSoftLimit = 4u << 20;
    static constexpr size_t defaultHardLimit = 16u << 20;
    static constexpr int maxAttachedSocks = 16;

    // Once per service; the values are kept for the channels made later.
    static int globalInit(int a, int b, int c, int d);
    static int globalDeInit();
    static bool globalReady();

    CTransportStrategy() = default;
    virtual ~CTransportStrategy() = default;
    CTransportStrategy(const CTransportStrategy&) = delete;
    CTransportStrategy& operator=(const CTransportStrategy&) = delete;

    static CTransportStrategy* create() { return new CTransportStrategy(); }
    void destroy() { delete this; }

    int init(const TransportInitInfo& info, Pliant::UserInfo* user = nullptr, void* encodeConfig = nullptr);
    int setAlgorithm(int algorithm);
    int setTransStrategy(const StreamSendStrategy& strategy);
    int setChannelStrategy(const ChannelPolicy& policy);
    // At most maxAttachedSocks sockets; -1 for more or a null list with n > 0.
    int attachSock(const Memory::TSharedPtr<Tessel::CSock>* socks, int n);
    int pause();
    int start();
    int resetbuffer();

    // Queue bounds the channel applies (bytes): over soft, media follows the
    // overflow policy; over hard, even commands are refused and the channel
    // reports a send time-out.
    void setQueueLimits(size_t soft, size_t hard);
    size_t softLimit() const { return m_soft; }
    size_t hardLimit() const { return m_hard; }
    void setOverflowPolicy(OverflowPolicy p) { m_overflow = p; }
    OverflowPolicy overflowPolicy() const { return m_overflow; }
    bool paused() const { return m_paused; }
    int algorithm() const { return m_algorithm; }
    size_t attachedCount() const { return m_socks.size(); }
    // Set when resetbuffer was called; the channel clears its queue and this.
    bool takeResetRequest();

    // What a channel reads of its strategy with every frame, kept on the
    // channel's own send line and written here whenever it changes: the
    // channel's common path never reads the strategy's line. Bound by the
    // channel that owns the strategy (null: none).
    struct Mirror {
        std::atomic<size_t> soft{defaultSoftLimit};
        std::atomic<size_t> hard{defaultHardLimit};
        std::atomic<bool> reset{false}; // resetbuffer was called: takeResetRequest has news
    };
    void bindMirror(Mirror* mirror);

    // Pacing by level: frames carry the adaptation's send level (0 the base
    // that every frame depends on, higher levels droppable layers). While a
    // slow peer's queue grows, the highest level still sent comes down:
    // below 1/8 of the soft limit every level, then 2, 1 and, from half the
    // soft limit, the base only. Key frames, levels <= 0 and levelKeep always
    // pass (the overflow policy still applies to them).
    int maxLevelFor(size_t queuedBytes) const { return maxLevelWithin(m_soft, queuedBytes); }
    bool admitsLevel(int level, bool keyFrame, size_t queuedBytes) const
    {
        return admitsLevelWithin(m_soft, level, keyFrame, queuedBytes);
    }
    // The same rules for a soft limit given (a channel's mirror of it).
    static int maxLevelWithin(size_t soft, size_t queuedBytes);
    static bool admitsLevelWithin(size_t soft, int level, bool keyFrame, size_t queuedBytes)
    {
        if (keyFrame || level <= 0) return true; // levelKeep (-11) is below 0 too
        return level <= maxLevelWithin(soft, queuedBytes);
    }

private:
    // Of the records init, setTransStrategy and setChannelStrategy are
    // given only what the channel acts on is kept (the overflow policy, and
    // a channel policy is checked): every viewer's channel holds one of these.
    int m_algorithm = 0;
    size_t m_soft = defaultSoftLimit;
    size_t m_hard = defaultHardLimit;
    OverflowPolicy m_overflow = overflowDropToKeyFrame;
    bool m_paused = false;
    // Asked from the owner's thread while the channel's sender reads it.
    std::atomic<bool> m_reset{false};
    Mirror* m_mirror = nullptr;
    std::vector<Memory::TSharedPtr<Tessel::CSock>> m_socks;
};

} // namespace Corsa
