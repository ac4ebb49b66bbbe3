#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// JT/T 1078 RTP packets on TCP: header mark 0x30316364, then a header whose
// length depends on the data type (30 video, 26 audio, 18 transparent
// data) ending with a 16-bit body length of 1 to 950. One frame per packet,
// tagged with the packet's logical channel. A call stops after the last
// packet of a frame (M bit), so frames reach the converter one per call.
class FLUMEN_INTERNAL CRtpJTSeparator : public Corsa::IStreamSeparator {
public:
    static constexpr uint32_t headMark = 0x30316364;
    static constexpr int maxBody = 950;
    static constexpr uint32_t minHeader = 16;

    // Data types of a packet (high nibble of byte 15).
    enum DataType : uint8_t {
        dataVideoI = 0,
        dataVideoP = 1,
        dataVideoB = 2,
        dataAudio = 3,
        dataTransparent = 4,
    };

    CRtpJTSeparator();
    ~CRtpJTSeparator() override;
    int separate(unsigned n) override;
    bool isBufferEmpty() override;

    // Header length for a data type (high nibble of byte 15), 0 for none.
    static uint32_t headerLength(uint8_t dataType);

private:
    int get_packet(uint32_t& consumed);
    int frameCapacity() const;
};

} // namespace Ostrel::Flumen
