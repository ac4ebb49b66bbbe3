#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"

namespace Tessel {
class CSock;
}

namespace WebApp {

// The host's web server, which can share its port: it shows the first bytes
// of each connection to the installed probes (ProbeAnswer) and hands a
// claimed connection to the matching procedure.
class IWebApp : public Component::IUnknown {
public:
    using NewConnectProc = Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>;
    using NewFdProc = Fundus::TFunction3<int, int, const char*, int>;
    using ProbeProc = Fundus::TFunction2<int, const char*, int>;
    // What a probe answers.
    enum ProbeAnswer : int { probeMine = 0, probeNotMine = -1, probeNeedMore = -2 };

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IWebApp() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool hostOperation7();  // the host's own
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10();  // the host's own
    virtual bool hostOperation11();  // the host's own
    // RTSP and the other services that take a shared socket.
    virtual int SetPortReuseCallback(NewConnectProc newConnect, ProbeProc probe);
    // Services that take a bare descriptor.
    virtual int SetPortReuseFdCallback(NewFdProc newConnect, ProbeProc probe);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(23)
};

} // namespace WebApp
