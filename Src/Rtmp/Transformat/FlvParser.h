#pragma once

#include "Corsa/FrameStatis.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Flumen/Export.h"
#include "Rtmp/Transformat/Flv/FlvTagWriter.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Encoding types of CFLVParser::Create.
namespace FlvParserKind {
inline constexpr int video = 13;
inline constexpr int audio = 60;
} // namespace FlvParserKind

// Audio codecs the audio parser latches.
namespace FlvParserAudio {
inline constexpr uint32_t unknown = 0;
inline constexpr uint32_t aac = 54;
inline constexpr uint32_t pcma = 61;
} // namespace FlvParserAudio

// Video codec kinds the video parser latches from a sequence header.
namespace FlvParserVideo {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t h264 = 1;
inline constexpr uint32_t h265 = 7;
} // namespace FlvParserVideo

// One whole FLV tag (11-byte header and body, as the RTMP separator cuts
// it) in, at most one private frame out per call. Input: 1 a frame is
// ready, 0 consumed without output, -1 refused (state kept).
class FLUMEN_INTERNAL CFLVParser {
public:
    static constexpr uint32_t tagHeaderSize = 11;

    virtual ~CFLVParser() = default;
    virtual int Input(const uint8_t* tag, int len);
    virtual Corsa::CMediaFrame GetFrame();
    // Stamps the media frame from its private header: type, running
    // presentation time, UTC and sequence.
    int SetFrameInfo(Corsa::CMediaFrame& frame);

    static CFLVParser* Create(int encodeType);

protected:
    // Builds a frame of `payloadLen` bytes with `builder`; fill writes the
    // payload at the pointer it is given. -1 logged on failure.
    template <class Fill>
    int buildFrame(Corsa::COXFrame& builder, Corsa::CMediaFrame& out, int payloadLen, Fill fill);
    static uint32_t tagTime(const uint8_t* tag);
    static uint64_t utcNow();

    uint64_t m_pts = 0;
    uint16_t m_lastMs = 0;
};

// AAC and G.711 A-law audio tags.
class FLUMEN_INTERNAL CFLVParserAAC : public CFLVParser {
public:
    int Input(const uint8_t* tag, int len) override;
    Corsa::CMediaFrame GetFrame() override;

    uint32_t codec() const { return m_codec; }

private:
    bool m_configured = false;
    Corsa::CMediaFrame m_frame;
    Corsa::COXFrame m_builder;
    uint32_t m_sequence = 0;
    uint32_t m_codec = FlvParserAudio::unknown;
    // Audio of a codec not carried (MP3, mu-law, ...) is dropped frame by
    // frame (Input gives 0, no frame); the log says so once, not at every
    // frame, and the video goes on.
    bool m_droppedSaid = false;
    uint8_t m_asc[2] = {};
    uint8_t m_adts[7] = {};
};

// Where a sequence header's parameter sets sit inside the tag body.
struct FlvParameterSets {
    const uint8_t* sps = nullptr;
    int sps_len = 0;
    const uint8_t* pps = nullptr;
    int pps_len = 0;
    const uint8_t* vps = nullptr;
    int vps_len = 0;
};

// H.264 and H.265 video tags; SEI user data of two known kinds also yields
// an assist ('G') frame.
class FLUMEN_INTERNAL CFLVParserH26X : public CFLVParser {
public:
    static constexpr int parameterSetRoom = 256;
    static constexpr int maxParameterSet = parameterSetRoom - 4;
    static constexpr int assistRecordSize = 128;
    static constexpr uint8_t noAssist = 0xFF;

    int Input(const uint8_t* tag, int len) override;
    Corsa::CMediaFrame GetFrame() override;

    int GetSPSPPS(const uint8_t* body, int len, FlvParameterSets& out);
    int GetVPSSPSPPS(const uint8_t* body, int len, FlvParameterSets& out);
    int ParserFrame(const uint8_t* tag, int len);
    void ParserSEI(const uint8_t* sei, int len, uint8_t& assistType);
    int MakeAssistFrame(uint8_t type, uint64_t utc, uint32_t ts);

    uint32_t codecKind() const { return m_codecKind; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t frameRate() const { return m_frameRate; }

    // What analyseSps made of the stored SPS: an unreadable one leaves the
    // format as it was, a broken one fails the tag.
    enum SpsAnalysis : int { spsAnalysed = 0, spsUnreadable = -1, spsBroken = -2 };

private:
    struct NalEntry {
        const uint8_t* data;
        uint32_t size; // unit length + 4
    };
    bool storeSet(uint8_t* dst, int& dstLen, const uint8_t* nal, int n);
    int analyseSps(uint32_t& width, uint32_t& height, uint32_t& fps);

    Corsa::CMediaFrame m_frame;
    Corsa::COXFrame m_builder;
    uint8_t m_vps[parameterSetRoom] = {};
    int m_vpsLen = 0;
    uint8_t m_sps[parameterSetRoom] = {};
    int m_spsLen = 0;
    uint8_t m_ppsBuf[parameterSetRoom] = {};
    int m_ppsLen = 0;
    uint32_t m_sequence = 0;
    Corsa::CFrameStatis m_statis;
    uint32_t m_maxNum = Flv_Video_Packet::tableStep;
    FlvNalUnit* m_table = nullptr;
    Corsa::CMediaFrame m_assist;
    Corsa::COXFrame m_assistBuilder;
    uint32_t m_assistSequence = 0;
    uint32_t m_codecKind = FlvParserVideo::none;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameRate = 0;

public:
    CFLVParserH26X();
    ~CFLVParserH26X() override;
    CFLVParserH26X(const CFLVParserH26X&) = delete;
    CFLVParserH26X& operator=(const CFLVParserH26X&) = delete;
};

} // namespace Ostrel::Flumen
