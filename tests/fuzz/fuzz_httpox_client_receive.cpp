// The private HTTP client's receive path given what its server sends, in
// reads of any size: the connection's separator (RTP or private-frame
// packing) cuts the bytes, and every text message it cuts goes to the
// engine as the channel hands it over: replies matched by Cseq against the
// PLAY and KEEPALIVE the engine is waiting on (SDP, KeepLive-Time, 401
// challenges, error bodies), server notices, JSON trace documents plain
// and chunked. fuzz_httpox_client_message reads single messages without
// anything outstanding; this one keeps requests open, as a started engine
// does.
//
// The engine is not started: no socket, no timer; what it writes is taken
// by sendCommand here. A fresh engine per input.
//
// Input: one settings byte, then the server's bytes.
//   bit 0:    private-frame packing (else RTP)
//   bits 1-7: the read size (times 8, plus 1)
#include "FuzzDrive.h"
#include "fuzz_http_drive.h"

#include "Http/HttpOx/Client/HttpClientSessionImpl.h"
#include "Http/HttpOx/Utils/HpvClientStateMachine.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpRtpSeparator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Ostrel::Flumen;

namespace {

// An engine whose writes stay here and that the harness may delete (it
// was never started, so nothing on the reactor refers to it).
class CEngine : public CHttpClientSessionImpl {
public:
    ~CEngine() override = default;
    int sendCommand(const std::string& text) override
    {
        sent += text.size();
        return 0;
    }
    size_t sent = 0;
};

void await(CEngine& engine, uint32_t method, const char* path)
{
    ClientRequestRecord record;
    record.seq = engine.stateMachine()->takeSequence();
    record.method = method;
    record.text = std::string("GET ") + path + " HTTP/1.1\r\nCseq: " + std::to_string(record.seq) + "\r\n\r\n";
    engine.stateMachine()->sendRequest(true, &record);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool privateFrames = (data[0] & 1) != 0;
    const size_t step = size_t(data[0] >> 1) * 8 + 1;
    data += 1;
    size -= 1;

    auto engine = std::make_unique<CEngine>();
    engine->m_rspPacketType = privateFrames ? HttpClientPacking::privateFrame : HttpClientPacking::rtp;
    // Cseq 0 and 1: the first PLAY, then a KEEPALIVE queued behind it.
    await(*engine, HpvClientMethod::play, "/live/realmonitor.xav?channel=1&subtype=0&method=0");
    await(*engine, HpvClientMethod::keepAlive, "/live/realmonitor.xav?channel=1&subtype=0&method=2");

    std::unique_ptr<Corsa::IStreamSeparator> separator;
    if (privateFrames)
        separator = std::make_unique<CHttpOxSeparator>();
    else
        separator = std::make_unique<CHttpRtpSeparator>();
    FuzzHttp::drive(*separator, data, size, step, [&](Corsa::IStreamSeparator::SeparatorFrame& frame) {
        // Text messages to the engine; media frames belong to its media session.
        if (frame.tag < 0)
            engine->on_response(frame.frame);
    });
    return 0;
}
