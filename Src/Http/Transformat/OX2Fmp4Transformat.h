#pragma once
// Private frames into fMP4 fragments through the transformat interface, for
// the media session (forms 12 and 14) and the fMP4 WebSocket adapter. The
// caller marks the first frame of each fragment with slice mark 1; this
// object holds that frame back until the previous fragment is collected.
//
// Form 12: one fragment per slice, its last output frame marked 2.
// Form 14: every video frame closes a fragment, each output an HTTP chunk.
// One call at a time; made by the fMP4 stream component, ended by destroy().

#include "Corsa/ITransformat.h"
#include "Http/Transformat/Frame2Fmp4.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL COX2Fmp4Transformat : public Corsa::ITransformat {
public:
    static constexpr int maxMediaIndex = 7;

    COX2Fmp4Transformat(uint32_t sourceType, uint32_t destinationType);
    ~COX2Fmp4Transformat() override;

    // The SDP in param->text; 0 when the builder is set up, -1 otherwise.
    int setParameter(const Corsa::TransformatParameterEx* param) override;
    // -1 refused, 0 accepted, 1 a fragment is ready for getPacket.
    int putPacket(int track, Corsa::CMediaFrame& frame) override;
    // 0 out holds the next piece, -1 the fragment is exhausted.
    int getPacket(int track, Corsa::CMediaFrame& out) override;
    void setFrameInfo(Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    // Flush: closes the fragment under construction; true when it holds
    // frames not yet collected (track gets their media index).
    bool isCacheData(int& track) override;
    // "DECODEFROMPTS" (any value): the first fragment's decode time is its
    // first frame's time stamp, so a converter made after a seek goes on
    // with the recording's own time line; other names are refused.
    int setOption(const char* name, const void* value, int len) override;

    uint32_t sourceType() const { return m_sourceType; }
    uint32_t destinationType() const { return m_destinationType; }

private:
    int closeFragment(const Corsa::CMediaFrame& next, int track);

    uint32_t m_sourceType;
    uint32_t m_destinationType;
    uint8_t m_pending = 1;
    Corsa::CMediaFrame m_cached;
    CFrame2Fmp4 m_builder;
    int32_t m_cachedTrack = -1;
    uint8_t m_collected = 1;
    uint64_t m_lastVideoInterval = 0;
    uint32_t m_perFrame = 0;
    uint8_t m_endMarks = 0;
    uint32_t m_chunked = 0;
    bool m_decodeFromPts = false;
};

} // namespace Ostrel::Flumen
