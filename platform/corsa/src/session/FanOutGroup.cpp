#include "FanOutGroup.h"

#include "Corsa/Session/HandOutHoldings.h"
#include "Corsa/Session/SendBatch.h"
#include "SourceGroup.h"

#include <algorithm>

namespace Corsa {

IFanOut::~IFanOut() = default;

namespace Detail {

CFanOutGroup::CFanOutGroup(std::shared_ptr<CFramePacker> packer, std::shared_ptr<CSourceGroup> group)
    : m_packer(std::move(packer)), m_group(std::move(group))
{
}

CFanOutGroup::~CFanOutGroup() = default;

void CFanOutGroup::add(CFanOutMember* member, ILiveStreamSource* source, const WalkLane& lane)
{
    Entry e{lane, member, source, {}};
    std::lock_guard<std::mutex> g(m_mutex);
    member->walkSlot = m_entries.size();
    m_entries.push_back(e);
}

bool CFanOutGroup::remove(const CFanOutMember* member)
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = member->walkSlot < m_entries.size() && m_entries[member->walkSlot].member == member
                  ? m_entries.begin() + static_cast<std::ptrdiff_t>(member->walkSlot)
                  : std::find_if(m_entries.begin(), m_entries.end(),
                                 [member](const Entry& e) { return e.member == member; });
    if (it == m_entries.end()) return false;
    foldEntry(*it);
    it = m_entries.erase(it);
    for (; it != m_entries.end(); ++it) --it->member->walkSlot;
    return true;
}

void CFanOutGroup::fold(const CFanOutMember* member)
{
    std::lock_guard<std::mutex> g(m_mutex);
    const size_t at = member->walkSlot;
    if (at < m_entries.size() && m_entries[at].member == member) foldEntry(m_entries[at]);
}

size_t CFanOutGroup::size()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_entries.size();
}

void CFanOutGroup::walk(int mediaIndex, CMediaFrame& frame)
{
    if (!frame.valid()) return;
    // The players' writes of the frame go to the kernel together, once the
    // group's lock is let go: what a write's result sets off (a failed
    // channel, a session stepping out) may take that lock.
    CSendBatch::CScope batch;
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_entries.empty()) return;
    // A viewer that starts later begins with the GOP under way: the
    // sessions here no longer offer the frame to the group one by one.
    if (m_group) m_group->remember(mediaIndex, frame);
    auto packed = m_packer->pack(frame, 0, mediaIndex);
    if (!packed || packed->chunks.empty()) return;
    // The meters' clock on either path: the hand-out's one reading.
    const uint64_t now = CHandOutHoldings::clockMs();
    std::vector<Entry> gone;
    std::vector<bool> skip;
    const size_t n = m_entries.size();
    size_t kept = 0;
    // The entries themselves are asked for further ahead than the lines
    // their lanes point to: warming those reads the entry.
    auto fetch = [this, n](size_t at) {
        if (at >= n) return;
        const char* e = reinterpret_cast<const char*>(&m_entries[at]);
        __builtin_prefetch(e);
        __builtin_prefetch(e + 64, 1);
    };
    auto warm = [this, n](size_t at) {
        if (at < n) CFanOutMember::warmLane(m_entries[at].lane);
    };
    for (size_t i = 0; i < fetchAhead && i < n; ++i) fetch(i);
    for (size_t i = 0; i < warmAhead && i < n; ++i) warm(i);
    for (size_t i = 0; i < n; ++i) {
        fetch(i + fetchAhead);
        warm(i + warmAhead);
        Entry& e = m_entries[i];
        const int r = CFanOutMember::walkTurn(e.lane, packed, frame, now, e.tally);
        if (r == CFanOutMember::walkSent) {
            if (kept != i) {
                m_entries[kept] = e;
                m_entries[kept].member->walkSlot = kept;
            }
            ++kept;
            continue;
        }
        // A slow peer is cut here and takes its own path: it holds nobody up.
        gone.push_back(e);
        skip.push_back(r == CFanOutMember::walkRefused);
    }
    m_entries.resize(kept);
    if (!gone.empty()) release(gone, skip, frame);
}

void CFanOutGroup::dissolve()
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<Entry> gone;
    gone.swap(m_entries);
    const std::vector<bool> skip(gone.size(), false);
    release(gone, skip, CMediaFrame());
}

void CFanOutGroup::release(std::vector<Entry>& gone, const std::vector<bool>& skip, const CMediaFrame& frame)
{
    for (size_t i = 0; i < gone.size(); ++i) {
        foldEntry(gone[i]);
        gone[i].member->walkLeft(skip[i], frame);
        gone[i].source->leaveFanOut(this);
    }
}

std::shared_ptr<CFanOutGroup> CSourceGroup::fanOut(const std::shared_ptr<CFramePacker>& packer,
                                                   const std::shared_ptr<CSourceGroup>& self)
{
    if (!packer) return nullptr;
    std::lock_guard<std::mutex> g(m_mutex);
    std::erase_if(m_fanOuts, [](const auto& e) { return e.second.expired(); });
    auto& slot = m_fanOuts[packer.get()];
    auto found = slot.lock();
    if (found) return found;
    found = std::make_shared<CFanOutGroup>(packer, self);
    slot = found;
    return found;
}

} // namespace Detail
} // namespace Corsa
