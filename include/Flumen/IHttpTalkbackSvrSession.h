#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Flumen/InitFlumen.h"
#include "Memory/SharedPtr.h"

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// The device's end of one HTTP talkback connection: component
// "HttpTalkbackSvrSession" (class id "Local"). The RTSP port's intake (or a
// host that accepted the connection itself) makes one per connection whose
// first request asks for "/videotalk" and hands it the socket with the
// bytes already read. The session lives as long as the connection and
// deletes itself afterwards; destroy does nothing, so the creator may let
// go of its reference at once.
class FLUMEN_API IHttpTalkbackSvrSession : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IHttpTalkbackSvrSession() override;

    // True when the talk was accepted (200) or a Digest challenge (401)
    // went out; false when the request was refused or not complete.
    virtual bool init(const Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length);
};

} // namespace Ostrel::Flumen

