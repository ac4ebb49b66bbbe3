#pragma once
// flumen-host's private HTTP server: its own listener on --http-port and the
// hand-over of private requests that arrive on the RTSP port.

#include "app/HostOptions.h"
#include "app/StartBlock.h"

namespace Host {

class CConfigTables;

void startHttpOxServer(const HostOptions& options, StartSummary& summary);
// The "HttpOxKey" table ({"Key": 32 characters}): the key of the streams a
// URL asks encrypted ("encrypt=3", AES-256-OFB of every frame). A table
// that does not qualify is reported and not applied.
void configureHttpOxKey(const CConfigTables& tables);
void stopHttpOxServer();

} // namespace Host
