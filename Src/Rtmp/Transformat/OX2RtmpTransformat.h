#pragma once

#include "Corsa/ITransformat.h"
#include "Flumen/Export.h"
#include "Rtmp/Transformat/Frame2Rtmp.h"

#include <cstdint>
#include <memory>

namespace Ostrel::Flumen {

// Codec classes of the checked frames; the "none yet" values latch nothing.
namespace RtmpCodecClass {
inline constexpr uint32_t videoNone = 7;
inline constexpr uint32_t audioNone = 5;
} // namespace RtmpCodecClass

// Private frames to ready-to-send RTMP chunks: checks each frame, decides
// where a stream starts (its sequence header goes first) and hands the
// payload to the packer, whose output leaves in groups: the sequence-header
// message (data type 2), then the media message (data type 3). One media
// session, one thread.
class FLUMEN_INTERNAL COX2RtmpTransformat : public Corsa::ITransformat {
public:
    COX2RtmpTransformat(int sourceType, int destinationType);
    ~COX2RtmpTransformat() override;

    int setParameter(const Corsa::TransformatParameterEx* param) override;
    int putPacket(int track, Corsa::CMediaFrame& frame) override;
    int getPacket(int track, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }
    int setOption(const char* name, const void* value, int len) override;
    // A message whose room was at least this much (and an eighth) larger
    // than it leaves in a buffer of its own size.
    static constexpr uint32_t minTrimmedSlack = 1024;

private:
    bool checkEncode(int type, int encoding, uint32_t& codec);

    Corsa::CMediaFrame m_cached;
    std::unique_ptr<CFrame2Rtmp> m_rtmp;
    bool m_absoluteTs = false;
    bool m_videoStartPending = false;
    uint32_t m_videoCodec = RtmpCodecClass::videoNone;
    bool m_videoCodecChanged = false;
    bool m_audioStartPending = false;
    uint32_t m_audioCodec = RtmpCodecClass::audioNone;
    uint32_t m_sampleRate = 0;
    int m_refused = 0;
};

} // namespace Ostrel::Flumen
