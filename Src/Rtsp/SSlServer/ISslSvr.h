#pragma once

#include "Component/IUnknown.h"
#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Flumen/IFlumen.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include <json/value.h>

namespace Tessel {
class CSockAddrStorage;
class CSockStream;
} // namespace Tessel

namespace Ostrel::Flumen {

// The RTSP-over-TLS listener as a component ("ISslSvr", class id "Local"):
// the RTSP service reaches its TLS port only through this interface, so a
// host may put its own listener in its place. Every operation's default
// sets the framework's last error to errReserved and fails.
class FLUMEN_INTERNAL ISslSvr : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~ISslSvr() override;

    // 0 or more: listening on listenAddr with the record's certificate.
    virtual int start(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr);
    virtual bool setConfig(const RtspSvrSessionConfig& config);
    virtual bool stop(bool force, bool wait);
    // A TLS stream the host accepted and read from (data NUL-terminated or null).
    virtual int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                              const Corsa::AddSessionOption* option);
    virtual bool StopSession(int kind, const void* selector, int length);
    virtual bool setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    virtual bool dumpsessions(int showUrl, bool toConsole);
    virtual bool isStarted();
    virtual int GetStatisticInfo(Json::Value& out, bool detail);
    virtual bool updateSession(const Json::Value& selector, const Json::Value& control);
};

} // namespace Ostrel::Flumen
