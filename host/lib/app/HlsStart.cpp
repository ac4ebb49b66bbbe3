#include "app/HlsStart.h"

#include "app/ListenerOutcome.h"
#include "device/ConfigTables.h"

#include <Corsa/PrintLog.h>
#include <Flumen/HlsService.h>

#include <json/value.h>

namespace Host {

using namespace Ostrel::Flumen;

void configureHlsKey(const CConfigTables& tables, CHlsComponents& hls)
{
    Json::Value table;
    // A table that is there asks for encryption, even one that cannot be read.
    if (!tables.get("HlsKey", table) && !tables.hasFile("HlsKey")) return;
    const bool object = table.isObject();
    const std::string key = object && table["Key"].isString() ? table["Key"].asString() : std::string();
    const std::string uri = object && table["Uri"].isString() ? table["Uri"].asString() : std::string();
    if (!hls.configureKey(key, uri))
        CORSA_LOG(Corsa::logError,
                  "flumen-host: the HlsKey table needs a 16-character Key and a Uri; until it has them every "
                  "HLS stream is refused (never served unencrypted)\n");
}

void startHlsService(const HostOptions& options, const std::string& pemPath, StartSummary& summary)
{
    CHlsService* hls = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = options.hlsAuthType;
    hls->setConfig(HlsConfigAuth, &auth);
    if (options.hlsAuthType == 0)
        CORSA_LOG(Corsa::logWarn, "flumen-host: HLS requests need no login (--hls-auth none)\n");
    // Short segments: a player starts within a few seconds.
    HlsSliceConfig slice;
    slice.tsliveduration = 2;
    slice.tsvodduration = 4;
    slice.tslivenum = 4;
    slice.initlivetsnum = 2;
    hls->setConfig(HlsConfigSlice, &slice);
    // Origins the server cannot take leave it stopped, never open to any page.
    std::string origins = options.corsOrigins;
    const bool cors = hls->setConfig(HlsConfigCorsOrigins, origins.data()) == 0;
    auto report = [&](const char* name, const char* flag, int port, bool started) {
        summary.listeners.push_back(listenerOutcome(name, flag, port, started, cors ? "" : corsRefused));
    };
    if (!cors) {
        report("HLS", "--hls-port", options.hlsPort, false);
        report("HLSS", "--hls-tls-port", options.hlsTlsPort, false);
        return;
    }
    report("HLS", "--hls-port", options.hlsPort, hls->start(static_cast<unsigned short>(options.hlsPort)) == 0);
    report("HLSS", "--hls-tls-port", options.hlsTlsPort,
           hls->startSslSvr(static_cast<unsigned short>(options.hlsTlsPort), pemPath.c_str()) == 0);
}

void stopHlsService()
{
    CHlsService* hls = CHlsService::instance();
    hls->stop();
    hls->stopSslSvr();
}

} // namespace Host
