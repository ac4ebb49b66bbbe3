// The connection intake's first-request sniffer over whatever a new
// connection sends first, with and without a private HTTP server present.
#include "Rtsp/Server/FirstRequestSniffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

bool privateHttp(const char* text, int length) { return length > 0 && text[length - 1] == '\n'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so that any read past the end is caught.
    std::vector<char> text(data, data + size);
    const int length = int(size);
    for (PrivateHttpTest test : {PrivateHttpTest(nullptr), PrivateHttpTest(&privateHttp)}) {
        const SniffedProtocol kind = sniffFirstRequest(text.data(), length, test);
        if (!sniffedProtocolName(kind))
            std::abort();
        // Every prefix, as the intake sees the bytes arrive.
        if (size < 256)
            for (int n = 0; n < length; ++n)
                (void)sniffFirstRequest(text.data(), n, test);
    }
    return 0;
}
