#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Reads the HTTP head that opens an RTSP-over-HTTP tunnel connection (GET
// for the reply direction, POST for the request direction, paired by their
// x-sessioncookie) and leaves whatever RTSP bytes followed it in the buffer.
class FLUMEN_INTERNAL CHttpParser {
public:
    // badFraming: the head's body length is refused (both Content-Length
    // and Transfer-Encoding, differing lengths, a coding): 400 and close.
    enum Result : int { headRead = 0, headIncomplete = 1, noSessionCookie = 2, badFraming = 3, notTunnelRequest = -1 };
    static constexpr uint32_t bufferSize = 4096;

    CHttpParser();

    // Where the next received bytes go and how many fit (one byte always
    // stays free for the terminating zero); null when the buffer is full.
    char* getRecvBuffer(uint32_t* freeLength);
    // After copying n bytes to getRecvBuffer's address.
    void addRecvLength(uint32_t n);
    char* getData(uint32_t* length);
    int parseRequest();
    // Appends the server's answer to a tunnel GET.
    static void makeTunnelReply(std::string& reply, const char* extraHeaders);

    char m_recvBuf[bufferSize];
    uint32_t m_recvLen;
    std::string m_method;
    std::string m_sessionCookie;
};

} // namespace Ostrel::Flumen
