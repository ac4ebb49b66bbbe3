#pragma once
// The two streamed live stores: MPEG-TS ("/trunkedts" URLs) and fMP4 with
// an initialisation segment ("/trunkedm4s" URLs), and their factories.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/TrunkedSegments.h"

namespace Ostrel::Flumen {

// Ring and playlist sizes of a streamed store, brought into their bounds.
FLUMEN_INTERNAL void boundTrkSizes(int sliceNum, int minIndex, int initNum, CTrunkedSegments::TrkInfo& info);

class FLUMEN_INTERNAL CTstrkLiveSegments : public CTrunkedSegments {
public:
    explicit CTstrkLiveSegments(const std::string& url);
    ~CTstrkLiveSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override;
    int getInitSegment(Corsa::CMediaFrame&) override { return 0; }

    int initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param) override;
    void getOriginUrl(const std::string& url, std::string& out) override;
};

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

class FLUMEN_INTERNAL CTstrkSegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.TstrkSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

class FLUMEN_INTERNAL CFmp4TrkSegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.Fmp4trkSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

} // namespace Ostrel::Flumen
