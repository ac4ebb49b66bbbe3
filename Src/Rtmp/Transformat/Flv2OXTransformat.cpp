/*
 * Routes each received FLV tag to a video or an audio parser by its media index and hands back the
 * private frame built from it. setParameter makes both parsers, putPacket feeds a tag to one of
 * them, and getPacket fetches the result. The parsers are the only state kept here, and each holds
 * its frame until it is fetched.
 */
#include "Rtmp/Transformat/Flv2OXTransformat.h"

#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"

#include <new>

namespace Ostrel::Flumen {

CFlv2OXTransformat::CFlv2OXTransformat(int sourceType, int destinationType)
{
    FLUMEN_LOG(logInfo, "[%p], CFlv2PVTransformat create! src_type:%d >> dst_type:%d\n", static_cast<void*>(this),
               sourceType, destinationType);
}

CFlv2OXTransformat::~CFlv2OXTransformat()
{
    FLUMEN_LOG(logInfo, "[%p], CFlv2OXTransformat destroy! \n", static_cast<void*>(this));
}

int CFlv2OXTransformat::setParameter(const Corsa::TransformatParameterEx*)
{
    // A parser that exists is kept, so a repeated call does not lose the sequence header it has
    // taken in.
    if (!m_videoParser)
        m_videoParser.reset(new (std::nothrow) CFLVParserH26X());
    if (!m_audioParser)
        m_audioParser.reset(new (std::nothrow) CFLVParserAAC());
    if (m_videoParser && m_audioParser)
        return 0;
    FLUMEN_LOG(logError, "[%p], create parser failed, m_videoParser: %p, m_audioParser: %p\n",
               static_cast<void*>(this), static_cast<void*>(m_videoParser.get()),
               static_cast<void*>(m_audioParser.get()));
    return -1;
}

int CFlv2OXTransformat::putPacket(int track, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], Mediaframe is invalid, igored\\n", static_cast<void*>(this));
        return -1;
    }
    if (track < 0 || track > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], media index [%d] out of range\n", static_cast<void*>(this), track);
        return -1;
    }
    CFLVParser* parser = nullptr;
    if (track == SdpTrack::video)
        parser = m_videoParser.get();
    else if (track == SdpTrack::audio1 || track == SdpTrack::backChannel)
        parser = m_audioParser.get();
    // Stays -1 for an index in range that has no parser, such as 3, and when setParameter has not
    // run.
    int ret = -1;
    if (parser)
        ret = parser->Input(frame.getBuffer(), static_cast<int>(frame.size()));
    if (ret >= 0)
        return ret;
    FLUMEN_LOG(logError, "[%p], mediaIndex:%d, MediaFrame Input fail, ret:%d\n", static_cast<void*>(this), track,
               ret);
    return -1;
}

int CFlv2OXTransformat::getPacket(int track, Corsa::CMediaFrame& out)
{
    if (track < 0 || track > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], media index [%d] out of range\n", static_cast<void*>(this), track);
        return -1;
    }
    if (track == SdpTrack::video && m_videoParser)
        out = m_videoParser->GetFrame();
    else if ((track == SdpTrack::audio1 || track == SdpTrack::backChannel) && m_audioParser)
        out = m_audioParser->GetFrame();
    // -1 is also the answer when the last tag gave no frame, as a sequence header does.
    return out.valid() ? 0 : -1;
}

} // namespace Ostrel::Flumen
