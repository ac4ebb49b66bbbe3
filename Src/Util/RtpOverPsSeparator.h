#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

#include <vector>


namespace Ostrel::Flumen {

// Cuts a TCP byte stream of length-prefixed RTP packets (2-byte big-endian
// length L, then L packet bytes, repeated without gaps) into one frame per
// packet: the packet bytes unchanged, tag 0, length L. A packet that arrived
// whole in one call is a window on the receive buffer
// (Corsa::CMediaFrame::setWindow), not a copy: a reader may keep it past the
// next call, the bytes under it are not written over. A packet whose bytes
// have only partly arrived is carried across calls in storage of its own,
// so packets larger than the receive buffer pass too. A zero length is a
// framing error (-1).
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
    // Moves the bytes behind the first `consumed` ones to the start of a
    // buffer that no window of a reader covers; false when no such buffer
    // can be had.
    bool keepRest(uint32_t consumed);

    // The receive buffer the last windows were cut from while they are read.
    Memory::CPacket m_otherBuf;
    // Storage of the last packet that came in pieces, for the next one.
    Corsa::CMediaFrame m_partialSpare;
};

} // namespace Ostrel::Flumen
