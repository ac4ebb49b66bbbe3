#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// Which listener a statistics request is about.
enum cstream_socket_type : int {
    cstreamSocketRtsp = 0,
    cstreamSocketTls = 1,
    cstreamSocketQuic = 2,
    cstreamSocketUdt = 3,
};

// Settings that start the TLS listener.
struct SslSvrConfig {
    int listenPort = -1;
    int sessionReuse = 0;
    int requestTimeOut = 10;  // seconds
    std::string pemPath;
    std::string cacertPath;
    std::string privkeyPath;
    std::string keyAlgorithm;
    std::string ciphersRule;
    std::string protocolsBan;
    std::string certPath;
    std::string keyPath;
    std::string keyPwd;
};

// The top-level object (component "Flumen"): start and stop of the RTSP
// service and its TLS, UDT and QUIC listeners, connections accepted by the
// host, the service's settings and statistics. One per process, handed out
// by createFlumenObject and by the "Flumen" factory. Operations are declared
// in the order of the operation table.
class FLUMEN_API IFlumen : public Component::IUnknown {
public:
    // How StopSession and StopSessionEx pick the sessions to stop.
    enum StopSessionKind : int {
        stopById = 0,      // a 32-bit session id
        stopByUser = 1,    // the user name, exactly
        stopByUrlText = 3, // text that the session's URL contains
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IFlumen() = default;
    IFlumen(const IFlumen&) = default;
    IFlumen& operator=(const IFlumen&) = default;
    ~IFlumen() override;

    virtual int StartSvr(int port);
    virtual int AddUrlAlias(int channel, int subtype, const char* url, long reserved);
    virtual int IsRtspRequest(const char* data, int length);
    virtual int AddNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length, Corsa::AddSessionOption* option);
    virtual int AddNewConnect(int socketHandle, const char* data, int length, Corsa::ReuseSessionOption* option);
    virtual int AddNewConnect(int socketHandle, const char* data, int length);
    virtual int GetStatisticInfo(cstream_socket_type type, Json::Value& out);
    virtual int GetStatisticInfo(Json::Value& out);
    virtual bool getStreamUri(int channel, std::string& uri);
    virtual bool getStreamUriByFileName(const std::string& fileName, std::string& uri);
    virtual bool setConfig(Corsa::rtsp_svr_config_t id, void* record);
    virtual int SetFrameStatParm(int argc, char** argv);
    virtual bool getConfig(Corsa::rtsp_svr_config_t id, void* record);
    virtual int StopSvr(bool force);
    virtual bool StartSSLSvr(const Json::Value& config);
    virtual int StartSSLSvr(char* pemPath, int port);
    virtual bool StopSSLSvr(bool force);
    virtual bool StopSession(int type, long sessionId, void* reserved);
    virtual bool GetStaticInfo(Corsa::rtsp_static_config_t type, void* sourceId, void* out);
    virtual bool StopSvrEx(bool force, bool wait);
    virtual bool StopSessionEx(int type, void* key, int keyLength);
    virtual bool StartOxtsSvr(int port);
    virtual bool StopOxtsSvr(bool force);
    virtual bool StartQuicSvr(int port, const Json::Value& config);
    virtual bool StopQuicSvr(bool force);
    virtual bool UpdateSession(const Json::Value& match, const Json::Value& update);
    virtual int GetStatisticInfoDetail(cstream_socket_type type, Json::Value& out);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(6)
};

} // namespace Ostrel::Flumen
