#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

#include <vector>


namespace Ostrel::Flumen {

// Cuts a TCP byte stream of length-prefixed RTP packets (2-byte big-endian
// length L, then L packet bytes, repeated without gaps) into one frame per
// packet: the packet bytes unchanged, tag 0, length L. A packet whose bytes
// have only partly arrived is carried across calls, so packets larger than
// the receive buffer pass too. A zero length is a framing error (-1).
//
// Driven by one transport channel thread (see Corsa::IStreamSeparator).
class FLUMEN_INTERNAL CRtpOverPsSeparator : public Corsa::IStreamSeparator {
public:
    CRtpOverPsSeparator();
    ~CRtpOverPsSeparator() override;

    // Frames finished by this call, or -1.
    int separate(unsigned recvLen) override;
    bool isBufferEmpty() override;

private:
    // Cuts from the start of the buffer; the count or -1, and in consumed
    // the bytes taken from the front of the buffer.
    int cut(uint32_t& consumed);
    int frameCapacity() const;
    // Slot k, with the storage it gave to the spares back when it has none.
    SeparatorFrame& slot(int k);

    // Storage of slots left unused by the last call, by slot.
    std::vector<Corsa::CMediaFrame> m_spare;
    // Storage of the last packet that came in pieces, for the next one.
    Corsa::CMediaFrame m_partialSpare;
};

} // namespace Ostrel::Flumen
