#pragma once
// The TS live store: the live stream of one "/live/" URL packed into
// MPEG-TS by its media session, cut at the key frames the live source marked
// as segment starts, the newest segments in one ring and the ones it pushed
// out in a second ring of the same size, optionally AES-128 encrypted.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/HlsEncrypt.h"
#include "Http/Hls/Segments.h"
#include "Http/Hls/TsSegment.h"

#include <memory>
#include <vector>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CTsLiveSegments : public CSegments {
public:
    explicit CTsLiveSegments(const std::string& url);
    ~CTsLiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int init(int segNo) override;
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override;
    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override;
    int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both) override;
    int detachDataProc(int, const SegmentDataProc&) override { return 0; }
    int getInitSegment(Corsa::CMediaFrame&) override { return 0; }
    void dump(bool toConsole) override;
    void stop() override;
    int startPlay() override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    // The media session's TS chunks (the frame procedure).
    void onTsStream(int packetType, Corsa::CMediaFrame& chunk);
    // Closes the current segment; last ends the playlist.
    void store(bool last, uint64_t nextPts);

    int ringSize() const { return m_ringsize; }
    unsigned int storedCount();

private:
    struct RingSlot {
        int seg_no = -1;
        std::shared_ptr<TsSegment> segment; // null: empty, or a segment that may not be served
    };

    int m_ringsize = 3;
    std::vector<RingSlot> m_discard;
    std::vector<RingSlot> m_buffered;
    Fundus::CMutex m_mutex;
    std::shared_ptr<TsSegment> m_current;
    unsigned int m_live_buffer_pos = 0;
    unsigned int m_discard_buffer_pos = 0;
    int m_initCountCfg = 3;
    int m_strategy = 0;
    int m_extraDelay = 1;
    Corsa::CMediaFrame m_keyFrame;
    std::unique_ptr<CHlsEncrypt> m_tsencrypt;
    // A segment was withheld (its encryption failed): the next one listed
    // starts a discontinuity.
    bool m_gapBefore = false;
};

class FLUMEN_INTERNAL CTsSegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.TsSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

} // namespace Ostrel::Flumen
