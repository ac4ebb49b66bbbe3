#include "Corsa/Session/SendBatch.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Session/HandOutHoldings.h"
#include "Fundus/ThreadObject.h"

#include <liburing.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Corsa {

ISendBatchTarget::~ISendBatchTarget() = default;

namespace {

// Room for the sends of one frame to about a thousand peers in one
// submission; a bigger fan-out goes in several, still one per this many.
constexpr unsigned ringEntries = 1024;
constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

// SUBMIT_ALL: a write that fails at submission (a peer's socket gone)
// must not keep the writes behind it from the kernel.
int makeRing(io_uring& ring, unsigned entries)
{
    io_uring_params p{};
    p.flags = IORING_SETUP_SUBMIT_ALL;
    return io_uring_queue_init_params(entries, &ring, &p);
}

std::once_flag g_chosen;
// Set once the choice has been made: every batch scope asks for the path,
// and libstdc++'s call_once looks up a thread-local of its own on every
// call, done or not.
std::atomic<bool> g_pathKnown{false};
std::atomic<int> g_path{CSendBatch::pathSendmsg};
std::atomic<bool> g_threadRingFailLogged{false};
// The "send path:" line of a process that may use io_uring waits for the
// first thread's ring: only then is it known which path the sends take.
std::atomic<bool> g_pathTold{false};

void choosePath()
{
    const char* forced = std::getenv("FLUMEN_SEND_PATH");
    if (forced && std::strcmp(forced, "sendmsg") == 0) {
        CORSA_LOG(logInfo, "[%p], send path: sendmsg (FLUMEN_SEND_PATH)\n", nullptr);
        return;
    }
    io_uring ring{};
    int r = makeRing(ring, 8);
    if (r < 0) {
        CORSA_LOG(logInfo, "[%p], send path: sendmsg (no io_uring here, errno %d)\n", nullptr, -r);
        return;
    }
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    const bool sends = probe && io_uring_opcode_supported(probe, IORING_OP_SENDMSG) &&
                       io_uring_opcode_supported(probe, IORING_OP_SEND);
    if (probe) io_uring_free_probe(probe);
    io_uring_queue_exit(&ring);
    if (!sends) {
        CORSA_LOG(logInfo, "[%p], send path: sendmsg (the kernel's io_uring has no SEND or SENDMSG)\n", nullptr);
        return;
    }
    // Told when the first ring is made or refused (CThreadBatch::open).
    g_path.store(CSendBatch::pathUring);
}

// One a peer and frame, written by the add and read by the submission:
// small, so that a submission of a thousand peers' writes reads few lines.
// The message header a write of several ranges needs lies apart (most have
// one range and go as a plain SEND).
struct Entry {
    int fd;
    uint32_t iovCount;
    uint32_t iovAt; // set at the submission: the units' array is still growing before
    ISendBatchTarget* target;
    size_t bytes;
    std::atomic<uint64_t>* slot; // the adder's ticket reads it
    long result;
};

// The tickets' words of one thread's batch, one per entry of a submission,
// reused by the next; a deque, so a ticket's slot stays where it is while
// the batch grows. Held by the thread and by every ticket that points in.
struct Slots {
    std::deque<std::atomic<uint64_t>> words;
};

// The batch of one thread; the ring is made at the thread's first batch.
class CThreadBatch {
public:
    ~CThreadBatch()
    {
        if (m_ringMade) io_uring_queue_exit(&m_ring);
    }

    bool open()
    {
        if (m_submitting || m_broken) return false;
        if (!m_ringMade) {
            int r = makeRing(m_ring, ringEntries);
            if (r < 0) {
                m_broken = true;
                if (!g_pathTold.exchange(true))
                    CORSA_LOG(logInfo, "[%p], send path: sendmsg (the first ring was refused, errno %d)\n", nullptr,
                              -r);
                else if (!g_threadRingFailLogged.exchange(true))
                    CORSA_LOG(logWarn, "[%p], no io_uring for this thread (errno %d): its sends use sendmsg\n",
                              static_cast<void*>(this), -r);
                return false;
            }
            m_ringMade = true;
            if (!g_pathTold.exchange(true)) CORSA_LOG(logInfo, "[%p], send path: io_uring\n", nullptr);
        }
        ++m_depth;
        return true;
    }

    void close()
    {
        if (--m_depth > 0) return;
        if (!m_entries.empty()) submit();
        // The writes keep what they send themselves: what the hand-out held
        // for its viewers goes with it.
        CHandOutHoldings::end();
    }

    bool isOpen() const { return m_depth > 0 && !m_submitting; }

    bool add(int fd, SendUnit& unit, ISendBatchTarget& target, std::shared_ptr<void>& slots,
             std::atomic<uint64_t>*& slot, uint64_t& generation)
    {
        if (!isOpen()) return false;
        size_t count = (unit.headLen ? 1 : 0);
        size_t bytes = unit.headLen;
        for (const auto& s : unit.segments)
            if (s.size) {
                ++count;
                bytes += s.size;
            }
        if (count == 0 || count > CSendBatch::maxRanges) return false;
        const size_t at = m_entries.size();
        if (at >= m_slots->words.size()) m_slots->words.emplace_back(0);
        std::atomic<uint64_t>* word = &m_slots->words[at];
        word->store(m_generation << CSendBatch::CTicket::stateBits | CSendBatch::CTicket::stateInFlight,
                    std::memory_order_relaxed);
        Entry e{fd, static_cast<uint32_t>(count), 0, &target, bytes, word, 0};
        m_entries.push_back(e);
        m_units.push_back(std::move(unit));
        slots = m_slots;
        slot = word;
        generation = m_generation;
        return true;
    }

private:
    void submit()
    {
        m_submitting = true;
        // The units stay where they are from here on: their ranges (a head
        // inside the unit too) can be pointed at.
        m_iovs.clear();
        m_msgs.clear();
        // Room for every header at once: the ring points into the array.
        m_msgs.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const SendUnit& unit = m_units[i];
            m_entries[i].iovAt = static_cast<uint32_t>(m_iovs.size());
            if (unit.headLen) m_iovs.push_back({const_cast<uint8_t*>(unit.head), unit.headLen});
            for (const auto& s : unit.segments)
                if (s.size) m_iovs.push_back({const_cast<uint8_t*>(s.data), s.size});
        }
        size_t next = 0;
        while (next < m_entries.size() && !m_broken) {
            unsigned queued = 0;
            while (next + queued < m_entries.size()) {
                io_uring_sqe* sqe = io_uring_get_sqe(&m_ring);
                if (!sqe) break;
                Entry& e = m_entries[next + queued];
                // One range (a frame packed once for all peers) goes as a
                // plain SEND: no message header for the kernel to copy in.
                if (e.iovCount == 1) {
                    const iovec& v = m_iovs[e.iovAt];
                    io_uring_prep_send(sqe, e.fd, v.iov_base, v.iov_len, sendFlags);
                } else {
                    msghdr& msg = m_msgs.emplace_back();
                    msg.msg_iov = &m_iovs[e.iovAt];
                    msg.msg_iovlen = e.iovCount;
                    io_uring_prep_sendmsg(sqe, e.fd, &msg, sendFlags);
                }
                io_uring_sqe_set_data64(sqe, next + queued);
                ++queued;
            }
            const bool ok = reap(next, queued);
            next += queued;
            if (!ok) break;
        }
        // What never reached the kernel: to its channel as "nothing taken",
        // so it queues and waits for the socket as after a full buffer.
        for (; next < m_entries.size(); ++next) m_entries[next].result = 0;
        // The results go out once the kernel has every write: no peer's
        // queue work delays the submission of the others. A write taken
        // whole settles in its slot alone, unless its channel asked for the
        // result meanwhile.
        using T = CSendBatch::CTicket;
        const uint64_t g = m_generation << T::stateBits;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            Entry& e = m_entries[i];
            if (e.result >= 0 && static_cast<size_t>(e.result) == e.bytes) {
                uint64_t expect = g | T::stateInFlight;
                if (e.slot->compare_exchange_strong(expect, g | T::stateQuiet, std::memory_order_acq_rel))
                    continue;
            }
            e.slot->store(g | T::stateCalled, std::memory_order_release);
            e.target->batchSent(e.result, m_units[i]);
        }
        // Every result of this generation is in: a ticket of it that still
        // finds another generation in its slot was settled quietly.
        ++m_generation;
        m_entries.clear();
        m_units.clear();
        m_iovs.clear();
        m_msgs.clear();
        m_submitting = false;
    }

    // Submits the entries [first, first + queued) and collects their
    // completions. False when the ring failed: a write the kernel had but
    // did not report is an error of its channel (what it wrote is not
    // known), one it never had is "nothing taken"; the thread gives up its
    // ring and writes with sendmsg from then on.
    bool reap(size_t first, unsigned queued)
    {
        for (unsigned i = 0; i < queued; ++i) m_entries[first + i].result = -EIO;
        unsigned submitted = 0;
        while (submitted < queued) {
            int r = io_uring_submit_and_wait(&m_ring, queued - submitted);
            if (r == -EINTR) continue;
            if (r <= 0) break;
            submitted += static_cast<unsigned>(r);
        }
        unsigned seen = 0;
        while (seen < submitted) {
            io_uring_cqe* cqe = nullptr;
            int r = io_uring_wait_cqe(&m_ring, &cqe);
            if (r == -EINTR) continue;
            if (r < 0) break;
            const uint64_t at = io_uring_cqe_get_data64(cqe);
            if (at >= first && at < first + queued) m_entries[at].result = cqe->res == -EAGAIN ? 0 : cqe->res;
            io_uring_cqe_seen(&m_ring, cqe);
            ++seen;
        }
        if (submitted == queued && seen == submitted) return true;
        CORSA_LOG(logWarn, "[%p], the send ring failed (%u of %u submitted, %u done): sendmsg from now on\n",
                  static_cast<void*>(this), submitted, queued, seen);
        // SQEs are taken in order: those past `submitted` never left.
        for (unsigned i = submitted; i < queued; ++i) m_entries[first + i].result = 0;
        io_uring_queue_exit(&m_ring);
        m_ringMade = false;
        m_broken = true;
        return false;
    }

    io_uring m_ring{};
    bool m_ringMade = false;
    bool m_broken = false;
    bool m_submitting = false;
    int m_depth = 0;
    uint64_t m_generation = 1;
    std::shared_ptr<Slots> m_slots = std::make_shared<Slots>();
    std::vector<Entry> m_entries;
    std::vector<SendUnit> m_units; // one per entry
    std::vector<iovec> m_iovs;
    std::vector<msghdr> m_msgs; // of the entries of several ranges, in the order they are queued
};

// This thread's batch, looked up once a call. Each use of a thread_local of
// a shared library costs a __tls_get_addr call, and with the batch's code
// inlined at its uses the compiler repeated it after every call it could
// not see into: about seven a peer's write and eleven per entry of the
// submission.
[[gnu::noinline]] CThreadBatch& threadBatch() { return Fundus::TThreadObject<CThreadBatch>::get(); }

} // namespace

CSendBatch::Path CSendBatch::path()
{
    if (!g_pathKnown.load(std::memory_order_acquire)) {
        std::call_once(g_chosen, choosePath);
        g_pathKnown.store(true, std::memory_order_release);
    }
    return static_cast<Path>(g_path.load(std::memory_order_relaxed));
}

void CSendBatch::setPath(Path p)
{
    std::call_once(g_chosen, choosePath);
    g_path.store(p);
}

bool CSendBatch::isOpen() { return threadBatch().isOpen(); }

bool CSendBatch::add(int fd, SendUnit& unit, ISendBatchTarget& target, CTicket& ticket)
{
    return threadBatch().add(fd, unit, target, ticket.m_slots, ticket.m_slot, ticket.m_generation);
}

bool CSendBatch::CTicket::settled() const
{
    if (!m_slot) return true;
    const uint64_t v = m_slot->load(std::memory_order_acquire);
    // Another generation in the slot: every result of ours went out before
    // it began, and a called one resets its ticket first.
    if ((v >> stateBits) != m_generation) return true;
    return (v & ((1u << stateBits) - 1)) == stateQuiet;
}

bool CSendBatch::CTicket::wantResult()
{
    if (!m_slot) return false;
    uint64_t v = m_slot->load(std::memory_order_acquire);
    for (;;) {
        if ((v >> stateBits) != m_generation) return false;
        const uint64_t state = v & ((1u << stateBits) - 1);
        if (state == stateQuiet) return false;
        if (state != stateInFlight) return true;
        if (m_slot->compare_exchange_weak(v, (m_generation << stateBits) | stateWanted, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return true;
    }
}

void CSendBatch::CTicket::reset()
{
    // The slots stay held: the next write of the same thread's batch then
    // takes the ticket without touching their count.
    m_slot = nullptr;
    m_generation = 0;
}

CSendBatch::CScope::CScope()
{
    if (path() == pathUring) m_opened = threadBatch().open();
}

CSendBatch::CScope::~CScope()
{
    if (m_opened) threadBatch().close();
}

} // namespace Corsa
