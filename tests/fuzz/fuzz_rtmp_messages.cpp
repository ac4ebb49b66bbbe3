// The server's parseRequest and the client's parseResponse over arbitrary
// bodies; the first byte picks the message type. Decoded commands are then
// answered as the server does.
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"

#include <cstddef>
#include <cstdint>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t type = data[0];
    const uint8_t* body = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    CRtmpRspParser server;
    Variant request;
    request["header"]["channelId"] = static_cast<uint32_t>(3);
    if (server.parseRequest(type, body, length, request) == 0) {
        static RtmpOutChannel channels[320];
        Corsa::CMediaFrame frame(4096);
        server.get_invokeconnect_result(channels, 320, frame, request);
        frame.clear();
        server.get_invoke_onFCPublish(channels, 320, frame, request);
        request.ToString();
    }
    CRtmpReqParser client;
    Variant response;
    client.parseResponse(type, body, length, response);
    return 0;
}
