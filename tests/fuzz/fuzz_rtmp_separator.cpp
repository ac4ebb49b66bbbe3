// The RTMP chunk-stream separator over arbitrary byte streams, read in
// pieces whose sizes come from the input; peer chunk-size changes are
// applied as an owner would.
#include "FuzzDrive.h"
#include "Rtmp/Protocol/RtmpSeparator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRtmpSeparator sep;
    size_t at = 0;
    size_t piece = size ? (data[0] % 200) + 1 : 1;
    while (at < size) {
        int room = 0;
        uint8_t* buf = sep.getBuffer(room);
        if (!buf || room <= 0)
            break;
        size_t n = std::min({static_cast<size_t>(room), size - at, piece});
        std::memcpy(buf, data + at, n);
        at += n;
        if (sep.separate(static_cast<unsigned>(n)) < 0)
            break;
        int count = 0;
        auto* frames = sep.getFrames(count);
        for (int i = 0; i < count; ++i) {
            if (frames[i].tag != -1 || static_cast<size_t>(frames[i].length) < sizeof(RtmpFrameHead) + 4)
                continue;
            RtmpFrameHead head;
            std::memcpy(&head, frames[i].frame.getBuffer(), sizeof head);
            const uint8_t* p = frames[i].frame.getBuffer() + sizeof head;
            if (sep.handshakeStatus() == CRtmpSeparator::chunks && head.messageType == 1 &&
                head.messageLength == static_cast<uint32_t>(frames[i].length) - sizeof head)
                sep.SetChunkSize((uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) & 0x7FFFFFFF);
        }
    }
    return 0;
}
