// What the private HTTP client makes of any message its server sends:
// replies, server notices, trace documents (plain and chunked), the range
// and size headers of a download, over arbitrary bytes.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "Corsa/MediaFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One engine for the whole run: it is never started, so nothing is sent
    // and no owner hears of it; it ends with the process.
    static CHttpClientSessionImpl* engine = new CHttpClientSessionImpl();
    std::string text(reinterpret_cast<const char*>(data), size);
    Corsa::CMediaFrame frame(size);
    frame.append(data, size);
    engine->on_response(frame);
    (void)engine->deal_request(text);
    engine->ParseTraceInfo(text.c_str());
    uint32_t notice = 0;
    (void)engine->geterrno(size > 0 ? 400 + data[0] % 110 : 503, text, &notice);
    engine->parserRange(text);
    engine->parserSize(text);
    (void)CHttpClientSessionImpl::getUserDefinedCode(text);
    return 0;
}
