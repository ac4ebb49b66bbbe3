#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/IFlumen.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// What the top-level object needs of the RTSP service: the service's own
// operations and, per listener (the RTSP listener and its session manager,
// the TLS, QUIC and UDT listener components), whether it exists and the
// operations forwarded to it. One service per process, built on first use.
class IRtspService {
public:
    enum Listener : int { listenerRtsp = 0, listenerTls = 1, listenerQuic = 2, listenerUdt = 3 };

    virtual ~IRtspService() = default;

    // 0 when the RTSP listener started (a configured port in 1..65535 wins
    // over `port`), -1 otherwise.
    virtual int startRtspSvr(int port) = 0;
    virtual void stopRtspSvr(bool force, bool wait) = 0;
    // 0 the bytes are the service's, -2 more bytes needed or nothing ready, -1 not the service's.
    virtual int isRtspRequest(const char* data, int length) = 0;
    virtual int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                              Corsa::AddSessionOption* option) = 0;
    virtual int addNewConnect(int socketHandle, const char* data, int length, Corsa::AddSessionOption* option) = 0;
    virtual int setConfig(Corsa::rtsp_svr_config_t id, void* record) = 0;
    virtual int getConfig(Corsa::rtsp_svr_config_t id, void* record) = 0;
    virtual int startSslSvr(SslSvrConfig& config) = 0;
    virtual bool startOxtsSvr(int port) = 0;
    virtual bool startQuicSvr(int port, const Json::Value& config) = 0;
    // The URL alias table: `url` names (channel, subtype); 0 / -1.
    virtual int addUrlAlias(int channel, int subtype, const char* url) = 0;
    // Users of a data source, or -1.
    virtual int dataSourceReferences(const char* sourceId) = 0;

    // For the RTSP listener "exists" means the listener and its session
    // manager; for the others, the listener component.
    virtual bool hasListener(Listener listener) = 0;
    virtual int statistics(Listener listener, Json::Value& out, bool detail) = 0;
    // Whether matching sessions were found and stopped.
    virtual bool stopSessions(Listener listener, int type, const void* key, int keyLength) = 0;
    virtual void stopListener(Listener listener, bool force, bool wait) = 0;
    virtual void updateSession(Listener listener, const Json::Value& match, const Json::Value& update) = 0;
    // The address logged with the listener messages.
    virtual const void* logAddress() const = 0;
};

// The process's RTSP service.
IRtspService& rtspService();

} // namespace Ostrel::Flumen
