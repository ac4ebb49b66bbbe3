#pragma once
// flumen-host's RTMP server: plays of the channels ("live/N") and of the
// recordings ("vod/NAME"), and published streams written as recordings.

#include "app/HostOptions.h"
#include "app/StartBlock.h"
#include "components/RtmpComponents.h"
#include "components/sinks/PushRecordingSink.h"

namespace Host {

// Configures and starts the server on --rtmp-port; its listener ("RTMP")
// joins the start block. The components and the sinks must outlive it.
void startRtmpService(const HostOptions& options, CRtmpComponents& components, CPushRecordings& sinks,
                      StartSummary& summary);
void stopRtmpService();

} // namespace Host
