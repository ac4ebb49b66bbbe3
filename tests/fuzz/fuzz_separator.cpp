// Drives the RTSP and private-frame separators over arbitrary bytes the way
// the transport channel does, with read sizes taken from the input.
#include "Corsa/PrintLog.h"
#include "Corsa/Separator/OXSeparator.h"
#include "Corsa/Separator/RtspSeparator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void drive(Corsa::IStreamSeparator& sep, const uint8_t* data, size_t size, size_t step)
{
    size_t at = 0;
    size_t sum = 0;
    while (at < size) {
        int room = 0;
        uint8_t* p = sep.getBuffer(room);
        if (!p || room <= 0)
            return;
        const size_t n = std::min({step, size - at, size_t(room)});
        std::memcpy(p, data + at, n);
        at += n;
        int r = sep.separate(unsigned(n));
        for (int rounds = 0; r >= 0 && rounds < 64; ++rounds) {
            int count = 0;
            Corsa::IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
            for (int i = 0; i < count; ++i)
                for (size_t k = 0; k < frames[i].frame.size(); ++k)
                    sum += frames[i].frame.getBuffer()[k];
            if (count == 0 || sep.isBufferEmpty())
                break;
            r = sep.separate(0);
        }
        if (r < 0)
            return;
    }
    asm volatile("" : : "r"(sum));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected input logs an error line; keep the fuzzer's output readable.
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t step = size_t(data[0]) * 8 + 1;
    const bool charMap = data[1] & 1;
    {
        Corsa::CRtspSeparator sep;
        sep.setCharMap(charMap);
        if (data[1] & 2)
            sep.setMemSize(512);
        drive(sep, data + 2, size - 2, step);
    }
    {
        Corsa::COXSeparator sep;
        sep.setMaxFrameSize(1 << 16);
        if (data[1] & 2)
            sep.setMemSize(512);
        drive(sep, data + 2, size - 2, step);
    }
    return 0;
}
