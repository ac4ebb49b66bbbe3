#pragma once
// The TS live store: the live stream of one "/live/" URL packed into
// MPEG-TS by its media session, cut at the key frames the live source marked
// as segment starts, the newest segments in one ring and the ones it pushed
// out in a second ring of the same size, optionally AES-128 encrypted.

#include "Flumen/Export.h"
#include "Http/Hls/Segments/HlsEncrypt.h"
#include "Http/Hls/Segments/LiveRingSegments.h"
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include <memory>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CTsLiveSegments : public TLiveRingSegments<TsSegment, &TsSegment::tsLen> {
public:
    explicit CTsLiveSegments(const std::string& url);
    ~CTsLiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int init(int segNo) override;
    int getInitSegment(Corsa::CMediaFrame&) override { return 0; }
    int startPlay() override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    // The media session's TS chunks (the frame procedure).
    void onTsStream(int packetType, Corsa::CMediaFrame& chunk);
    // Closes the current segment; last ends the playlist.
    void store(bool last, uint64_t nextPts);

private:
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
