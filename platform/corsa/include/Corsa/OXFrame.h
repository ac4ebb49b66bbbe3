#pragma once

#include <cstddef>
#include <cstdint>

namespace Corsa {

// The private frame: the host's own media frame format.
//
//   +--------------------+-----------------+-----------------+--------------+
//   | header (24 bytes)  | extension       | payload         | trailer (8)  |
//   |                    | (byte 22 bytes) |                 | "VAXO" + len |
//   +--------------------+-----------------+-----------------+--------------+
//
// Header, all multi-byte fields little-endian:
//    0  4  magic "OXAV" (further magics may be accepted, see SetFrameHeadFlag)
//    4  1  frame type: 0xFB/0xFD key video, 0xFC P, 0xFE B, 0xF0 audio,
//          0xF1 assist/metadata; other values carry other data (115 = SDP text)
//    5  1  sub-type (video 1/2: second key-information flag; 0xF1: assist kind,
//          13 = ONVIF metadata)
//    6  2  zero
//    8  4  sequence number
//   12  4  total length, header to trailer inclusive
//   16  4  wall-clock date-time, packed (see packDateTime)
//   20  2  millisecond counter (wraps at 65536)
//   22  1  extension length in bytes
//   23  1  checksum = (sum of bytes 0..22) & 0xFF
//
// The extension is a run of tagged records whose length follows from the tag
// (see extRecordLength). The trailer is always written and never validated:
// callers compare the total length field with the bytes they hold themselves.
namespace OXLayout {

constexpr size_t headerSize = 24;
constexpr size_t trailerSize = 8;
constexpr size_t maxExtSize = 255;

constexpr size_t offMagic = 0;
constexpr size_t offType = 4;
constexpr size_t offSubType = 5;
constexpr size_t offReserved = 6;
constexpr size_t offSequence = 8;
constexpr size_t offTotalLength = 12;
constexpr size_t offDateTime = 16;
constexpr size_t offMsCounter = 20;
constexpr size_t offExtLength = 22;
constexpr size_t offChecksum = 23;

// Trailer: magic then the total length again (u32 LE).
constexpr size_t offTrailerLength = 4;

inline constexpr char magic[4] = {'O', 'X', 'A', 'V'};
inline constexpr char trailerMagic[4] = {'V', 'A', 'X', 'O'};

// Frame type byte.
constexpr uint8_t typeKeyVideoAlt = 0xFB;
constexpr uint8_t typePVideo = 0xFC;
constexpr uint8_t typeKeyVideo = 0xFD;
constexpr uint8_t typeBVideo = 0xFE;
constexpr uint8_t typeAudio = 0xF0;
constexpr uint8_t typeAssist = 0xF1;
constexpr uint8_t typeSdp = 115;

// Sub-types of video frames that carry the second key-information flag.
constexpr uint8_t subTypeKeyInfo = 1;
constexpr uint8_t subTypeKeyInfoAlt = 2;

// Sub-types of 0xF1 frames; each is read as the FrameType named beside it.
constexpr uint8_t assistSubM = 0;   // FrameType::assistM
constexpr uint8_t assistSubX = 5;   // FrameType::assistX
constexpr uint8_t assistSubW = 6;   // FrameType::assistW
constexpr uint8_t assistSubD = 9;   // FrameType::assistD
constexpr uint8_t assistGps = 10;   // FrameType::assistG
constexpr uint8_t assistOnvifMetadata = 13;
constexpr uint8_t assistSubL = 28;  // FrameType::assistL

// Extension record tags the library writes or reads by name.
constexpr uint8_t extPictureSize8 = 0x80;   // 4: b2 width/8, b3 height/8
constexpr uint8_t extVideoFormat = 0x81;    // 4: b1 GOP, b2 encode type, b3 fps
constexpr uint8_t extPictureSize = 0x82;    // 8: b4-5 width, b6-7 height
constexpr uint8_t extAudioFormat = 0x83;    // 4: b1 channels, b2 encode type, b3 rate code
constexpr uint8_t extAudioFormatLong = 0x8C;// b1 length: b2 channels, b3 encode, b4 rate code
constexpr uint8_t extFisheyeMount = 0x91;  // 8: b3 mount mode
constexpr uint8_t extSvc = 0x94;
constexpr uint8_t extEncrypt = 0x95;
constexpr uint8_t extAudioTrack = 0x96;
constexpr uint8_t extFisheyeLens = 0x9A;   // 8: b1 direction, b2-3 x, b4-5 y, b6-7 radius

// Byte 1 of the 0x95 record for a payload under the custom cipher.
constexpr uint8_t encryptCustomCipher = 9;

constexpr size_t videoFormatSize = 4;
constexpr size_t pictureSizeSize = 8;
constexpr size_t audioFormatSize = 4;

inline bool isVideoType(uint8_t type)
{
    return type == typeKeyVideoAlt || type == typePVideo || type == typeKeyVideo || type == typeBVideo;
}

} // namespace OXLayout

// Private video encode types (header record 0x81). Types 3, 4 and 8 are
// older spellings that readers fold into MPEG-4 and H.264.
namespace OXVideoEncode {
constexpr int mpeg4 = 1;
constexpr int h264 = 2;
constexpr int mpeg4Alt = 3;
constexpr int h264Alt4 = 4;
constexpr int jpeg = 5;
constexpr int h264Alt = 8;
constexpr int mpeg2 = 9;
constexpr int svac = 11;
constexpr int h265 = 12;
constexpr int h26l = 14;
constexpr int svac2 = 15;
constexpr int avs3 = 16;
constexpr int svac3 = 17;
} // namespace OXVideoEncode

// Private audio encode types (header records 0x83 / 0x8C).
namespace OXAudioEncode {
constexpr int g711 = 7;
constexpr int g729 = 8;
constexpr int adpcm = 9;
constexpr int g711u = 10;
constexpr int g721 = 11;
constexpr int pcm8Vwis = 12;
constexpr int msAdpcm = 13;
constexpr int g711a = 14;
constexpr int pcm16 = 16;
constexpr int g723 = 25;
constexpr int aac = 26;
constexpr int g726_40 = 27;
constexpr int g726_32 = 28;
constexpr int g726_24 = 29;
constexpr int g726_16 = 30;
constexpr int mp2l2 = 31;
constexpr int g7221 = 34;
constexpr int g722 = 35;
constexpr int opus = 38;
} // namespace OXAudioEncode

// Calendar fields of the packed date-time word.
struct OXDateTime {
    int year = 2000; // 2000..2063
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// bits 31-26 year - 2000, 25-22 month, 21-17 day, 16-12 hour, 11-6 minute, 5-0 second.
uint32_t packDateTime(const OXDateTime& t);
OXDateTime unpackDateTime(uint32_t packed);
// Seconds since 1970 of the packed fields, read zone-free (as UTC).
uint64_t dateTimeToSeconds(uint32_t packed);

// The header fields as read from a buffer.
struct OXFrameHeader {
    uint8_t type = 0;
    uint8_t subType = 0;
    uint32_t sequence = 0;
    uint32_t totalLength = 0;
    uint32_t dateTime = 0;
    uint16_t msCounter = 0;
    uint8_t extLength = 0;
    uint8_t checksum = 0;

    // 24 + extension length.
    size_t headerLength() const { return OXLayout::headerSize + extLength; }
};

// What get_frame_video_info reads from a key frame's extension.
struct PVVideoInfo {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t gop = 0;        // I-frame interval
    uint8_t frameRate = 0;  // integer frames per second
    uint8_t encodeType = 0; // private video encode type
    uint8_t reserved[9] = {};
};
static_assert(sizeof(PVVideoInfo) == 16);

// Length of the extension record starting at `rec` with `avail` bytes left in
// the extension area; -1 for an unknown tag or a record that does not fit.
int extRecordLength(const uint8_t* rec, size_t avail);

// Offset of the first record with `tag` inside the extension area, -1 when
// there is none or a record before it is malformed.
int FindExtFlagLocate(const uint8_t* ext, int len, uint8_t tag);

// Sample-rate code of the 0x83 record -> Hz; 0 for a code without a rate.
int freqcode2freq(int code);
// Hz -> the rate code writers put into 0x83 (the inverse of freqcode2freq
// where it is one; other rates give 2).
int freq2freqcode(int rate);
// (getAAcSampleType, the AAC sampling-frequency index, is in Corsa/Codec/Aac.h.)

// Builds and checks private frames. A builder keeps the field values of the
// next frame; the static operations work on any buffer.
//
// Building: set the fields, SetLength(payloadLen, hdrLen) gives the header
// length and the total; allocate `total` bytes, copy the payload at offset
// hdrLen, then Make(buf, total) writes header, extension and trailer in place.
//
// Thread safety: a builder belongs to one thread; the static operations may be
// called from any thread (the magic registry is internally synchronised).
class COXFrame {
public:
    COXFrame() = default;

    // 0 when buf holds a private header: len >= 24, an accepted magic and a
    // correct checksum; with `full` also 24 + extension length <= len. -1
    // otherwise. The total length field and the trailer are not looked at.
    static int CheckFrameHeadFlag(const uint8_t* buf, uint32_t len, bool full);

    // Accept another 4-character magic besides "OXAV" (process-wide). 0 on
    // success (also when already accepted), -1 for a text that is not 4
    // characters long or when the table is full.
    static int SetFrameHeadFlag(const char* text, int len);
    static int ExtendStreamHead(const char* text, int len);

    // Reads the header fields of buf (len >= 24); 0 / -1. No magic check.
    static int ReadHeader(const uint8_t* buf, size_t len, OXFrameHeader& out);

    static int FindExtFlagLocate(const uint8_t* ext, int len, uint8_t tag)
    {
        return Corsa::FindExtFlagLocate(ext, len, tag);
    }

    // Private encode type from the 0x81 / 0x83 / 0x8C record; -1 when the
    // header is not valid or carries none.
    static int GetFrameEnc(const uint8_t* buf, uint32_t len);
    // GetFrameEnc of a header that CheckFrameHeadFlag(buf, len, true) has
    // accepted already: a frame's reader checks it once.
    static int GetCheckedFrameEnc(const uint8_t* buf);

    // Picture size, GOP, frame rate and encode type of a video frame. 0 when
    // at least one description record was read; on failure info is all zero.
    static int get_frame_video_info(const uint8_t* buf, uint32_t len, PVVideoInfo& info);

    // The media frame type that header bytes 4 and 5 stand for: 0xF0 'A';
    // 0xFC 'P' (sub-type 1 -> 2, 2 -> 4); 0xFD 'I' (sub-type 1 -> 1); 0xFE
    // 'B'; 0xFB 'I'; 0xF1 by sub-type 0 'M', 5 'X', 6 'W', 9 'D', 10 'G',
    // 28 'L'. Anything else answers `unchanged`.
    static int MediaFrameType(uint8_t type, uint8_t subType, int unchanged);

    // Media frame type letter ('I', 'P', 'B', 'A', 'M', 'X', 'W', 'D', 'G',
    // 'L', the video numbers 1, 2, 4) or a raw header type byte (0xF0..0xFE,
    // 115 ...): sets header bytes 4 and 5.
    void SetFrameType(int type);
    // Header byte 5 directly (e.g. 13 for ONVIF metadata after SetFrameType('M')).
    void SetFrameSubType(uint8_t subType) { m_subType = subType; }
    // Private encode type (2/8 H.264, 12 H.265, 14 G.711A, 26 AAC ...).
    void SetOXType(int encodeType) { m_encodeType = static_cast<uint8_t>(encodeType); }
    // Low 16 bits go to the millisecond counter.
    void SetFramePts(uint64_t ms) { m_msCounter = static_cast<uint16_t>(ms & 0xFFFF); }
    // UTC seconds, packed zone-free.
    void SetFrameUtc(uint64_t seconds);
    void SetFrameSeq(uint32_t seq) { m_sequence = seq; }
    void SetFrameRate(int fps) { m_frameRate = static_cast<uint8_t>(fps < 0 ? 0 : (fps > 255 ? 255 : fps)); }
    void SetFrameGop(int gop) { m_gop = static_cast<uint8_t>(gop < 0 ? 0 : (gop > 255 ? 255 : gop)); }
    void SetFrameRes(int width, int height);
    // channelValue 0 is written as 1 (mono); rateCode as freqcode2freq reads it.
    void SetAudioParams(int channelValue, int rateCode);

    // Header length of the current fields, 24 + extension.
    int GetHeaderLength() const;
    // Total for a payload of payloadLen bytes (header + payload + trailer);
    // hdrLen receives the header length. -1 for a negative or too large payload.
    int SetLength(int payloadLen, int& hdrLen);
    // Writes header, extension and trailer into buf (total bytes, payload
    // already in place). Returns the header length written, -1 when buf is
    // null or total cannot hold header and trailer.
    int Make(uint8_t* buf, int total) const;

    uint8_t GetType() const { return m_type; }
    uint8_t GetSubType() const { return m_subType; }

private:
    size_t extensionLength() const;
    void writeExtension(uint8_t* ext) const;

    uint8_t m_type = OXLayout::typeKeyVideo;
    uint8_t m_subType = 0;
    uint8_t m_encodeType = 0;
    uint8_t m_frameRate = 0;
    uint8_t m_gop = 0;
    uint8_t m_audioChannels = 1;
    uint8_t m_rateCode = 0;
    uint16_t m_msCounter = 0;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint32_t m_sequence = 0;
    uint32_t m_dateTime = 0;
};

} // namespace Corsa
