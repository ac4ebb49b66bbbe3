#pragma once
// flumen-host's private HTTP server: its own listener on --http-port and the
// hand-over of private requests that arrive on the RTSP port.

#include "app/HostOptions.h"
#include "app/StartBlock.h"

namespace Host {

void startHttpOxServer(const HostOptions& options, StartSummary& summary);
void stopHttpOxServer();

} // namespace Host
