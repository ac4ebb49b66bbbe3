#pragma once
// The packings a thread's viewers ask its packers for during a hand-out
// (see Corsa/Session/HandOutHoldings.h). The thread's first asker of a
// packer takes the packer's lock and copies its packing's shared_ptr as
// before; the thread keeps it behind a small holder of its own, and hands
// every asker a copy of an alias whose count is the holder's: the shared
// packing's count and the packer's lock are touched once a thread and
// frame, and the copies the viewers' writes keep count on the thread's own
// line. The holder goes when the hand-out's last write lets go of it.

#include "Corsa/Session/HandOutHoldings.h"

#include <cstddef>
#include <memory>

namespace Corsa::Detail {

struct PackedFrame;

class CHandOutPackings final : public IHandOutHolding {
public:
    static CHandOutPackings& mine();

    struct Held {
        const void* packer = nullptr;
        std::shared_ptr<const PackedFrame> alias;
        bool inOrder = false; // its askers keep the packer's warm order
    };
    // What is held for the packer, null when nothing.
    const Held* find(const void* packer) const
    {
        for (const Held& h : m_held)
            if (h.packer == packer && h.alias) return &h;
        return nullptr;
    }
    // Holds the packing for the packer's later askers on this thread until
    // the hand-out ends; the alias to hand out.
    std::shared_ptr<const PackedFrame> hold(const void* packer, std::shared_ptr<const PackedFrame> packing,
                                            bool inOrder);
    void letGo() override;

private:
    // A few packers a thread (a channel's video and audio, forms side by side).
    static constexpr size_t count = 4;
    Held m_held[count];
    size_t m_replaceNext = 0;
};

} // namespace Corsa::Detail
