#pragma once
// The streamed live MPEG-TS store ("/trunkedts" URLs) and its factory.

#include "Flumen/Export.h"
#include "Http/Hls/Segments/TrunkedSegments.h"

namespace Ostrel::Flumen {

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

class FLUMEN_INTERNAL CTstrkSegmentsFactory : public ISegments::IFactory {
public:
    const char* getClassID() override { return "Local.TstrkSegments"; }
    using ISegments::IFactory::create;
    Component::IUnknown* create(const std::string& url) override;
};

} // namespace Ostrel::Flumen
