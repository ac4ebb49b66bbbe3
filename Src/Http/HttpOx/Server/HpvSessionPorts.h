#pragma once
// What a private-HTTP server session needs of the server around it: the
// settings it copies at birth and the owner that counts, preempts and
// collects sessions. Kept apart from the session so that the server's own
// configuration store and connection manager only have to fill these.

#include "Corsa/MediaRequests.h"
#include "Flumen/Export.h"
#include "Http/Protocol/HttpUrlInfo.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

class IAuthModule;
class IStreamSink;
class CHttpOxSession;

// Bits of HpvSessionConfig::eventMask (what the session reports and collects).
namespace HpvEventMask {
inline constexpr uint32_t startSuccess = 1;
inline constexpr uint32_t disconnect = 2;
inline constexpr uint32_t startFailure = 4;
inline constexpr uint32_t lostFrames = 8;
inline constexpr uint32_t frameDelay = 16;
inline constexpr uint32_t streamTimeout = 32;
// What the "TraceLevel" values add.
inline constexpr uint32_t traceNormal = 39;
inline constexpr uint32_t traceDebug = 63;
} // namespace HpvEventMask

// The URL procedure: maps a request URL (and the whole request) into what
// the session plays. urlMode 1 selects the "/media/" grammar. mappedUrl
// receives a replacement URL when the procedure has one. 0 or -1.
using HpvUrlProc = std::function<int(const std::string& url, const std::string& request, int urlMode,
                                     HttpUrlInfo& out, std::string& mappedUrl)>;

// The default URL procedure: the library's private-HTTP URL parser.
FLUMEN_INTERNAL int defaultHpvUrlProc(const std::string& url, const std::string& request, int urlMode,
                                      HttpUrlInfo& out, std::string& mappedUrl);

// The settings one session works with (a copy, taken at init).
struct HpvSessionConfig {
    int authType = 2;         // Corsa::RtspAuthType: 0 none ... 4 WSSE
    bool authorityCaps = false; // Digest algorithms from the account's capabilities
    // (0, request, peer) -> true: authenticate as usual; false: let it through.
    std::function<bool(int, const char*, const std::string&)> authHook;
    // (request, auth type) -> a module of the host's, or null.
    std::function<IAuthModule*(const char*, int)> authCreate;
    HpvUrlProc urlProc = defaultHpvUrlProc;
    int keepAliveSecs = 60;
    int maxRtpLen = 1400;
    uint32_t eventMask = 0;
    int maxSessions = -1;     // < 0 no limit
    int maxP2PSessions = -1;  // < 0 no limit
    Corsa::LiveSourceCreateProc liveCreate;
    Corsa::VodSourceCreateProc vodCreate;
    std::function<IStreamSink*(const std::string&)> sinkCreate;
    int tcpSendBufLen = 0;
    int udpSendBufLen = 0;
    bool playbackBlock = false;
    bool syncStart = false;
    // Stream-control strategy: adaptation type, mask (1 quick start, 2
    // stream switch) and the quick-start duration in ms.
    int adaptType = 0;
    uint32_t adaptMask = 0;
    uint64_t quickDurationMs = 0;
    // Media cache: bit 1 for private packing, bit 4 for RTP.
    uint32_t mediaCache = 0;
};

// The session's owner (the connection manager).
class IHpvSessionOwner {
public:
    virtual ~IHpvSessionOwner() = default;
    // kind 0 every session (this one counted), 1 peer-to-peer sessions.
    virtual int getSessionCount(int kind) = 0;
    virtual void upSessionCount(int kind) = 0;
    virtual void downSessionCount(int kind) = 0;
    // The session asks to be ended with this cause (it then gets
    // on_session_exit from the owner).
    virtual void notifySessionEnd(CHttpOxSession* session, uint32_t cause) = 0;
    // The session has ended; it is destroyed later, never inside this call.
    // keepOpen: the connection to close after a delay (a last notice is
    // still leaving), empty otherwise.
    virtual void collect(CHttpOxSession* session, const Memory::TSharedPtr<Tessel::CSock>& keepOpen) = 0;
    // The session authenticated and its first PLAY was accepted: sessions it
    // displaces may now be ended.
    virtual void firstPlayAccepted(CHttpOxSession* session) {}
};

} // namespace Ostrel::Flumen
