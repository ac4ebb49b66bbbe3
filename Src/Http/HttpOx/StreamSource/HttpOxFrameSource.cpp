#include "Http/HttpOx/StreamSource/HttpOxFrameSource.h"

#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"
#include "Flumen/SdpMaker.h"

namespace Ostrel::Flumen {

bool CHttpOxFrameSource::acceptHostFrame(Corsa::CMediaFrame& frame, int audioIndex, int& index, const char* origin,
                                         int number, const char* file, const char* function)
{
    const int check = checkHttpOxFrameLogged(frame, this);
    if (check != HttpOxFrameCheck::ok) {
        m_frameErrCode = check == HttpOxFrameCheck::badHeader ? frameNoAvFlag : frameSizeInvalid;
        return false;
    }
    if (Corsa::streamDebugSelected(file, function)) {
        FLUMEN_LOG(logConsole, "[%p], %s:%d, frame_type:%#x, size:%u, pts:%llu, sequence:%d \n",
                   static_cast<void*>(this), origin, number, static_cast<unsigned>(frame.getType()),
                   static_cast<unsigned>(frame.size()), static_cast<unsigned long long>(frame.getPts(0)),
                   frame.getSequence());
    }
    if (m_initFlag.load() == sdpReady && check_format(frame, false) == formatChanged) {
        m_initFlag = sdpRebuild;
    }
    if (m_initFlag.load() == sdpRebuild) {
        updateSdp();
    }
    const int type = frame.getType();
    if (type == Corsa::FrameType::audio) {
        ++m_audioTotalCount;
        index = audioIndex;
    } else if (Corsa::FrameType::isVideo(type)) {
        ++m_videoTotalCount;
        index = 0;
    } else {
        index = httpOxHeaderSubType(frame) == metadataSubType ? SdpTrack::onvifMetadata : SdpTrack::assist;
    }
    return true;
}

} // namespace Ostrel::Flumen
