// The AMF0 reader over arbitrary bytes; whatever it reads must write back.
#include "Rtmp/Utils/AMF0Serializer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CAMF0Serializer amf;
    const uint8_t* cursor = data;
    uint32_t remaining = static_cast<uint32_t>(size);
    std::vector<uint8_t> out(size * 2 + 64);
    while (remaining > 0) {
        Variant value;
        if (!amf.Read(cursor, remaining, value))
            break;
        uint8_t* w = out.data();
        uint32_t room = static_cast<uint32_t>(out.size());
        amf.Write(w, room, value);
        value.ToString();
    }
    return 0;
}
