#pragma once

#include "media/MediaTypes.h"

#include <Flumen/MediaRelay.h>
#include <Flumen/SdpMaker.h>

namespace Host {

// The records the media connector and listener read of a relayed video
// track. The configuration made from them points at them, so they stay
// where they are while it is in use.
struct RelayVideoTrack {
    Ostrel::Flumen::VideoEncodeInfo encode;
    Ostrel::Flumen::RtpPackConfig rtp;
    Ostrel::Flumen::JTPackConfig jt;

    // The track of pictures as info describes them, going `direction` from
    // srcType to dstType, packed as `form` gives: JT/T 1078 on logicChannel,
    // else RTP (payload type 96) behind 16-bit lengths.
    Ostrel::Flumen::MediaConfig configure(const VideoTrackInfo& info, int form, int logicChannel, int direction,
                                          int srcType, int dstType);
};

} // namespace Host
