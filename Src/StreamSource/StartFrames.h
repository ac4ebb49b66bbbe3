#pragma once
// The frames since the last key frame, as a live feed keeps them for the
// plays that join it and a live source keeps them while it describes its
// stream from them and while its session has not started taking frames:
// handed on, oldest first, ahead of the next frame the session takes. A new
// play starts with the GOP under way rather than the next key frame, and no
// frame is lost between a play's start and its source's. Bounded: a GOP too
// long to keep is let go until the next key frame.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <atomic>
#include <cstddef>
#include <list>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CStartFrames {
public:
    static constexpr size_t maxFrames = 2000;
    static constexpr size_t maxBytes = 16u << 20;

    // A key frame starts the list again; nothing is held before one.
    void hold(const Corsa::CMediaFrame& frame);
    // What is held, oldest first; nothing is held afterwards.
    std::list<Corsa::CMediaFrame> take();
    // What is held, oldest first (shares of the frames); kept.
    std::list<Corsa::CMediaFrame> copy();
    void clear();
    // Whether anything is held (no lock: the frame path asks it every frame).
    bool any() const { return m_any.load(std::memory_order_acquire); }

private:
    void clearLocked();

    std::atomic<bool> m_any{false};
    Fundus::CMutex m_mutex;
    std::list<Corsa::CMediaFrame> m_frames;
    size_t m_bytes = 0;
};

} // namespace Ostrel::Flumen
