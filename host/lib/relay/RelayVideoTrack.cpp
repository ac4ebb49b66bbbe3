#include "relay/RelayVideoTrack.h"

#include "media/PrivateFrameMaker.h"

namespace Host {

using namespace Ostrel::Flumen;

namespace {
constexpr int32_t videoPayloadType = 96; // the first dynamic one
} // namespace

MediaConfig RelayVideoTrack::configure(const VideoTrackInfo& info, int form, int logicChannel, int direction,
                                       int srcType, int dstType)
{
    encode.valid = 1;
    encode.encodeType = static_cast<uint32_t>(privateEncodeType(info.codec));
    encode.width = static_cast<uint32_t>(info.width);
    encode.height = static_cast<uint32_t>(info.height);
    encode.frameRate = static_cast<uint32_t>(info.frameRate);
    MediaConfig media;
    media.direction = direction;
    media.srcType = srcType;
    media.dstType = dstType;
    media.mediaType = RelayMediaType::video;
    media.encodeInfo = &encode;
    media.packConfigLen = relayPackConfigSize;
    if (form == RelayFormat::jtt1078) {
        jt.logicChannel = logicChannel;
        media.packConfig = &jt;
        media.packType = RelayPackType::jtt;
    } else {
        rtp.pt = videoPayloadType;
        rtp.tcpHeadParam = RtpTcpHead::lengthPrefixed;
        media.packConfig = &rtp;
        media.packType = RelayPackType::rtp;
    }
    return media;
}

} // namespace Host
