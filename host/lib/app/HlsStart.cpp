#include "app/HlsStart.h"

#include "device/ConfigTables.h"
#include "device/Device.h"

#include <Corsa/PrintLog.h>
#include <Flumen/HlsService.h>

#include <json/value.h>

namespace Host {

using namespace Ostrel::Flumen;

void configureHlsKey(const CConfigTables& tables, CHlsComponents& hls)
{
    Json::Value table;
    if (!tables.get("HlsKey", table) || !table.isObject()) return;
    const std::string key = table["Key"].isString() ? table["Key"].asString() : std::string();
    const std::string uri = table["Uri"].isString() ? table["Uri"].asString() : std::string();
    if (!hls.configureKey(key, uri))
        CORSA_LOG(Corsa::logError, "flumen-host: the HlsKey table needs a 16-character Key and a Uri\n");
}

bool startHlsService(const HostOptions& options, const std::string& pemPath, CDevice& device)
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
    slice.tslivenum = 4;
    slice.initlivetsnum = 2;
    hls->setConfig(HlsConfigSlice, &slice);
    if (hls->start(static_cast<unsigned short>(options.hlsPort)) != 0) {
        CORSA_LOG(Corsa::logError, "flumen-host: cannot start the HLS server on port %d\n", options.hlsPort);
        return false;
    }
    if (!pemPath.empty() && hls->startSslSvr(static_cast<unsigned short>(options.hlsTlsPort), pemPath.c_str()) != 0)
        CORSA_LOG(Corsa::logError, "flumen-host: cannot start the HLS server on TLS port %d\n", options.hlsTlsPort);
    for (int c = 0; c < device.channelCount(); ++c)
        for (int s = 0; s < device.channel(c)->streamCount(); ++s)
            CORSA_LOG(Corsa::logInfo, "flumen-host: http://127.0.0.1:%d%s\n", options.hlsPort,
                      hlsLivePath(c, s).c_str());
    return true;
}

void stopHlsService()
{
    CHlsService* hls = CHlsService::instance();
    hls->stop();
    hls->stopSslSvr();
}

} // namespace Host
