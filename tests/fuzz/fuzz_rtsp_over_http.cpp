// The POST half of an RTSP-over-HTTP tunnel: base64 text cut anywhere,
// decoded as it arrives and cut into RTSP requests; and the streaming base64
// decoder alone with its output bound checked on every call.
#include "FuzzDrive.h"
#include "Rtsp/Server/RtspOverHttpSeparator.h"

#include <cstdlib>
#include <vector>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t step = 0;
    if (!FuzzDrive::takeStep(data, size, step))
        return 0;
    {
        CRtspOverHttpSeparator sep;
        FuzzDrive::drive(sep, data, size, step);
    }
    CBase64StreamDecoder decoder;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(step, size - at);
        const size_t room = CBase64StreamDecoder::maxDecodedLength(n);
        std::vector<uint8_t> out(room);
        const int written = decoder.decode(data + at, n, out.data(), out.size());
        if (written > int(room))
            std::abort();  // wrote past what it promised
        if (written < 0)
            break;
        at += n;
    }
    return 0;
}
