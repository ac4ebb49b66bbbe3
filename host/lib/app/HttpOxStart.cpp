/*
 * Keeps one private HTTP server for the process and takes it from start to stop. startHttpOxServer
 * makes the component, hands over origins, login type and session limit, then opens the TCP port;
 * every way out of it adds exactly one listener to the summary. configureHttpOxKey works on the
 * instance the start left in server(), so it has to come later, and stopHttpOxServer empties that
 * slot again.
 */
#include "app/HttpOxStart.h"

#include "app/ListenerOutcome.h"
#include "device/ConfigTables.h"

#include <Component/Component.h>
#include <Corsa/Crypto/AesEncrypt.h>
#include <Corsa/PrintLog.h>
#include <Flumen/HttpOxConfigRecords.h>
#include <Flumen/IHttpOxSvr.h>
#include <Flumen/IStreamModifier.h>

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

Component::TComPtr<IHttpOxSvr>& server()
{
    // Empty until the start fills it and after the stop resets it; the other functions test for
    // that before they use it.
    static Component::TComPtr<IHttpOxSvr> instance;
    return instance;
}

} // namespace

void startHttpOxServer(const HostOptions& options, StartSummary& summary)
{
    initFlumenHttpOxSvrComponent();
    // Shared multicast media sessions; the server looks for them when it is made.
    initFlumenHttpOxMulticastComponent();
    server() = Component::getComponentInstance<IHttpOxSvr>(Component::ClassID::local, Component::ServerInfo::none);
    auto report = [&](bool started, const char* cause) {
        summary.listeners.push_back(listenerOutcome("HTTPOX", "--http-port", options.httpPort, started, cause));
    };
    if (server().empty()) {
        report(false, "no private HTTP server in the library");
        return;
    }
    // Origins the server cannot take leave it stopped, never open to any page.
    std::string origins = options.corsOrigins;
    // The extra byte is the terminating zero, so an empty origins text still goes over as one
    // byte.
    if (!server()->setConfig(HttpOxSvrConfigCorsOrigins, origins.data(), static_cast<int>(origins.size() + 1))) {
        report(false, corsRefused);
        return;
    }
    // WSSE is the server's own default; none and Digest are set.
    if (options.httpAuthType != HttpOxHostAuth::wsse) {
        uint32_t type = options.httpAuthType == HttpOxHostAuth::none ? 0 : 1;
        server()->setConfig(HttpOxSvrConfigAuthType, &type, sizeof(type));
    }
    // With 0 or less no limit is sent and the server keeps the one it has.
    if (options.httpMaxSessions > 0) {
        HttpOxMaxConnsConfig limits;
        limits.sessions = options.httpMaxSessions;
        server()->setConfig(HttpOxSvrConfigMaxConns, &limits, sizeof(limits));
    }
    if (options.httpAuthType == HttpOxHostAuth::none)
        CORSA_LOG(Corsa::logWarn, "flumen-host: private HTTP requests need no login (--http-auth none)\n");
    // The empty cause makes listenerOutcome look for the reason at the port when startServer
    // fails.
    report(server()->startServer(httpOxServerTcp, static_cast<unsigned short>(options.httpPort), Json::Value()), "");
}

void configureHttpOxKey(const CConfigTables& tables)
{
    Json::Value table;
    if (server().empty() || !tables.get("HttpOxKey", table) || !table.isObject())
        return;
    constexpr size_t keyLength = 32; // AES-256
    std::string key = table["Key"].isString() ? table["Key"].asString() : std::string();
    // Guards the memcpy below, which reads exactly 32 bytes: a key of 31 or 33 characters is
    // refused, and so is a missing or non-string Key, which arrives here as an empty string.
    if (key.size() != keyLength) {
        CORSA_LOG(Corsa::logError, "flumen-host: the HttpOxKey table needs a 32-character Key\n");
        OPENSSL_cleanse(key.data(), key.size());
        return;
    }
    initFlumenOXEncrypt3Component();
    HttpOxOXEncrypt3Config record;
    record.enctype = Corsa::cipherAes256Ofb;
    record.strategy = Corsa::selectAllMedia;
    std::memcpy(record.encKey, key.data(), keyLength);
    record.keyLen = static_cast<uint32_t>(keyLength);
    if (!server()->setConfig(HttpOxSvrConfigOXEncrypt3, &record, sizeof(record)))
        CORSA_LOG(Corsa::logError, "flumen-host: the private HTTP server refused the HttpOxKey table\n");
    // Both local copies of the key are wiped, whether or not the server took the record.
    OPENSSL_cleanse(record.encKey, sizeof(record.encKey));
    OPENSSL_cleanse(key.data(), key.size());
}

void stopHttpOxServer()
{
    if (!server().empty()) {
        server()->stopSvr(true);
        server().reset();
    }
}

} // namespace Host
