#pragma once

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/RtmpClientTypes.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

namespace Ostrel::Flumen {

// Plays a stream from an RTMP server: component "Flumen::RtmpPullClient"
// (class id "Local"). Use: setConfig as needed, init with an "rtmp://" or
// "rtmps://" URL and the Tessel handler id of the owner, wait for
// RtmpClientMessage::ready, play with a frame procedure (media index 0
// video, 1 audio; private frames, called on a reactor thread), close at the
// end (also after RtmpClientMessage::failed; once close returns the frame
// procedure is not called any more), then release the component.
// Operations a build does not offer set the last error 0x10030010.
class FLUMEN_API IRtmpPullClient : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;

    IRtmpPullClient() = default;
    IRtmpPullClient(const IRtmpPullClient&) = default;
    IRtmpPullClient& operator=(const IRtmpPullClient&) = default;
    ~IRtmpPullClient() override;

    // socketType 1 (TCP; TLS for rtmps), 3 (TLS); sock must be empty; the
    // pointer and the bool are not used.
    virtual int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType, void* reserved,
                     Memory::TSharedPtr<Tessel::CSock> sock, bool flag);
    virtual int setConfig(int id, const void* value, int length); // id: RtmpPullClientConfig
    virtual int play(const FrameProc& proc);
    virtual int close();

    FUNDUS_RESERVED_SLOTS(28)
};

} // namespace Ostrel::Flumen

// Registers "Flumen::RtmpPullClient" and "Flumen.FlvSteamSrcComponent" once.
FLUMEN_API void initFlumenRtmpPullClientComponent();
