#pragma once

#include "Flumen/IFlumen.h"

namespace Ostrel::Flumen {

// The one top-level object of the process. It keeps no state of its own:
// every operation goes to the RTSP service (built on first use, never
// destroyed here) or to one of its listeners. Building it registers the
// library's version and installs the port-sharing procedures on the host's
// "WebApp". Operations run on the host's threads.
class FLUMEN_INTERNAL CFlumen : public IFlumen {
public:
    class CFactory : public IFlumen::IFactory {
    public:
        const char* getClassID() override;
        Component::IUnknown* create() override;
    };

    // Built on the first call; destroyed at process exit.
    static CFlumen& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    int StartSvr(int port) override;
    int AddUrlAlias(int channel, int subtype, const char* url, long reserved) override;
    int IsRtspRequest(const char* data, int length) override;
    int AddNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                      Corsa::AddSessionOption* option) override;
    int AddNewConnect(int socketHandle, const char* data, int length, Corsa::ReuseSessionOption* option) override;
    int AddNewConnect(int socketHandle, const char* data, int length) override;
    int GetStatisticInfo(cstream_socket_type type, Json::Value& out) override;
    int GetStatisticInfo(Json::Value& out) override;
    bool setConfig(Corsa::rtsp_svr_config_t id, void* record) override;
    int SetFrameStatParm(int argc, char** argv) override;
    bool getConfig(Corsa::rtsp_svr_config_t id, void* record) override;
    int StopSvr(bool force) override;
    bool StartSSLSvr(const Json::Value& config) override;
    int StartSSLSvr(char* pemPath, int port) override;
    bool StopSSLSvr(bool force) override;
    bool StopSession(int type, long sessionId, void* reserved) override;
    bool GetStaticInfo(Corsa::rtsp_static_config_t type, void* sourceId, void* out) override;
    bool StopSvrEx(bool force, bool wait) override;
    // True only when some listener stopped a matching session.
    bool StopSessionEx(int type, void* key, int keyLength) override;
    bool StartOxtsSvr(int port) override;
    bool StopOxtsSvr(bool force) override;
    bool StartQuicSvr(int port, const Json::Value& config) override;
    bool StopQuicSvr(bool force) override;
    bool UpdateSession(const Json::Value& match, const Json::Value& update) override;
    int GetStatisticInfoDetail(cstream_socket_type type, Json::Value& out) override;

    // The host's web server hands over a connection it accepted on a shared port.
    int AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length);

    CFlumen();
    ~CFlumen() override;

private:
    int statistics(cstream_socket_type type, Json::Value& out, bool detail);
    void installPortSharing();
};

// Reads the "Ssl" object of a TLS start request; false when there is none.
FLUMEN_INTERNAL bool readSslSvrConfig(const Json::Value& config, SslSvrConfig& out);

} // namespace Ostrel::Flumen
