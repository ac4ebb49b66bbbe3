#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Util/AcceptProc.h"

#include <json/value.h>

#include <cstdint>

namespace Ostrel::Flumen {

class CConnecter;
class CListenSvr;

// The TCP connection that carries one media stream outside the RTSP
// connection. Mode 0 (active) binds a connector to a local port and later
// connects to the peer; mode 1 (passive) listens on a local port and waits
// for the peer. The local port comes from one process-wide rotating counter
// inside the caller's range, so concurrent transports get different ports;
// init returns it for the owner to announce.
//
// Every operation holds the transmitter's mutex, also while calling into
// its connector or listener (lock order: transmitter, then those).
class FLUMEN_INTERNAL CTcpTransmiter {
public:
    enum { modeActive = 0, modePassive = 1 };

    static CTcpTransmiter* create(int mode);

    // Picks a port of [portMin, portMax] and binds (active) or listens
    // (passive) on (localIp, port); options go to the listener. The port on
    // success, 0 when no port could be used (or already initialised, or an
    // unknown mode), -1 when the connector or listener cannot be made.
    int init(int sockType, const char* localIp, uint16_t portMin, uint16_t portMax, const Json::Value& options);
    // Active: connects to the remote address; passive: accepts (the remote
    // address is not used). proc receives the socket. 0 or -1.
    int start(const AcceptProc& proc, const char* remoteIp, uint16_t remotePort);
    // Ends the connector or listener; -1 when there is none.
    int stop();
    // stop, then deletes the transmitter; 0.
    int destroy();

private:
    explicit CTcpTransmiter(int mode);
    ~CTcpTransmiter();

    // Takes the next port of the range from the process-wide counter;
    // wrapped is set when the counter stood outside the range.
    static uint16_t takePort(uint16_t portMin, uint16_t portMax, bool& wrapped);
    int stopLocked();

    Fundus::CMutex m_mutex;
    int m_mode;
    CListenSvr* m_listener = nullptr;
    CConnecter* m_connecter = nullptr;
};

} // namespace Ostrel::Flumen
