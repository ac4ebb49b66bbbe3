// What an HTTP-FLV player controls: the first bytes the port-reuse probe
// judges, and the WebSocket frames read after the upgrade. The first byte
// picks the part and the read size.
#include "Corsa/PrintLog.h"
#include "Http/HttpFlv/Server/FlvWebSocketReader.h"
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"
#include "fuzz_http_drive.h"

#include <string>

namespace {
struct Sink {
    size_t sum = 0;
    void on(int event, const uint8_t* payload, int length)
    {
        for (int i = 0; i < length; ++i)
            sum += payload[i] + static_cast<size_t>(event);
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 0x80) {
        const std::string suffix = (data[0] & 0x40) ? ".flv" : "";
        Ostrel::Flumen::probeHttpFlvRequest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1),
                                            suffix);
        return 0;
    }
    Ostrel::Flumen::CFlvWebSocketReader reader;
    Sink sink;
    reader.setControlProc(Ostrel::Flumen::CFlvWebSocketReader::ControlProc(&Sink::on, &sink));
    FuzzHttp::drive(reader, data + 1, size - 1, 1 + (data[0] & 0x7F) * 29);
    return 0;
}
