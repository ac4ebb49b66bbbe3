#pragma once

#include "Component/IUnknown.h"
#include "Corsa/RtspServiceTypes.h"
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

// The RTSP listeners over UDT ("IOxtsSvr") and QUIC ("IQuicSvr"): host
// components (class id "Local") of a host that has those transports; the
// RTSP service only drives them. Every operation's default sets the
// framework's last error to errReserved and fails.
class FLUMEN_API IOxtsSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IOxtsSvr() override;
    virtual bool start(const Tessel::CSockAddrStorage& listenAddr);
    virtual bool setConfig(const RtspSvrSessionConfig& config);
    virtual bool stop(bool force, bool wait);
    virtual bool StopSession(int kind, const void* selector, int length);
    virtual bool setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    virtual bool dumpsessions(int showUrl, bool toConsole);
    virtual bool isStarted();
    // A connection of this transport that the host accepted and read from.
    virtual bool addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                               const Corsa::AddSessionOption* option);
    virtual int GetStatisticInfo(Json::Value& out, bool detail);
};

class FLUMEN_API IQuicSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IQuicSvr() override;
    virtual bool start(int port, const Json::Value& options);
    virtual bool setConfig(const RtspSvrSessionConfig& config);
    virtual bool stop(bool force, bool wait);
    virtual bool StopSession(int kind, const void* selector, int length);
    virtual bool setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    virtual bool dumpsessions(int showUrl, bool toConsole);
    virtual bool reservedSlot11();
    virtual bool addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                               const Corsa::AddSessionOption* option);
    virtual int GetStatisticInfo(Json::Value& out, bool detail);
};

} // namespace Ostrel::Flumen
