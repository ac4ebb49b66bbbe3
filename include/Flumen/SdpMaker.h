#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Corsa {
class CMediaFrame;
class CSdpParser;
} // namespace Corsa

namespace Ostrel::Flumen {

// How a frame's payload is protected, as the sources record it.
namespace FrameEncryptType {
inline constexpr int32_t custom = 5;
inline constexpr int32_t plain = 6;
} // namespace FrameEncryptType

// What a stream source learns of its video from a key frame.
struct VideoEncodeInfo {
    uint8_t valid = 0; // 1 once filled from a key frame
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t gop = 0;
    uint32_t encodeType = 0; // Corsa::OXVideoEncode
    uint32_t frameRate = 0;
    uint8_t svcFlag = 0;
    uint8_t keyInfoFlag2 = 0;
    int32_t encryptType = FrameEncryptType::plain;
    uint16_t reserved16[2] = {};
    uint32_t reserved32[6] = {};
    uint64_t reserved64[4] = {};
    std::string keyInfo; // parameter sets, each behind 00 00 00 01
};

// One audio track, of a stream's description or of one frame.
struct AudioTrackInfo {
    uint8_t configured = 0;
    uint8_t initialised = 0;
    int32_t channelNo = -1;
    uint32_t encodeType = 0; // Corsa::OXAudioEncode
    uint32_t sampleRate = 0;
    uint32_t audioChannels = 0;
    int32_t encryptType = FrameEncryptType::plain;
    uint16_t reserved16[2] = {};
    uint32_t reserved32[4] = {};
    uint64_t reserved64[2] = {};
};

constexpr int maxAudioTracks = 5;

struct AudioEncodeInfo {
    uint8_t valid = 0;        // 1 once every configured track is filled
    int32_t channelCount = 1; // configured number of tracks, 1 to 4
    AudioTrackInfo tracks[maxAudioTracks];
};

// Per-section choices of the writer.
struct SdpParam {
    int32_t payloadType = -1; // -1: the default payload type
    int32_t pcmName = 0;      // audio: write "PCM" as the encoding name
    int32_t port = 0;
    uint32_t reserved[8] = {};
};

// Process-wide options (CSdpMaker::setSdpOption). The type is fixed so that
// any number a host passes is a value of it, refused rather than undefined.
enum sdp_option : int {
    SdpOptionDewarp = 0,           // uint8 switch
    SdpOptionPayloadNames = 1,     // SdpPayloadNames
    SdpOptionBackChannelAudio = 2, // SdpBackChannelAudio
    SdpOptionCustomEncrypt = 3,    // SdpSessionInfo
};

struct SdpPayloadNames {
    char names[8][8]; // 0 H.264 payload type, 1 H.265 payload type
};

struct SdpBackChannelAudio {
    uint32_t encodeType = 0;
    uint32_t sampleRate = 0;
    uint8_t reserved[32] = {};
};

struct SdpSessionInfo {
    std::string attrName;  // custom encryption attribute
    std::string attrValue;
    uint32_t flag = 0;
    uint32_t reserved32[8] = {};
    uint64_t reserved64[8] = {};
};

// Media indexes (track ids) of a source's SDP and frames.
namespace SdpTrack {
constexpr int video = 0;
constexpr int audio1 = 1;
constexpr int audio2 = 2;
constexpr int assist = 3;
constexpr int onvifMetadata = 4;
constexpr int backChannel = 5;
constexpr int talkAudio = 6;   // the private HTTP talk track
constexpr int talkVideo = 7;
constexpr int unassigned = -1987;
} // namespace SdpTrack

// Which of the (at most two) audio tracks of AudioEncodeInfo a frame belongs to.
namespace AudioSlot {
inline constexpr int none = -1;
inline constexpr int first = 0;
inline constexpr int second = 1;
} // namespace AudioSlot

struct SdpImpl;

// Writes the SDP of a stream source: learn the description from private
// frames, then add the session part and one section per medium. One writer
// per source, used from one thread at a time (the source's own lock).
class FLUMEN_API CSdpMaker {
public:
    CSdpMaker();
    ~CSdpMaker();
    CSdpMaker(const CSdpMaker&) = delete;
    CSdpMaker& operator=(const CSdpMaker&) = delete;

    int init();
    int init_live_range();
    int init_vod_range(double seconds);

    int init_video_encode_info(Corsa::CMediaFrame& frame, VideoEncodeInfo& info);
    int init_audio_encode_info(Corsa::CMediaFrame& frame, AudioEncodeInfo& info);

    int init_video_sdp(const VideoEncodeInfo& info);
    int init_video_sdp_ext(const VideoEncodeInfo& info, const SdpParam& param);
    int init_audio_sdp(const AudioEncodeInfo& info);
    int init_audio_sdp_ext(const AudioEncodeInfo& info, const SdpParam& param);
    int init_assist_sdp();
    int init_assist_sdp_ext(const SdpParam& param);
    int init_onvifmetadata_sdp();
    int init_backchannel_audio_sdp(const AudioEncodeInfo& info);

    // The SDP being written; read its text with getStream(). Null only when
    // memory runs out.
    Corsa::CSdpParser* getSdpParser();
    // Lets the SDP being written go (its text kept elsewhere); the next
    // call that writes starts an empty one.
    void release_sdp();

    // Changes every SDP written afterwards, by any writer.
    static int setSdpOption(sdp_option option, void* value);

    // AudioSlot of the frame's audio track within info.
    int get_audio_index(const AudioEncodeInfo& info, Corsa::CMediaFrame& frame);

private:
    int parse_video_key_info(Corsa::CMediaFrame& frame, uint32_t encodeType, std::string& keyInfo, uint8_t& svcFlag);
    int get_mpeg4_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp);
    int get_h264_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp);
    int get_h265_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp);

    SdpImpl* m_Impl;
};

} // namespace Ostrel::Flumen
