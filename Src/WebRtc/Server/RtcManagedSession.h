#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Tessel {
class CSockAddr;
}

namespace Ostrel::Flumen {

// What the session manager uses of an RTC session. The RTC session derives
// from it; a session deletes itself and calls collect on its way out, the
// manager never owns one.
class FLUMEN_INTERNAL IRtcManagedSession {
public:
    virtual ~IRtcManagedSession() = default;

    // Local ICE ufrag ":" remote ufrag, the USERNAME of the peer's requests.
    virtual std::string getUserName() = 0;
    // The key of the peer's MESSAGE-INTEGRITY.
    virtual std::string getLocalPassword() = 0;
    // The peer's first datagram, the shared socket's local address and the
    // sender: the session opens its own socket to the sender. < 0 fails.
    virtual int addConnect(const char* data, int len, const Tessel::CSockAddr& local,
                           const Tessel::CSockAddr& from) = 0;
    // The session's event procedure (RtcSessionEvent codes).
    virtual void onManagerEvent(int event, void* data) = 0;
    // Media session type (Corsa::MediaStatisticKind: live or playback) and bytes sent so far; false
    // while the session has no media session.
    virtual bool getMediaStatistic(int& type, uint64_t& bytesSent) = 0;

    // Bytes counted by the previous statistics call; only the manager
    // reads and writes it, under its connected-table mutex.
    uint64_t flowMark = 0;
};

} // namespace Ostrel::Flumen
