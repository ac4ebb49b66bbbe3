/*
 * Supplies the two streamed live stores, the factories that create them and the bounds on their
 * sizes. Both stores leave the ring and the playlist to CTrunkedSegments and add what differs by
 * format: the form of the packets, the configured sizes and the URL marker in front of the origin
 * path. The fMP4 store also builds an initialisation segment from the SDP in initTrkInfo() and
 * keeps it under its own mutex for getInitSegment().
 */
#include "Http/Hls/TrunkedLiveSegments.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/PacketForm.h"
#include "Flumen/HlsService.h"
#include "FlumenLog.h"
#include "Http/Hls/HlsConfig.h"
#include "Http/Transformat/Fmp4Header.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// Cuts at the first occurrence of marker and keeps what follows: "/trunkedts/live/a" with
// "/trunkedts" gives "/live/a". Without the marker, out keeps the value the caller gave it.
void originAfter(const std::string& url, const char* marker, std::string& out)
{
    const std::string text(marker);
    const size_t at = url.find(text);
    if (at != std::string::npos) out = url.substr(at + text.size());
}

} // namespace

// An out-of-range value is replaced by a fixed default, not moved to the nearest bound: a sliceNum
// of 0 becomes ringSize, a minIndex of 12 becomes 0 and an initNum of 0 becomes 9.
void boundTrkSizes(int sliceNum, int minIndex, int initNum, CTrunkedSegments::TrkInfo& info)
{
    info.sliceNum = sliceNum >= 1 && sliceNum <= CTrunkedSegments::ringSize ? sliceNum : CTrunkedSegments::ringSize;
    info.minIndex = minIndex >= 0 && minIndex <= 8 ? minIndex : 0;
    info.initNum = initNum >= 1 && initNum <= 9 ? initNum : 9;
}

// The nothrow new makes a failed allocation come back as null, which the caller has to check.
Component::IUnknown* CTstrkSegmentsFactory::create(const std::string& url)
{
    return static_cast<ISegments*>(new (std::nothrow) CTstrkLiveSegments(url));
}

Component::IUnknown* CFmp4TrkSegmentsFactory::create(const std::string& url)
{
    return static_cast<ISegments*>(new (std::nothrow) CFmp4TrkLiveSegments(url));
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

void CTstrkLiveSegments::getOriginUrl(const std::string& url, std::string& out) { originAfter(url, "/trunkedts", out); }

CFmp4TrkLiveSegments::CFmp4TrkLiveSegments(const std::string& url) : CTrunkedSegments(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CFmp4TrkLiveSegments, url: %s\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CFmp4TrkLiveSegments::~CFmp4TrkLiveSegments()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CFmp4TrkLiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CFmp4TrkLiveSegments::getVersion()
{
    return Fundus::CVersion("CFmp4TrkLiveSegments", 1, 0, 0, "", __DATE__);
}

int CFmp4TrkLiveSegments::getM3u8Content(const std::string& url, std::string& out, int callerValue)
{
    return publishedPlaylist(url, out, HlsSegmentKind::streamedFmp4, callerValue, true);
}

// Returns 0 even when no initialisation segment has been built; out is then left as it was, so the
// caller has to test the frame and not the result.
int CFmp4TrkLiveSegments::getInitSegment(Corsa::CMediaFrame& out)
{
    Fundus::CGuard guard(m_initMutex);
    if (m_initSegment.valid()) out = m_initSegment;
    return 0;
}

int CFmp4TrkLiveSegments::initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param)
{
    if (!info || !param) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return -1;
    }
    // The header is built completely before any member or info is written. An SDP that cannot be
    // used therefore returns -1 with the previous initialisation segment still being served.
    CFmp4Header header;
    if (header.init(param->text) < 0) {
        FLUMEN_LOG(logWarn, "[%p], fmp4header init fail \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame init;
    if (header.getHeader(init) < 0) {
        FLUMEN_LOG(logError, "[%p], fmp4header getHeader fail \n", static_cast<void*>(this));
        return -1;
    }
    {
        // Held for the assignment alone, so sessions in getInitSegment() do not wait while the
        // header is parsed.
        Fundus::CGuard guard(m_initMutex);
        m_initSegment = init;
    }
    const HlsTrunkedConfig t = CHlsConfig::instance()->snapshot().trunked;
    info->format = Corsa::formStreamedFmp4;
    info->transformatProc = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
    boundTrkSizes(t.trkedfmp4slicenum, t.replyfmp4_minindex, t.initfmp4num, *info);
    return 0;
}

void CFmp4TrkLiveSegments::getOriginUrl(const std::string& url, std::string& out)
{
    originAfter(url, "/trunkedm4s", out);
}

void initFlumenTstrkSegmentsComponent()
{
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenTstrkSegmentsComponent \n");
    // Static because the registration is given the factory object itself, which has to outlive
    // this call.
    static CTstrkSegmentsFactory factory;
    Component::registerFactoryOnce(factory, ISegments::IFactory::iid());
}

} // namespace Ostrel::Flumen
