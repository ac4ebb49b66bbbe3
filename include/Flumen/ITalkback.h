#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Flumen/InitFlumen.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Stream/MediaFrame.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Talks to a remote device over HTTP talkback: component "Talkback" (class
// id "Local"), one object per talk. Use: attach a frame procedure, set the
// credentials, start (address, port, 0 plain TCP / 1 TLS), put the
// encoder's audio frames once the device accepted the talk, close, and
// release the last reference. The device's audio reaches the procedure as
// frames of type 'A'; an empty (invalid) frame tells that the talk failed
// or ended. After close returns the procedure is not called any more.
// Operations a build does not offer set the last error 0x10030010.
class FLUMEN_API ITalkback : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    using FrameProc = Fundus::TFunction1<void, const Stream::CMediaFrame&>;

    // setconfig kinds, each taking effect at the next connection. The
    // buffer sizes are 4-byte unsigned values in bytes; the trust file is
    // the path text (length without a NUL, at most 1023) of the PEM file
    // of the certificates a TLS device's certificate must chain to.
    enum HttpTalkClientConfig : int32_t {
        talkClientSendBuffer = 0,
        talkClientRecvBuffer = 1,
        talkClientTrustFile = 2,
    };

    // The connection start asks for.
    enum HttpTalkConnection : int { talkConnectPlain = 0, talkConnectTls = 1 };

    ~ITalkback() override;

    virtual bool close();
    // ip: numeric IPv4 or IPv6 text; option talkConnectPlain, or
    // talkConnectTls (the device's certificate is checked against the trust
    // file, or the system's trust store without one, and must name that IP).
    virtual bool start(const char* ip, int port, int option);
    virtual bool attach(const FrameProc& proc);
    // One encoder frame; false before the device accepted or after close.
    virtual bool put(const signed char* data, uint64_t length);
    virtual bool setAuthorization(const char* user, const char* password);
    virtual bool setconfig(HttpTalkClientConfig kind, const void* value, int length);

    FUNDUS_RESERVED_SLOTS(25)
};

} // namespace Ostrel::Flumen

