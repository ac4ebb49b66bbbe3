// The private HTTP server's recognition of a first request and the RTSP
// intake's wait for its "Private-Length" body, over arbitrary bytes.
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Rtsp/Server/FirstRequestSniffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

bool plainStyle(const char* text, int length) { return CHttpOxSvr::checkRequest(text, length, false); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so that any read past the end is caught.
    std::vector<char> text(data, data + size);
    const int length = static_cast<int>(size);
    (void)CHttpOxSvr::checkRequest(text.data(), length, false);
    (void)CHttpOxSvr::checkRequest(text.data(), length, true);
    (void)sniffFirstRequest(text.data(), length, &plainStyle);
    return 0;
}
