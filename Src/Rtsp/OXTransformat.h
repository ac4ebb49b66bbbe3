#pragma once

#include "Flumen/Export.h"

#include "Corsa/ITransformat.h"
#include "Stream/MediaFrame.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Private frames to the private stream ('$' headers of 6 or 16 bytes, form
// 0 -> 1 / 21) or, in every other direction, private frames passed through
// and stamped with type, sequence, pts and UTC from their own header. Holds
// at most one converted frame; calls on one object must not overlap.
class FLUMEN_INTERNAL COXTransformat : public Corsa::ITransformat {
public:
    static constexpr int trackCount = 8;

    COXTransformat(int sourceType, int destinationType);
    ~COXTransformat() override;

    // Reads the auxiliary tracks (assist and metadata media) from the SDP.
    int setParameter(const Corsa::TransformatParameterEx* param) override;
    int putPacket(int track, Corsa::CMediaFrame& frame) override;
    int getPacket(int track, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }
    // "extHeader" (int32, length 4) and "SupportRawTrans" (first byte).
    int setOption(const char* name, const void* value, int len) override;

    int getSourceType() const { return m_sourceType; }
    int getDestinationType() const { return m_destinationType; }

private:
    bool toPrivateStream() const;
    int oxFrame2oxStream(int track, Corsa::CMediaFrame& frame);
    int oxStream2oxFrame(int track, Corsa::CMediaFrame& frame);
    int stamp(int track, Corsa::CMediaFrame& out);

    int m_sourceType;
    int m_destinationType;
    Stream::CMediaFrame m_pendingHeader;
    Corsa::CMediaFrame m_pendingFrame;
    // One clock per track and kind (0 video and the rest, 1 audio): a mixed
    // stream carries every media on one track, and the millisecond counters
    // of its media do not run together.
    static constexpr int clockKinds = 2;
    uint64_t m_pts[trackCount][clockKinds];
    uint16_t m_lastStamp[trackCount][clockKinds];
    int m_firstAuxTrack = 3;
    int m_secondAuxTrack = 4;
    bool m_extHeader = true;
    uint8_t m_rawTrans = 0;
};

// A private frame cut down to its payload (no header, extension or
// trailer; form 0 -> 8).
class FLUMEN_INTERNAL COX2RawTransformat : public Corsa::ITransformat {
public:
    COX2RawTransformat(int sourceType, int destinationType);
    ~COX2RawTransformat() override;

    int setParameter(const Corsa::TransformatParameterEx* param) override { return 0; }
    int putPacket(int track, Corsa::CMediaFrame& frame) override;
    int getPacket(int track, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }

    int getSourceType() const { return m_sourceType; }
    int getDestinationType() const { return m_destinationType; }

private:
    int m_sourceType;
    int m_destinationType;
    Corsa::CMediaFrame m_pendingFrame;
};

} // namespace Ostrel::Flumen
