// What the HLS pull client makes of the bytes its server sends back, in
// reads of any size: the client's separator (plain and chunked bodies,
// playlists kept whole, segments cut into transport-stream packets, the
// body-end event) and the session's handling of every reply it cuts
// (status, playlist, segment heads); and the one-shot HTTP client's
// framing of a reply (plain, Content-Length, chunked rewritten) as its
// receive handler runs it over a growing buffer.
//
// The session is never connected: it is closed before the first byte, so
// that nothing it decides sends a request, starts its keep-alive timer or
// connects; a redirect reply is not handed to it, since following one
// opens a connection (the URL it would follow is fuzz_hls_client_url's).
//
// Input: one byte for the read size, then the server's bytes.
#include "FuzzDrive.h"
#include "fuzz_http_drive.h"

#include "Http/Hls/Client/HlsClientSessionImpl.h"
#include "Http/HttpStream/HttpClient/HttpClient.h"
#include "Http/Protocol/HlsSeparator.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The one-shot client's receive handler without the socket: each read is
// appended to its buffer, process() cuts what it can, the rest moves up.
void driveHttpClient(const uint8_t* data, size_t size, size_t step)
{
    static CHttpClient* const client = new CHttpClient(); // never started
    std::vector<char> buffer(CHttpClient::bufferSize);
    uint32_t count = 0;
    size_t sum = 0;
    for (size_t at = 0; at < size;) {
        if (count >= CHttpClient::bufferSize)
            return; // the handler reports a failure here
        const size_t n = std::min({step, size - at, CHttpClient::bufferSize - count});
        std::memcpy(buffer.data() + count, data + at, n);
        at += n;
        count += static_cast<uint32_t>(n);
        std::string reply;
        CHttpMsgParser parser;
        const int used = client->process(buffer.data(), count, reply, parser);
        if (used < 0)
            return;
        if (static_cast<uint32_t>(used) > count)
            std::abort(); // took more than it was given
        for (char c : reply)
            sum += static_cast<unsigned char>(c);
        std::string value;
        parser.getField("Content-Length", value);
        sum += value.size() + parser.getStatusCode();
        if (used > 0) {
            std::memmove(buffer.data(), buffer.data() + used, count - static_cast<uint32_t>(used));
            count -= static_cast<uint32_t>(used);
        }
    }
    asm volatile("" : : "r"(sum));
}

bool isRedirect(const Corsa::CMediaFrame& frame)
{
    const std::string text(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    const size_t end = text.find("\r\n\r\n");
    CHttpMsgParser parser;
    parser.parse(end == std::string::npos ? text : text.substr(0, end + 4));
    const uint32_t status = parser.getStatusCode();
    return status == httpStatusMovedPermanently || status == httpStatusFound;
}

} // namespace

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

    auto* session = new CHlsClientSessionImpl();
    session->markClosed();
    {
        CHlsSeparator separator;
        separator.attachEventProc(CHttpSeparator::EventProc(&CHlsClientSessionImpl::onSepEvent, session));
        FuzzHttp::drive(separator, data, size, step, [&](Corsa::IStreamSeparator::SeparatorFrame& frame) {
            // Replies go to the session; segment packets to its media session.
            if (frame.tag < 0 && !isRedirect(frame.frame))
                session->on_response(frame.frame);
        });
    }
    delete session;

    driveHttpClient(data, size, step);
    return 0;
}
