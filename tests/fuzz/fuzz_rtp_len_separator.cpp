// Drives the length-prefixed RTP separator over arbitrary bytes the way the
// transport channel does, with read sizes and the receive-buffer size taken
// from the input, and checks every cut frame against its length prefix.
#include "Corsa/PrintLog.h"
#include "Util/RtpOverPsSeparator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        Corsa::CPrintLog::setLevel(Corsa::logError + 1);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const size_t step = size_t(data[0] % 64) + 1;
    const uint32_t bufLen = data[1] & 1 ? 64u + data[1] : 0;
    data += 2;
    size -= 2;

    Ostrel::Flumen::CRtpOverPsSeparator sep;
    if (bufLen && sep.setMemSize(bufLen) != 0)
        return 0;
    size_t at = 0;
    while (at < size) {
        int room = 0;
        uint8_t* p = sep.getBuffer(room);
        if (!p || room <= 0)
            abort(); // the separator must never leave the channel without room
        const size_t n = std::min({step, size - at, size_t(room)});
        std::memcpy(p, data + at, n);
        at += n;
        int r = sep.separate(unsigned(n));
        for (int rounds = 0; r >= 0; ++rounds) {
            int count = 0;
            auto* frames = sep.getFrames(count);
            for (int i = 0; i < count; ++i)
                if (frames[i].length <= 0 || frames[i].frame.size() != size_t(frames[i].length))
                    abort();
            if (count == 0 || sep.isBufferEmpty())
                break;
            if (rounds > 100000)
                abort();
            r = sep.separate(0);
        }
        if (r < 0)
            return 0;
    }
    return 0;
}
