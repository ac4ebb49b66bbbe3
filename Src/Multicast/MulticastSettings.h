#pragma once

#include "Corsa/MediaRequests.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// What the configured multicasts take from the RTSP service's settings, each
// value read under the service's settings lock.

// The service's live stream-source procedure, or the stream sources' default
// lookup when the host set none.
FLUMEN_INTERNAL Corsa::LiveSourceCreateProc multicastServiceLiveSourceProc();
// The stream sources' default lookup (registered procedure, else the local
// or remote live source of the URL's channel).
FLUMEN_INTERNAL Corsa::LiveSourceCreateProc multicastDefaultLiveSourceProc();
// RtspSvrConfigUdpSndBufLen: 0 when unset.
FLUMEN_INTERNAL int multicastUdpSendBufferLength();
// RtspSvrConfigVrqSendPolicy into the first nine words of a channel policy.
FLUMEN_INTERNAL void multicastUdpSendPolicy(Corsa::ChannelPolicy& policy);

// The stream type of a multicast entry ("Main", "Extra1", "Extra2",
// "Extra3", "Snapshot", "Extra4") as a URL subtype (0..4, 7): 0, or -1 with
// a warning for any other text.
FLUMEN_INTERNAL int multicastStreamSubtype(const std::string& streamType, int& subtype);

// "cam/realmonitor?channel=%d&subtype=%d" for a zero-based channel.
FLUMEN_INTERNAL std::string multicastSourceUrl(int channel, int subtype);

// The send-mode create request of a configured multicast's live source; the
// request points into `url`, which must outlive the createMedia call.
FLUMEN_INTERNAL Corsa::MediaCreateInfoRequest multicastCreateRequest(const std::string& url,
                                                                     const Corsa::LiveSourceCreateProc& liveCreate);

} // namespace Ostrel::Flumen
