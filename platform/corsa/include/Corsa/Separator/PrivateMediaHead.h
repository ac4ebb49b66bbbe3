#pragma once
// The head of one private frame in an interleaved byte stream: '$',
// channel, 32-bit big-endian length (not 0); or the extended form '$', 0xFF,
// 32-bit total, channel, kind (0 data type, 1 operation id), 32-bit
// extension length E (4..1024), E bytes whose first four are the value,
// then total - (E + 6) bytes of frame. Shared by every separator that cuts
// private frames out of a connection.

#include <cstdint>

namespace Corsa {

struct PrivateMediaHead {
    uint32_t headerLen = 0;  // bytes before the frame
    uint32_t length = 0;     // frame bytes
    int channel = 0;         // 0..255 as sent
    int dataType = -1;       // >= 0: to stamp on the frame
    int64_t operId = -1;     // >= 0: to stamp on the frame
};

// 1 complete (head in h), 0 more bytes needed, -1 invalid (logged with
// owner). Frames longer than maxLength are invalid too, before anything is
// allocated for them.
int readPrivateMediaHead(const uint8_t* p, uint32_t avail, uint32_t maxLength, PrivateMediaHead& h,
                         const void* owner);

}  // namespace Corsa
