#pragma once

#include <cstddef>
#include <cstdint>

namespace Corsa {

// Policy kinds of a send-policy record: the first word of ChannelPolicy's
// policy and of the service's UDP and TCP send policies.
enum SendPolicyKind : uint32_t {
    sendPolicyNone = 0,
    sendPolicyWithSlot = 1, // paced by maxDelay and slot
    sendPolicyUniform = 2,  // uniform pacing by maxDelay
};

// Bits of StreamSendStrategy::policy.
enum StreamSendPolicyBit : uint32_t {
    streamSendAdaptive = 1, // the channel adapts its rate; it closes instead of dropping when over its limit
};

// Values of StreamSendStrategy::optionStrategy: the standard send option,
// and the one of a playback that must not block its reader.
enum StreamSendOption : uint32_t {
    sendOptionStandard = 1,
    sendOptionPlaybackNoBlock = 5,
};

// The send-strategy block of a transport strategy's initial record (the
// server's "stream send strategy" setting): 25 words.
struct StreamSendStrategy {
    uint32_t optionStrategy = sendOptionStandard; // StreamSendOption
    uint32_t policy = 0;
    uint32_t maxQueueDelay = 0;
    uint32_t maxDataLength = 8192;
    uint32_t threshold = 0;
    uint32_t reserved[20] = {};
};
static_assert(sizeof(StreamSendStrategy) == 100);

// Send modes of TransportInitInfo::mode: adaptive pacing, or a plain queue;
// the low-latency bit is added to the queue for low-latency sessions and
// for playback that must not block its reader.
enum TransportSendMode : int32_t {
    sendModeAdaptive = 0,
    sendModeQueued = 1,
    sendModeLowLatencyBit = 2,
};

// Transport classes of TransportInitInfo::transportClass.
enum TransportClass : int32_t {
    transportClassUdtQuic = 0,
    transportClassStream = 1, // TCP and TLS
    transportClassDatagram = 2, // UDP
};

// Initial record of a channel's transport strategy.
struct TransportInitInfo {
    int32_t a = 0;
    int32_t adaptive = 0;
    int32_t mode = sendModeAdaptive; // TransportSendMode
    StreamSendStrategy sendStrategy;
    int32_t transportClass = transportClassUdtQuic; // TransportClass
};
static_assert(sizeof(TransportInitInfo) == 116);

// Per-channel policy (setChannelStrategy, channel option 3): 19 words.
struct ChannelPolicy {
    uint32_t policy[9] = {};
    uint32_t packetLength = 0;   // @36: 1316 TS, 1456
    uint32_t bitrate = 0;        // @40
    uint32_t bitrateControl = 0; // @44: bitrate control / vbr
    uint32_t reserved[7] = {};
};
static_assert(sizeof(ChannelPolicy) == 76);
static_assert(offsetof(ChannelPolicy, packetLength) == 36);
static_assert(offsetof(ChannelPolicy, bitrateControl) == 44);

} // namespace Corsa
