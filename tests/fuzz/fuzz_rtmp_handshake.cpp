// Both handshake sides over arbitrary first and second blocks: the server
// reads C0+C1 and C2, the client reads S0+S1.
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    if (block.size() < 1537)
        block.resize(1537, size ? data[size - 1] : 0);
    CRtmpRspParser server;
    Corsa::CMediaFrame answer, none;
    server.performhandshake(block.data(), static_cast<uint32_t>(size < 1537 ? size : 1537), answer);
    server.performhandshake(block.data(), 1536, none);

    CRtmpReqParser client;
    const uint8_t digest = size && (data[0] & 1);
    client.setOption(5, &digest, 1);
    Corsa::CMediaFrame c0c1, c2;
    client.performhandshake(nullptr, 0, c0c1);
    client.performhandshake(block.data(), static_cast<uint32_t>(block.size()), c2);
    return 0;
}
