#pragma once

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

namespace Ostrel::Flumen {

// Options of IHlsClient::setConfig. The client has none yet: every id is
// accepted and changes nothing.
enum HlsClientConfig : int {
    hlsClientConfigNone = 0,
};

// Messages the client posts to its owner's Tessel handler (the id given to
// init), with parameter 0.
namespace HlsClientMessage {
inline constexpr unsigned int failed = 0x2000; // the pull cannot go on: call close; nothing follows
inline constexpr unsigned int ready = 0x2001;  // the first playlist is read: call play
} // namespace HlsClientMessage

// Pulls a live HLS stream of MPEG-TS segments from an HTTP or HTTPS server:
// component "Flumen::HlsClient" (class id "Local"), after
// initFlumenHlsClientComponent. Use: init with the playlist URL (a literal
// IPv4 or IPv6 address, no host name) and the id of one of the owner's
// Tessel handlers; attachDataProc; wait for HlsClientMessage::ready; play;
// frames reach the procedure (private frames, on the library's threads)
// until the owner closes, which it also does after HlsClientMessage::failed;
// then release the component. HTTPS checks the server's chain against the
// system store and its certificate against the URL's address.
class FLUMEN_API IHlsClient : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    using StatusProc = Fundus::TFunction2<void, const char*, void*>;
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;

    IHlsClient() = default;
    IHlsClient(const IHlsClient&) = default;
    IHlsClient& operator=(const IHlsClient&) = default;
    ~IHlsClient() override;

    // 0 when the connection is on its way; the status procedure and the
    // user word are kept but not called.
    virtual int init(const char* url, long ownerId, const StatusProc& statusProc, void* user);
    virtual int setConfig(HlsClientConfig id, void* value, unsigned int length);
    virtual int attachDataProc(int media, const FrameProc& proc);
    // The argument is not used.
    virtual int play(int reserved);
    virtual int close();
    // Whether a segment reply came with "Transfer-Encoding: chunked".
    virtual bool isChunkedType();

    FUNDUS_RESERVED_SLOTS(26)
};

} // namespace Ostrel::Flumen

// Registers "Flumen::HlsClient" once.
FLUMEN_API void initFlumenHlsClientComponent();
