#pragma once
// The fMP4 playback store: a recording of a "/m4s/vod/" URL as a VOD
// playlist of fMP4 segments (one fragment per slice) with its
// initialisation segment; made on demand like the TS playback store, whose
// queue, seek and flow control it shares.

#include "Http/Hls/Segments/TsSegments/TsVodSegments.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CFmp4VodSegments : public CTsVodSegments {
public:
    explicit CFmp4VodSegments(const std::string& url) : CTsVodSegments(url) {}
    ~CFmp4VodSegments() override;

    Fundus::CVersion getVersion() override;
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override;
    int getInitSegment(Corsa::CMediaFrame& out) override;

protected:
    int packetForm() const override;
    int playlistKind() const override;
    bool streamUrl(std::string& url) override;
    bool encrypts() const override { return false; }
    bool onStreamSdp(const Corsa::TransformatParameterEx& param) override;
    void cutPiece(int packetType, Corsa::CMediaFrame& piece, std::shared_ptr<VodSegment> current) override;

private:
    Fundus::CMutex m_initMutex;
    Corsa::CMediaFrame m_initSegment;
};

} // namespace Ostrel::Flumen
