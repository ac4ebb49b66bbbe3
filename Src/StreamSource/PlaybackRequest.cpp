#include "StreamSource/PlaybackRequest.h"

#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"

namespace Ostrel::Flumen {

int getPlaybackInfo(const char* content, PlaybackInfo& info)
{
    if (!content) {
        FLUMEN_LOG(logError, "invalid content!\n");
        return -1;
    }
    CRtspUrlParser parser;
    if (!parser.parseContent(content)) {
        FLUMEN_LOG(logWarn, "parser url content failed!\n");
        return -1;
    }
    if (parser.getUrlType() != CRtspUrlParser::urlVod) {
        FLUMEN_LOG(logWarn, "invalid url type:%d\n", parser.getUrlType());
        return -1;
    }
    PlaybackInfo parsed;
    if (parser.getPlaybackInfo(parsed) < 0) {
        FLUMEN_LOG(logWarn, "get playback info failed!\n");
        return -1;
    }
    info = parsed;
    if (info.type == PlaybackInfo::byTime && info.timeInfo.subtype != 0) {
        int type = -1;
        if (getVideoStreamType(info.timeInfo.subtype, type) < 0) {
            FLUMEN_LOG(logError, "LocalVodStreamSource create failed, getVideoStreamType failed\n");
            return -1;
        }
        info.timeInfo.subtype = type;
    }
    return 0;
}

} // namespace Ostrel::Flumen
