#pragma once
// What a thread's viewers of one frame share while the thread hands that
// frame out. Each viewer taking its own reference to a shared object (the
// encoder's block, the packer's packing) writes that object's count, and
// with the hand-out cut into shares every sender thread writes the same
// counts at every viewer: their lines go from core to core. A thread that
// takes one reference for its viewers writes a shared count once a frame.
//
// A hand-out is the thread's outermost CSendBatch::CScope (the shares'
// threads and the single-share hand-out each run inside one). A holding is
// let go when that scope closes, so that nothing a hand-out held outlives
// it on the thread, and none is taken where no batch is open (the sendmsg
// path, or outside a hand-out).

#include <cstdint>

namespace Corsa {

class IHandOutHolding {
public:
    // Drops what was held for the hand-out that ends; on its own thread.
    virtual void letGo() = 0;

protected:
    ~IHandOutHolding() = default;
};

class CHandOutHoldings {
public:
    // Whether the thread is inside a hand-out: a holding may be taken.
    static bool open();
    // The holding is let go when the thread's hand-out ends (once however
    // often it is named). The holding is the thread's own and outlives the
    // hand-out.
    static void letGoAtEnd(IHandOutHolding& holding);
    // The monotonic clock in milliseconds, read once a hand-out: the thread's
    // viewers of the frame are handed the same moment, that of the first to
    // ask. Outside a hand-out, a reading of its own.
    static uint64_t clockMs();
    // The end of the thread's hand-out (the batch scope's close).
    static void end();
};

} // namespace Corsa
