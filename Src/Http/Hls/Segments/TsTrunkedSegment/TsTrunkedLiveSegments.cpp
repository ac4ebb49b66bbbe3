#include "Http/Hls/Segments/TsTrunkedSegment/TsTrunkedLiveSegments.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/PacketForm.h"
#include "Flumen/HlsService.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

Component::IUnknown* CTstrkSegmentsFactory::create(const std::string& url)
{
    return static_cast<ISegments*>(new (std::nothrow) CTstrkLiveSegments(url));
}

CTstrkLiveSegments::CTstrkLiveSegments(const std::string& url) : CTrunkedSegments(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CTstrkLiveSegments, url: %s\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CTstrkLiveSegments::~CTstrkLiveSegments()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CTstrkLiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CTstrkLiveSegments::getVersion()
{
    return Fundus::CVersion("CTstrkLiveSegments", 1, 0, 0, "", __DATE__);
}

int CTstrkLiveSegments::getM3u8Content(const std::string& url, std::string& out, int callerValue)
{
    return publishedPlaylist(url, out, HlsSegmentKind::streamedTs, callerValue, true);
}

int CTstrkLiveSegments::initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param)
{
    if (!info || !param) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return -1;
    }
    const HlsTrunkedConfig t = CHlsConfig::instance()->snapshot().trunked;
    info->format = Corsa::formStreamedTs;
    boundTrkSizes(t.trkedtslicenum, t.replym3u8_minindex, t.inittsnum, *info);
    return 0;
}

void CTstrkLiveSegments::getOriginUrl(const std::string& url, std::string& out)
{
    streamedOriginAfter(url, "/trunkedts", out);
}

void initFlumenTstrkSegmentsComponent()
{
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenTstrkSegmentsComponent \n");
    static CTstrkSegmentsFactory factory;
    Component::registerFactoryOnce(factory, ISegments::IFactory::iid());
}

} // namespace Ostrel::Flumen
