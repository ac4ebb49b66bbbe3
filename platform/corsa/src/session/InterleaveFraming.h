#pragma once
// How a packet is framed for a stream connection: the interleave head and
// the units written for a packet given to sendMedia. Shared by the stream
// channel and the host's sender path (SenderTransport.h), which must write
// the same bytes.

#include "Corsa/IMediaAdapter.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Session/SendUnit.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Corsa::Detail {

// '$' ch and the length into out (room for 6): the 16-bit form, or with
// privateHead (or a size past 16 bits) the private stream's 32-bit one.
// The head's length.
int writeInterleaveHead(uint8_t* out, int ch, size_t size, bool privateHead);

// One unit that writes a frame's ext head and payload as they are.
SendUnit unitOfFrame(const CMediaFrame& frame, SendUnit::Kind kind);

// The units of a packet given to sendMedia, to emit (a result < 0 there
// stops it): a packet without a head of its own is framed here, the head
// going as its ext head so that an adapter sees it as it would from the
// engine; with an adapter, what the adapter gives for it. 0, -1 failed.
template <class Emit>
int emitMediaUnits(int ch, const CMediaFrame& frame, bool privateHead, IMediaAdapter* adapter, Emit&& emit)
{
    if (!frame.valid()) return -1;
    if (frame.hasExtHead() || ch < 0) return emit(unitOfFrame(frame, SendUnit::kindMedia)) < 0 ? -1 : 0;
    CMediaFrame framed(frame);
    Stream::CMediaFrame head(8);
    if (!head.valid()) return -1;
    uint8_t h[8];
    const int hl = writeInterleaveHead(h, ch, frame.size(), privateHead);
    head.append(h, static_cast<size_t>(hl));
    framed.setExtHead(head);
    if (!adapter) return emit(unitOfFrame(framed, SendUnit::kindMedia)) < 0 ? -1 : 0;
    const int r = adapter->put(ch, framed);
    if (r < 0) return -1;
    if (r == 0) return 0;
    CMediaFrame out;
    while (adapter->get(ch, out) >= 0) {
        if (emit(unitOfFrame(out, SendUnit::kindMedia)) < 0) return -1;
        out = CMediaFrame();
    }
    return 0;
}

} // namespace Corsa::Detail
