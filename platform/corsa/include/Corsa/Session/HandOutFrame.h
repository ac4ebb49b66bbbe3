#pragma once
// The frame a thread's viewers of one encoder packet share during a
// hand-out (see HandOutHoldings.h): made from the packet by the thread's
// first viewer, handed to the later ones by reference, so that the block's
// count is written once a thread and frame instead of twice a viewer.
//
// A viewer may change its frame (a session's procedure may set its time,
// move it away, put a header on it): before the next viewer has it the
// frame is compared with what was made, and made again when it differs, so
// that every viewer starts from the frame it would have made itself. While
// one viewer has the frame (a hand-out within a hand-out on the thread),
// the others make their own.

#include "Corsa/MediaFrame.h"
#include "Corsa/Session/HandOutHoldings.h"

namespace Corsa {

class CHandOutFrame final : public IHandOutHolding {
public:
    // One a kind of packet a thread hands out (a channel's video, its audio).
    enum Kind : int { kindVideo = 0, kindAudio = 1 };
    static constexpr int kinds = 2;

    // The thread's frame of that kind.
    static CHandOutFrame& of(Kind kind);

    // The shared frame for a viewer, for as long as the use lives.
    class CUse {
    public:
        // Null frame(): no packet, no hand-out open, or the frame is in
        // use: the caller makes its own.
        CUse(CHandOutFrame& holder, const Memory::CPacket* packet);
        ~CUse();
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;
        CMediaFrame* frame() const { return m_frame; }

    private:
        CHandOutFrame* m_holder = nullptr;
        CMediaFrame* m_frame = nullptr;
    };

    void letGo() override;
    // Whether a frame is held (tests: nothing is once the hand-out ends).
    bool holds() const { return m_frame.valid(); }

private:
    CMediaFrame* take(const Memory::CPacket& packet);
    bool madeFrom(const Memory::CPacket& packet) const;

    CMediaFrame m_frame;
    MediaFrameAttributes m_made; // what the frame had when it was made
    bool m_inUse = false;
};

} // namespace Corsa
