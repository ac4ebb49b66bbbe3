#pragma once
// The fMP4 live store: the live stream of one "/m4s/live/" URL packed into
// fMP4 fragments by its media session (one fragment per segment), the
// initialisation segment built from each SDP, the newest segments in one
// ring and the ones it pushed out in a second ring of the same size.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Segments.h"
#include "Http/Hls/TsSegment.h"

#include <deque>
#include <memory>
#include <vector>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CFmp4LiveSegments : public CSegments {
public:
    struct Fmp4Segment {
        std::deque<TsPacket> packets;
        int fmp4Len = 0;
        int duration = 0; // milliseconds
        bool discontinuity = false;
    };

    explicit CFmp4LiveSegments(const std::string& url);
    ~CFmp4LiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int init(int segNo) override;
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override;
    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override;
    int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both) override;
    int detachDataProc(int, const SegmentDataProc&) override { return 0; }
    int getInitSegment(Corsa::CMediaFrame& out) override;
    void dump(bool toConsole) override;
    void stop() override;
    int startPlay() override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    // The media session's fMP4 pieces (the frame procedure).
    void onFmp4Stream(int packetType, Corsa::CMediaFrame& chunk);
    // Closes the current segment; last ends the playlist.
    void store(bool last);

    int ringSize() const { return m_ringsize; }
    unsigned int storedCount();

private:
    struct RingSlot {
        int seg_no = -1;
        std::shared_ptr<Fmp4Segment> segment;
    };

    int m_ringsize = 3;
    std::vector<RingSlot> m_discard;
    std::vector<RingSlot> m_buffered;
    Fundus::CMutex m_mutex;
    std::shared_ptr<Fmp4Segment> m_current;
    unsigned int m_live_buffer_pos = 0;
    unsigned int m_discard_buffer_pos = 0;
    int m_initCountCfg = 3;
    int m_strategy = 0;
    Corsa::CMediaFrame m_initSegment; // under m_mutex: sessions read it while an SDP rebuilds it
    int m_extraDelay = 1;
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
