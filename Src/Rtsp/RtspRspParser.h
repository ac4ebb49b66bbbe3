#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspParser.h"

#include <memory>

namespace Ostrel::Flumen {

// The reply side: reads a received request into the session's RtspInfo and
// builds the reply from it. Used by the server sessions for every request
// and by the client for the few requests a server sends it.
class FLUMEN_INTERNAL CRtspRspParser : public CRtspParser {
public:
    enum ConfigName : int {
        configScaleKeyFramesOnly = 0, // value: const bool*
    };

    CRtspRspParser();
    ~CRtspRspParser() override;

    // 0, or -1 for a null value or an unknown name.
    int setConfig(int name, const void* value);
    // An RTSP status code: 200 when read; -1 for an ANNOUNCE without URL or body.
    int parseRequest(uint32_t cseq, uint32_t method, const char* request, RtspInfo* info);
    // The reply text in a zero-filled buffer of rtspMessageBufferSize bytes
    // (caller frees with delete[]), or null.
    char* getReply(uint32_t cseq, uint32_t method, uint32_t status, RtspInfo* info);
    // The generic reply (any status; Location for 301/302, the common body).
    char* GetReplayImplement(uint32_t cseq, uint32_t status, RtspInfo* info);

    class Internal;

private:
    std::unique_ptr<Internal> impl;
};

} // namespace Ostrel::Flumen
