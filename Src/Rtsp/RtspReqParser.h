#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspParser.h"

#include <memory>

namespace Ostrel::Flumen {

// The request side: builds every RTSP request from an RtspInfo and reads the
// replies back into it. Used by the RTSP client for its conversation and by
// the server sessions for the requests a server sends.
class FLUMEN_INTERNAL CRtspReqParser : public CRtspParser {
public:
    CRtspReqParser();
    ~CRtspReqParser() override;

    // The request text of method in a zero-filled buffer of
    // rtspMessageBufferSize bytes (caller frees with delete[]), or null.
    char* getRequest(uint32_t cseq, uint32_t method, RtspInfo* info);
    // Reads the reply (CSeq cseq) to a request of method: 0 / -1.
    int parseResponse(uint32_t cseq, uint32_t method, const char* reply, RtspInfo* info);

    class Internal;

private:
    std::unique_ptr<Internal> impl;
};

} // namespace Ostrel::Flumen
