#pragma once
// One kernel submission for the writes of many sockets. The thread that
// hands one frame to many peers opens a batch around the hand-out; each
// peer's channel then adds its write to the batch instead of writing at
// once, and when the outermost scope closes the writes go to the kernel
// together (io_uring, one SENDMSG per peer). Each write's result comes back
// to the channel that added it, on the same thread, before the scope's end
// returns, so the bytes of an added write need only live until then.
//
// A write the kernel took whole, whose channel asked for nothing meanwhile,
// sends no result back: the batch would otherwise touch every peer's
// channel a second time per frame, long after its lines have left the
// cache. The channel learns from its ticket, when it next looks, that the
// write is settled; one that needs the result (something queued behind the
// write, a close) asks for it through the ticket first.
//
// The path is chosen once per process, the first time anyone asks: where
// the kernel offers no ring, refuses one, or the environment holds
// FLUMEN_SEND_PATH=sendmsg, no batch is ever open and channels write at
// once with sendmsg as before, and "send path: sendmsg (why)" is logged
// then. Otherwise the line waits for the first thread's ring: "send path:
// io_uring" when it is made, "send path: sendmsg (...)" when it is refused.
// setPath forces a path from then on (tests).

#include "Corsa/Session/SendUnit.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Corsa {

// Where the result of one added write goes.
class ISendBatchTarget {
public:
    virtual ~ISendBatchTarget();
    // Bytes the kernel took (fewer than offered: the rest is the target's
    // to queue), 0 when it took nothing now, or -errno, with the unit the
    // write was made of (the target's to keep or let go). Called on the
    // thread that closed the batch, with no lock of the batch held, once
    // for an added write that was not taken whole or whose ticket asked
    // for it (CSendBatch::CTicket::wantResult), and never otherwise.
    virtual void batchSent(long result, SendUnit& unit) = 0;
};

class CSendBatch {
public:
    enum Path : int { pathSendmsg = 0, pathUring = 1 };

    static Path path();
    static void setPath(Path path);

    // Ranges one added write may have (the rest of a bigger unit is
    // written by its channel at once).
    static constexpr size_t maxRanges = 64;

    // What the adder of a write holds of it: whether it is settled (the
    // kernel took it whole and no result comes) or its result is still due.
    // Used under the adder's own lock; any thread.
    class CTicket {
    public:
        // The write is done and taken whole: no result will come.
        bool settled() const;
        // Makes sure the result comes to the target: true when it is due
        // (it will come, or is on its way), false when the write was
        // already settled without one.
        bool wantResult();
        void reset();

        // A slot's word: the batch's generation, then one of these (the
        // batch's side of the ticket).
        enum State : uint64_t { stateInFlight = 0, stateWanted = 1, stateCalled = 2, stateQuiet = 3 };
        static constexpr unsigned stateBits = 2;

    private:
        friend class CSendBatch;
        std::shared_ptr<void> m_slots; // keeps m_slot alive past its thread's end
        std::atomic<uint64_t>* m_slot = nullptr;
        uint64_t m_generation = 0;
    };

    // Whether writes may be added on this thread now.
    static bool isOpen();
    // Adds one write of the unit's head and segments to fd; the batch
    // takes the unit (its storage lives until the write is done, in the
    // batch's own array rather than in the target: nothing of the target
    // is written for it) and hands it back with a result. False: nothing
    // added (no batch open here, too many ranges), the unit left as it
    // was: the caller writes itself.
    static bool add(int fd, SendUnit& unit, ISendBatchTarget& target, CTicket& ticket);

    // Opens this thread's batch (when the path is io_uring) for as long as
    // it lives; scopes nest, the outermost one submits, then lets go of
    // what the thread held for the hand-out (HandOutHoldings.h).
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
