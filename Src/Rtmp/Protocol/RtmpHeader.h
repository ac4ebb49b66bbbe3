#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Utils/Variant.h"

#include <cstdint>

namespace Ostrel::Flumen {

// One RTMP chunk header, in both directions: the receiver reads the part
// after the basic header (Read), the sender fills it from a message's
// "header" map and encodes it whole (Write). Plain data, copied by value;
// it keeps exactly what the next chunk of its chunk stream needs.
class FLUMEN_INTERNAL CRtmpHeader {
public:
    uint32_t chunkStreamId = 0;
    uint8_t format = 0;
    uint32_t timestamp = 0;
    uint32_t messageLength : 24 = 0;
    uint32_t messageType : 8 = 0;
    uint32_t messageStreamId = 0;
    bool readCompleted = false;
    bool isAbsolute = false;
    bool skip4bytes = false;

    // 0 whether complete or not (see readCompleted), -1 for a bad format.
    // An incomplete header consumes nothing.
    int Read(uint32_t id, uint8_t fmt, const uint8_t*& cursor, uint32_t& remaining);
    // Needs 18 bytes of room whatever the header's real size.
    int Write(uint8_t*& cursor, uint32_t& remaining) const;
    int GetFromVariant(Variant& v);
    Variant ToVariant() const;
    void Dump() const;
};

} // namespace Ostrel::Flumen
