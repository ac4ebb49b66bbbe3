#pragma once

#include <cstdint>

namespace Ostrel::Flumen {

// Messages an RTMP client posts to its owner's Tessel handler (the owner's
// handle_message gets the client's handler id, the code and 0).
namespace RtmpClientMessage {
inline constexpr unsigned int failed = 0x3000;      // the connection failed or ended; close the client
inline constexpr unsigned int ready = 0x3001;       // pull: play may be called; push: the server publishes
inline constexpr unsigned int streamEnded = 0x3002; // pull: the played stream has ended
} // namespace RtmpClientMessage

// Configuration ids of the pull client's setConfig.
namespace RtmpPullClientConfig {
inline constexpr int recvBuffer = 0; // int: socket receive buffer, used when above 0
inline constexpr int keepAlive = 1;  // int seconds; below 2 means 10
inline constexpr int caFile = 8;     // text (length without NUL, at most 1023): trust file of rtmps
inline constexpr int noVerify = 9;   // byte: non-zero accepts any rtmps certificate
} // namespace RtmpPullClientConfig

// Configuration ids of the push client's (and the blocking sender's) setConfig.
namespace RtmpPushClientConfig {
inline constexpr int chunkSize = 0;                 // int: outbound chunk size (4096)
inline constexpr int sendBuffer = 1;                // int: socket send buffer, used when above 0
inline constexpr int keepAlive = 2;                 // int seconds; 1 or less means 10
inline constexpr int frameEvents = 3;               // byte: the media session's frame events
inline constexpr int option14 = 4;                  // byte: media-session option 14 (on)
inline constexpr int handshake = 5;                 // 56-byte record; byte 0: 0 simple, else digest handshake
inline constexpr int abnormalStreamFails = 6;       // byte: a time-stamp jump ends the push
inline constexpr int clientConfigERTMPProtocol = 7; // byte: Enhanced RTMP (H.265 as "hvc1")
inline constexpr int caFile = 8;                    // text (length without NUL, at most 1023): trust file of rtmps
inline constexpr int noVerify = 9;                  // byte: non-zero accepts any rtmps certificate
} // namespace RtmpPushClientConfig

// Longest trust-file path the clients keep.
inline constexpr int rtmpClientMaxCaFile = 1023;

// Statistics of the push client and the blocking sender.
enum StatisticType : int {
    StatisticFlow = 0, // 40-byte buffer; the first 8 bytes get the bytes sent since the last query
};

// The AAC description a pushing host may give with addMedia(2, ...): the
// sound format must be 1 (AAC); the sampling rate is in Hz.
struct RtmpPushAudioInfo {
    uint32_t reserved0 = 0;
    uint32_t soundFormat = 1;
    uint32_t reserved2 = 0;
    uint32_t sampleRate = 0;
};
inline constexpr uint32_t rtmpSoundFormatAac = 1;

// Media kinds of addMedia.
namespace RtmpPushMedia {
inline constexpr int video = 1;
inline constexpr int audio = 2;
} // namespace RtmpPushMedia

} // namespace Ostrel::Flumen
