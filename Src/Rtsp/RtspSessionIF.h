#pragma once

#include <cstdint>

namespace Ostrel::Flumen {

// What the server state machine needs of an RTSP server session.
class CRtspSvrSession_IF {
public:
    virtual ~CRtspSvrSession_IF() = default;
    // Handles one request (status 455: refused by the state machine); the
    // session answers every request it is handed through finishRequest.
    virtual int dealRequest(uint32_t cseq, uint32_t status, int method, const char* request) = 0;
    // Builds and sends the reply of one request.
    virtual void sendResponse(uint32_t cseq, int method, uint32_t status, uint32_t extra) = 0;
};

// What the client state machine needs of the RTSP client engine.
class CRtspClientSession_IF {
public:
    virtual ~CRtspClientSession_IF() = default;
    virtual int SendRequest(uint32_t cseq, int method) = 0;
    virtual void ParseResponse(uint32_t cseq, uint32_t status, int method, const char* reply) = 0;
};

} // namespace Ostrel::Flumen
