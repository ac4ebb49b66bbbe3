// The HLS client's URL reader (playlist URLs, redirect targets and segment
// URLs come from the network) over arbitrary text.
#include "Corsa/PrintLog.h"
#include "Http/Hls/Client/HlsClientUrl.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Ostrel::Flumen::HlsClientUrl url;
    if (url.parse(text) == Ostrel::Flumen::HlsUrlError::none) {
        // What was read must be a usable target: a port, a path, an address.
        if (url.port == 0 || url.path.empty() || url.path[0] != '/' || url.ip.empty())
            std::abort();
        if (!url.sameOrigin(url))
            std::abort();
        (void)url.hostHeader();
    }
    return 0;
}
