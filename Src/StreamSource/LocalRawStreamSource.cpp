#include "StreamSource/LocalRawStreamSource.h"

#include "Corsa/Events.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cinttypes>

namespace Ostrel::Flumen {

CLocalRawStreamSource::CLocalRawStreamSource(const char* content) : CLocalVodStreamSource(content)
{
    FLUMEN_LOG(logInfo, "[%p], create local raw streamsource\n", static_cast<void*>(this));
}

CLocalRawStreamSource::~CLocalRawStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy local raw streamsource\n", static_cast<void*>(this));
}

Stream::IStreamSource::FrameProc CLocalRawStreamSource::hostFrameProc()
{
    return Stream::IStreamSource::FrameProc(&CLocalRawStreamSource::handle_frame, this);
}

int CLocalRawStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    if (get_data_source() < 0) {
        FLUMEN_LOG(logError, "[%p], get data source failed!\n", static_cast<void*>(this));
        return -1;
    }
    // A recording whose times cannot be read still plays as bytes.
    if (get_file_range() < 0) {
        FLUMEN_LOG(logWarn, "[%p], get file range failed!\n", static_cast<void*>(this));
        addErrInfo("get file range failed");
    }
    build_raw_sdp();
    FLUMEN_LOG(logInfo, "[%p], CLocalRawStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

void CLocalRawStreamSource::build_raw_sdp()
{
    CStreamSource::init_sdp();
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (!parser) {
        FLUMEN_LOG(logError, "[%p], sdpparser invalid\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        reportEvent(Corsa::streamEventInitSdpFailed, std::string());
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp success\n", static_cast<void*>(this));
    m_initFlag = sdpReady;
    const int media = parser->addMedia("video", 0, 1, "RTP/AVP", "99", 0);
    parser->addAttributeToMedia(media, "rtpmap", "99 RAW/90000");
    parser->addAttributeToMedia(media, "recvonly", "");
    m_videoMediaIndex = 0;
    reportSdp(Corsa::streamEventInitSdpSuccess);
    reportSdp(Corsa::streamEventSourceReady);
}

int CLocalRawStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (!readyToStart())
        return -1;
    m_frameProc = frameProc;
    if (!m_streamSource->start(hostFrameProc())) {
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CLocalRawStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

int CLocalRawStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CLocalRawStreamSource::stop\n", static_cast<void*>(this));
    if (m_streamSource)
        m_streamSource->stop(hostFrameProc());
    FLUMEN_LOG(logInfo, "[%p], CLocalRawStreamSource::stop success \n", static_cast<void*>(this));
    return 0;
}

int CLocalRawStreamSource::limit(const int64_t&, const int64_t&) { return 0; }

void CLocalRawStreamSource::handle_frame(const Stream::CMediaFrame& packet)
{
    if (m_initFlag == sdpFailed || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], param invalid\n", static_cast<void*>(this));
        return;
    }
    if (!packet.valid() || packet.size() == 0) {
        answer_empty_packet("Raw", false);
        return;
    }
    Corsa::CMediaFrame frame(packet);
    frame.setType('I');
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d \n",
                   static_cast<void*>(this), frame.getType(), static_cast<unsigned>(frame.size()), frame.getPts(),
                   frame.getSequence());
    Corsa::SourceFrameProc proc = m_frameProc;
    if (!proc.empty())
        proc(m_videoMediaIndex, frame);
    int type = m_packetType;
    if (!m_streamSource->getPacketType(type)) {
        FLUMEN_LOG(logError, "[%p], IStreamSource do not implement getPacketType()!\n", static_cast<void*>(this));
        reportEvent(Corsa::streamEventInterException, std::string());
        return;
    }
    m_packetType = type;
    if (type == Stream::IStreamSource::packetLast) {
        FLUMEN_LOG(logInfo, "[%p], content:%s play complete!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        reportEvent(Corsa::streamEventFilePlayComplete, std::string());
    }
}

} // namespace Ostrel::Flumen
