#pragma once

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// One NAL unit of a frame as it goes into an FLV video tag body: the 4-byte
// big-endian length prefix and the unit itself (inside the caller's frame).
struct FlvNalUnit {
    uint8_t length[4];
    const uint8_t* data;
    uint32_t size; // length + 4: the bytes the unit takes in the body; 0 ends the table
};

// What one video frame becomes: the sequence-header body (when one was
// asked for), the 5-byte tag header and the frame's NAL units. The units
// point into the caller's frame, which must outlive the tag assembly.
struct FLUMEN_INTERNAL Flv_Video_Packet {
    static constexpr uint32_t headCapacity = 512;
    static constexpr uint32_t tableStep = 16;

    uint8_t head[headCapacity];
    uint32_t metasize;
    uint32_t maxNum;
    FlvNalUnit* video_nal_unit;
    uint8_t tag[5];

    Flv_Video_Packet();
    ~Flv_Video_Packet();
    Flv_Video_Packet(const Flv_Video_Packet&) = delete;
    Flv_Video_Packet& operator=(const Flv_Video_Packet&) = delete;

    // Clears what the last frame left: sequence header, tag header and the
    // sizes of the used table entries.
    void clearFrame();
    // Tag body bytes of the frame: 5 + the sizes of the entries.
    uint32_t bodyLength() const;
};

struct Flv_Audio_Packet {
    uint8_t start[4];    // the AAC sequence-header body, when asked for
    uint8_t tag[2];      // audio tag header
    const uint8_t* data; // inside the caller's frame
    uint32_t len;
};

// FLV video and audio codec classes, as the SDP parser numbers encodings.
namespace FlvVideoCodec {
inline constexpr uint32_t h264 = 0;
inline constexpr uint32_t h265 = 2;
} // namespace FlvVideoCodec
namespace FlvAudioCodec {
inline constexpr uint32_t pcmu = 0;
inline constexpr uint32_t pcma = 1;
inline constexpr uint32_t aac = 2;
} // namespace FlvAudioCodec

// 0xAF 0x00 and an AAC-LC AudioSpecificConfig, one channel, for the rate
// (rates without an index get 8000's). len and channels are not read.
FLUMEN_INTERNAL int GetAudioStartTag(uint8_t* start_tag, uint32_t len, uint32_t sampleRate, uint32_t channels);
// Grows the table by 16 zeroed entries, keeping the old ones.
FLUMEN_INTERNAL int ExpandNalUnit(FlvNalUnit** table, uint32_t* maxNum);
// Fills the table with the NAL units of an Annex-B frame (start codes of
// 3 or 4 bytes removed). frameType is not read.
FLUMEN_INTERNAL int VideoWrite_FlvTag(const uint8_t* frame, uint32_t len, FlvNalUnit** table, uint32_t* maxNum,
                                      int frameType);
// One video frame (Annex-B, private header removed): sequence header into
// head when `start`, and the tag header; the NAL table is left alone, for a
// writer that finds the units as it copies them.
FLUMEN_INTERNAL int Video2FlvHead(const uint8_t* frame, uint32_t len, Flv_Video_Packet* packet, int start,
                                  int frameType, uint32_t videoCodec, int extendedHeader);
// As Video2FlvHead, then the NAL table.
FLUMEN_INTERNAL int Video2FlvStream(const uint8_t* frame, uint32_t len, Flv_Video_Packet* packet, int start,
                                    int frameType, uint32_t videoCodec, int extendedHeader);
// One audio frame: AAC (ADTS) or G.711. 0 with nothing filled for another codec.
FLUMEN_INTERNAL int Audio2FlvStream(const uint8_t* frame, uint32_t len, Flv_Audio_Packet* packet, int start,
                                    uint32_t sampleRate, uint32_t audioCodec);

} // namespace Ostrel::Flumen
