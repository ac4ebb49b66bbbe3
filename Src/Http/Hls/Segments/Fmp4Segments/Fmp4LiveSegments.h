#pragma once
// The fMP4 live store: the live stream of one "/m4s/live/" URL packed into
// fMP4 fragments by its media session (one fragment per segment), the
// initialisation segment built from each SDP, the newest segments in one
// ring and the ones it pushed out in a second ring of the same size.

#include "Flumen/Export.h"
#include "Http/Hls/Segments/LiveRingSegments.h"
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include <deque>

namespace Ostrel::Flumen {

struct Fmp4Segment {
    std::deque<TsPacket> packets;
    int fmp4Len = 0;
    int duration = 0; // milliseconds
    bool discontinuity = false;
    std::shared_ptr<const Memory::CMemoryFile> file; // as TsSegment's
};

class FLUMEN_INTERNAL CFmp4LiveSegments : public TLiveRingSegments<Fmp4Segment, &Fmp4Segment::fmp4Len> {
public:
    explicit CFmp4LiveSegments(const std::string& url);
    ~CFmp4LiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int init(int segNo) override;
    int getInitSegment(Corsa::CMediaFrame& out) override;
    int startPlay() override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    // The media session's fMP4 pieces (the frame procedure).
    void onFmp4Stream(int packetType, Corsa::CMediaFrame& chunk);
    // Closes the current segment; last ends the playlist.
    void store(bool last);

private:
    Corsa::CMediaFrame m_initSegment; // under m_mutex: sessions read it while an SDP rebuilds it
    bool m_firstFrame = false;
};

// Makes the fMP4 live store for "/live/" URLs and the fMP4 playback store
// for "/vod/" URLs.
class FLUMEN_INTERNAL CFmp4SegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.Fmp4Segments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

} // namespace Ostrel::Flumen
