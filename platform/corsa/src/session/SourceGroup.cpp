#include "SourceGroup.h"

#include <atomic>

namespace Corsa::Detail {

namespace {
// Never destroyed: a media session may still leave its group from a reactor
// thread while the process runs its exit-time destructors.
std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::shared_ptr<CSourceGroup>>& registry()
{
    static auto* r = new std::map<std::string, std::shared_ptr<CSourceGroup>>;
    return *r;
}
// Serials are drawn from one counter for every group: a session that moves
// to another source (switchMedia) keeps the last serial its start sent, and
// must never take the new source's frames for ones it already sent.
uint64_t nextSerial()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

std::shared_ptr<CFramePacker> CSourceGroup::packer(int mediaIndex, int form, int maxPacket, int payloadType, bool ntp)
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto& p = m_packers[{mediaIndex, form, maxPacket, payloadType, ntp}];
    if (!p) p = std::make_shared<CFramePacker>(form, maxPacket, payloadType, ntp);
    return p;
}

std::shared_ptr<CFramePacker> CSourceGroup::joinStart(const std::string& key, const CMediaFrame& first,
                                                      const std::function<std::shared_ptr<CFramePacker>()>& make)
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_startPackers.find(key);
    if (it != m_startPackers.end()) {
        auto found = it->second.lock();
        if (found && (found->packedNothing() || found->holds(first))) {
            found->markShared();
            return found;
        }
    }
    // The converter is made here, under the lock: a constructor of the
    // library's own, it calls nothing back.
    auto made = make();
    if (!made) return nullptr;
    // A key names one start frame: entries of converters nobody holds any
    // more go whenever a new one comes.
    std::erase_if(m_startPackers, [](const auto& e) { return e.second.expired(); });
    m_startPackers[key] = made;
    return made;
}

void CSourceGroup::publishNewest(const uint8_t* buffer, uint64_t pts, uint64_t serial)
{
    const uint32_t change = m_newestChange.load(std::memory_order_relaxed);
    m_newestChange.store(change + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_newestBuffer.store(buffer, std::memory_order_relaxed);
    m_newestPts.store(pts, std::memory_order_relaxed);
    m_newestSerial.store(serial, std::memory_order_relaxed);
    m_newestChange.store(change + 2, std::memory_order_release);
}

uint64_t CSourceGroup::remember(int mediaIndex, const CMediaFrame& frame)
{
    // The frame another viewer's turn has just taken: no lock to share
    // with the other sender threads.
    if (const uint8_t* buffer = frame.getBuffer()) {
        const uint32_t before = m_newestChange.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            const uint8_t* newest = m_newestBuffer.load(std::memory_order_relaxed);
            const uint64_t pts = m_newestPts.load(std::memory_order_relaxed);
            const uint64_t serial = m_newestSerial.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_newestChange.load(std::memory_order_relaxed) == before && newest == buffer &&
                pts == frame.getPts())
                return serial;
        }
    }
    std::lock_guard<std::mutex> g(m_mutex);
    // Newest first, through the whole GOP: a source that starts late hands
    // its session the GOP's key frame again, which must not start a new one.
    for (size_t i = m_gop.size(); i > 0; --i)
        if (m_gop[i - 1].frame.sharesWith(frame) && m_gop[i - 1].frame.getPts() == frame.getPts())
            return m_gop[i - 1].serial;
    if (FrameType::isVideo(frame.getType()) && FrameType::isKey(frame.getType())) {
        clearGopLocked();
    } else if (m_gop.empty()) {
        return 0; // nothing to start with before the first key frame
    }
    if (m_gop.size() >= maxGopFrames || m_gopBytes + frame.size() > maxGopBytes) {
        // A GOP this long is no use to start with: wait for the next key frame.
        clearGopLocked();
        return 0;
    }
    const uint64_t serial = nextSerial();
    m_gop.push_back({mediaIndex, frame, serial});
    m_gopBytes += frame.size();
    publishNewest(m_gop.back().frame.getBuffer(), frame.getPts(), serial);
    return serial;
}

void CSourceGroup::clearGopLocked()
{
    publishNewest(nullptr, 0, 0);
    m_gop.clear();
    m_gopBytes = 0;
}

void CSourceGroup::feedStarted()
{
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_feeding;
}

void CSourceGroup::feedStopped()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_feeding > 0) --m_feeding;
    if (m_feeding == 0) clearGopLocked();
}

std::vector<CSourceGroup::GopFrame> CSourceGroup::gopSince(uint64_t after)
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<GopFrame> out;
    for (const auto& f : m_gop)
        if (f.serial > after) out.push_back(f);
    return out;
}

bool CSourceGroup::claimKeyFrameRequest(const void* source, bool startsFromCache)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (startsFromCache && !m_gop.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto [last, fresh] = m_lastKeyRequest.try_emplace(source, now);
    if (!fresh) {
        if (now - last->second < keyRequestGap) return false;
        last->second = now;
    }
    // Sources come and go with their sessions; forget the long-idle ones.
    if (m_lastKeyRequest.size() > 64) {
        for (auto it = m_lastKeyRequest.begin(); it != m_lastKeyRequest.end();)
            it = now - it->second >= keyRequestGap ? m_lastKeyRequest.erase(it) : std::next(it);
    }
    return true;
}

std::shared_ptr<CSourceGroup> CSourceGroup::join(const std::string& id)
{
    if (id.empty()) return std::make_shared<CSourceGroup>(id);
    std::lock_guard<std::mutex> g(registryMutex());
    auto& group = registry()[id];
    if (!group) group = std::make_shared<CSourceGroup>(id);
    ++group->m_sessions;
    return group;
}

void CSourceGroup::leave(const std::shared_ptr<CSourceGroup>& group)
{
    if (!group || group->m_id.empty()) return;
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = registry().find(group->m_id);
    if (it == registry().end() || it->second != group) return;
    if (--group->m_sessions <= 0) registry().erase(it);
}

int CSourceGroup::count(const std::string& id)
{
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = registry().find(id);
    return it == registry().end() ? -1 : it->second->m_sessions;
}

} // namespace Corsa::Detail
