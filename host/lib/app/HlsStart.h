#pragma once
// flumen-host's HLS server: the library's service over the device's live
// streams, on the plain and TLS ports of the command line.

#include "app/HostOptions.h"
#include "app/StartBlock.h"
#include "components/HlsComponents.h"

#include <string>

namespace Host {

class CConfigTables;

// Takes the "HlsKey" table ({"Key": 16 characters, "Uri": key URI}) when
// there; one that cannot be used still asks for encryption (streams refused).
void configureHlsKey(const CConfigTables& tables, CHlsComponents& hls);
// Settings, login and both servers; their listeners ("HLS", "HLSS") join the
// start block, which then lists each channel's playlist URLs.
void startHlsService(const HostOptions& options, const std::string& pemPath, StartSummary& summary);
void stopHlsService();

} // namespace Host
