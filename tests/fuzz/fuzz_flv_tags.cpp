// The FLV tag parsers behind the FLV-to-private transformat over arbitrary
// tags. The input is a run of records: one byte of media index (0 video,
// 1 audio), two bytes of length, then that many tag bytes; state carries
// from tag to tag as in a stream.
#include "Rtmp/Transformat/Flv2OXTransformat.h"

#include <cstddef>
#include <cstdint>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFlv2OXTransformat transformat(11, 0);
    if (transformat.setParameter(nullptr) != 0)
        return 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const int index = data[at] & 1;
        const size_t n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const size_t take = n < size - at ? n : size - at;
        Corsa::CMediaFrame tag(take ? take : 1);
        tag.append(data + at, take);
        at += take;
        if (transformat.putPacket(index, tag) < 0)
            continue;
        Corsa::CMediaFrame out;
        while (transformat.getPacket(index, out) == 0)
            out.reset();
    }
    return 0;
}
