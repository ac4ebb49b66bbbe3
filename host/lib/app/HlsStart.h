#pragma once
// flumen-host's HLS server: the library's service over the device's live
// streams, on the plain and TLS ports of the command line.

#include "app/HostOptions.h"
#include "components/HlsComponents.h"

#include <string>

namespace Host {

class CDevice;
class CConfigTables;

// Takes the "HlsKey" table ({"Key": 16 characters, "Uri": key URI}) when there.
void configureHlsKey(const CConfigTables& tables, CHlsComponents& hls);
// Settings, login and both servers; logs the playlist URL of every live stream.
bool startHlsService(const HostOptions& options, const std::string& pemPath, CDevice& device);
void stopHlsService();

} // namespace Host
