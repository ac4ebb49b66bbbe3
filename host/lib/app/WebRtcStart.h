#pragma once
// flumen-host's WebRTC: the media server on its UDP port and the signalling
// server on the plain and TLS ports of the command line.

#include "app/HostOptions.h"
#include "app/StartBlock.h"

#include <string>

namespace Host {

// Nothing unless --webrtc-port or --webrtcs-port is given; the listeners
// ("WebRTC", "WebRTCS") join the start block.
void startWebRtc(const HostOptions& options, const std::string& pemPath, StartSummary& summary);
void stopWebRtc();

} // namespace Host
