#pragma once
// The streamed live fMP4 store with an initialisation segment
// ("/trunkedm4s" URLs) and its factory.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Segments/TrunkedSegments.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CFmp4TrkLiveSegments : public CTrunkedSegments {
public:
    explicit CFmp4TrkLiveSegments(const std::string& url);
    ~CFmp4TrkLiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override;
    int getInitSegment(Corsa::CMediaFrame& out) override;

    int initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param) override;
    void getOriginUrl(const std::string& url, std::string& out) override;

private:
    Fundus::CMutex m_initMutex; // sessions read it while an SDP rebuilds it
    Corsa::CMediaFrame m_initSegment;
};

class FLUMEN_INTERNAL CFmp4TrkSegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.Fmp4trkSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

} // namespace Ostrel::Flumen
