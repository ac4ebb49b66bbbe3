#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <cstdint>

namespace Ostrel::Flumen {

// How large a message one peer may announce, and so how much one
// connection may hold in messages still being reassembled. A message over
// its cap fails the stream when its header arrives, before any of its
// bytes are kept.
struct RtmpMessageLimits {
    // Commands, data and control messages: a few small AMF values.
    static constexpr uint32_t commandBytes = 256u << 10;
    // Audio, video and aggregate messages: a key frame of a high-rate
    // 1080p stream is a few MB.
    static constexpr uint32_t defaultMediaBytes = 8u << 20;
    static constexpr uint32_t minMediaBytes = 64u << 10;
    // The message length field has 24 bits.
    static constexpr uint32_t maxMediaBytes = 0xFFFFFF;
    // What the separator puts in front of a payload, at most.
    static constexpr uint32_t headBytes = 64;

    uint32_t mediaBytes = defaultMediaBytes;

    uint32_t capFor(bool media) const { return media ? mediaBytes : commandBytes; }
    // One media message at its cap, and the commands and audio interleaved
    // with it.
    uint64_t perConnection() const { return uint64_t(mediaBytes) + commandBytes + 2 * headBytes; }
};

// The bytes every connection of one server holds in unfinished messages,
// against one limit. Connections that have not yet played or published
// share half of it, so peers that only connect cannot starve a publisher's
// key frames. Locked: the connections' reactor threads share it.
class FLUMEN_INTERNAL CRtmpHeldBytes {
public:
    static constexpr uint32_t defaultMegabytes = 256;
    // Half of it still holds one connection's worth at the largest media cap.
    static constexpr uint32_t minMegabytes = 36;
    static constexpr uint32_t maxMegabytes = 65536;

    void setLimit(uint64_t bytes);
    // false (nothing taken) when the server would hold more than its limit,
    // or, for a connection not yet streaming, more than half of it in such
    // connections.
    bool take(uint64_t bytes, bool streaming);
    void give(uint64_t bytes, bool streaming);
    // A connection started a stream: what it holds moves to the other share.
    void promote(uint64_t bytes);

    uint64_t held() const;
    // The most ever held at once.
    uint64_t peak() const;
    uint64_t limit() const;

private:
    mutable Fundus::CMutex m_mutex;
    uint64_t m_limit = uint64_t(defaultMegabytes) << 20;
    uint64_t m_held = 0;
    uint64_t m_heldBeforeStream = 0;
    uint64_t m_peak = 0;
};

} // namespace Ostrel::Flumen
