#pragma once
// One kernel submission for the writes of many sockets. The thread that
// hands one frame to many peers opens a batch around the hand-out; each
// peer's channel then adds its write to the batch instead of writing at
// once, and when the outermost scope closes the writes go to the kernel
// together (io_uring, one SENDMSG per peer). Each write's result comes back
// to the channel that added it, on the same thread, before the scope's end
// returns, so the bytes of an added write need only live until then.
//
// The path is chosen once per process, the first time anyone asks, and
// logged ("send path: io_uring" / "send path: sendmsg"): where the kernel
// offers no ring, refuses one, or the environment holds
// FLUMEN_SEND_PATH=sendmsg, no batch is ever open and channels write at
// once with sendmsg as before. setPath forces a path from then on (tests).

#include "Corsa/Session/SendUnit.h"

namespace Corsa {

// Where the result of one added write goes.
class ISendBatchTarget {
public:
    virtual ~ISendBatchTarget();
    // Bytes the kernel took (fewer than offered: the rest is the target's
    // to queue), 0 when it took nothing now, or -errno. Called once per
    // added write, on the thread that closed the batch, with no lock of
    // the batch held.
    virtual void batchSent(long result) = 0;
};

class CSendBatch {
public:
    enum Path : int { pathSendmsg = 0, pathUring = 1 };

    static Path path();
    static void setPath(Path path);

    // Ranges one added write may have (the rest of a bigger unit is
    // written by its channel at once).
    static constexpr size_t maxRanges = 64;

    // Whether writes may be added on this thread now.
    static bool isOpen();
    // Adds one write of the unit's head and segments to fd. The unit must
    // stay where it is, unchanged, until target.batchSent. False: nothing
    // added (no batch open here, too many ranges): the caller writes itself.
    // lines (up to maxLines, addresses only): what target.batchSent reads,
    // fetched a few results ahead of its turn (the kernel's copies for all
    // the other peers have run since the target was last touched).
    static constexpr size_t maxLines = 8;
    static bool add(int fd, const SendUnit& unit, ISendBatchTarget& target, const void* const* lines = nullptr,
                    size_t lineCount = 0);

    // Opens this thread's batch (when the path is io_uring) for as long as
    // it lives; scopes nest, the outermost one submits.
    class CScope {
    public:
        CScope();
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        bool m_opened = false;
    };
};

} // namespace Corsa
