#include "Rtmp/StreamSource/RtmpSourceSdp.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransformatParameter.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

void CRtmpSourceSdp::raise(int event, const std::string& text)
{
    if (m_eventProc.empty()) return;
    Corsa::TransformatParameter record;
    record.a = 0;
    record.b = 0;
    record.setText(text);
    m_eventProc(event, &record);
}

void CRtmpSourceSdp::prepareOneAudioTrack()
{
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
}

std::string CRtmpSourceSdp::sdpText()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    return parser ? parser->getStream() : std::string();
}

bool CRtmpSourceSdp::describeMedia(const std::string& content, uint32_t& videoIndex, uint32_t& audioIndex)
{
    bool videoFailed = false, audioFailed = false;
    bool anyDone = false;
    if (m_videoEncodeInfo.valid) {
        Corsa::CSdpParser* parser = nullptr;
        if (init_video_sdp() < 0 || !(parser = m_sdpMaker.getSdpParser())) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init video sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(content).c_str());
            videoFailed = true;
        } else {
            videoIndex = 0;
            const int last = parser->getMediaTotal() - 1;
            parser->addAttributeToMedia(last, "width", std::to_string(m_videoEncodeInfo.width).c_str());
            parser->addAttributeToMedia(last, "height", std::to_string(m_videoEncodeInfo.height).c_str());
            anyDone = true;
        }
    }
    if (m_audioEncodeInfo.valid) {
        Corsa::CSdpParser* parser = nullptr;
        if (init_audio_sdp() < 0 || !(parser = m_sdpMaker.getSdpParser())) {
            FLUMEN_LOG(logError, "[%p], stream(%s) init audio sdp failed!\n", static_cast<void*>(this),
                       redactUrlForLog(content).c_str());
            audioFailed = true;
        } else {
            for (int i = 0; i < parser->getMediaTotal(); ++i)
                if (parser->getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
                    audioIndex = static_cast<uint32_t>(
                        Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i)));
                    break;
                }
            anyDone = true;
        }
    }
    return anyDone || !(videoFailed || audioFailed);
}

} // namespace Ostrel::Flumen
