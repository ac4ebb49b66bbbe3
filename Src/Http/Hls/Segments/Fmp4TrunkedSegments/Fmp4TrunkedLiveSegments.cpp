/*
 * Supplies the fMP4 parts of the streamed live store, whose session and delivery work lies in
 * CTrunkedSegments. On an SDP, initTrkInfo builds the initialisation segment and fills in the
 * packet form, the transformat factory and the buffer sizes. Sessions then fetch that segment
 * through getInitSegment, under the same m_initMutex that guards its replacement.
 */
#include "Http/Hls/Segments/Fmp4TrunkedSegments/Fmp4TrunkedLiveSegments.h"

#include "Corsa/PacketForm.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Transformat/Fmp4Header.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

Component::IUnknown* CFmp4TrkSegmentsFactory::create(const std::string& url)
{
    // No check is made of the URL here; null comes back only when memory runs out.
    return static_cast<ISegments*>(new (std::nothrow) CFmp4TrkLiveSegments(url));
}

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

int CFmp4TrkLiveSegments::getInitSegment(Corsa::CMediaFrame& out)
{
    Fundus::CGuard guard(m_initMutex);
    // Before the first good SDP out is left as the caller passed it, and the result is still 0;
    // the caller has to look at the frame, not at the return value.
    if (m_initSegment.valid()) out = m_initSegment;
    return 0;
}

int CFmp4TrkLiveSegments::initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param)
{
    if (!info || !param) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return -1;
    }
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
        // The lock covers just the swap, not the header building. As info is filled in later, a
        // header failure leaves both it and the old segment untouched.
        Fundus::CGuard guard(m_initMutex);
        m_initSegment = init;
    }
    // One snapshot supplies all three sizes, so they belong to the same configuration even if it
    // is reloaded meanwhile.
    const HlsTrunkedConfig t = CHlsConfig::instance()->snapshot().trunked;
    info->format = Corsa::formStreamedFmp4;
    info->transformatProc = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
    boundTrkSizes(t.trkedfmp4slicenum, t.replyfmp4_minindex, t.initfmp4num, *info);
    return 0;
}

void CFmp4TrkLiveSegments::getOriginUrl(const std::string& url, std::string& out)
{
    streamedOriginAfter(url, "/trunkedm4s", out);
}

} // namespace Ostrel::Flumen
