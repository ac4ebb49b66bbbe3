/*
 * Prepares HLS playlists by URL and reports through one callback whether each is ready or has
 * failed. initm3u8list lists a store in m_pending and starts it; the outcome arrives in on_event,
 * and a failed start goes to withdraw. Whichever of the two removes the entry does the detaching,
 * the release and the callback, so each happens once per entry. m_mutex is not held while the
 * callback or a store's methods run.
 */
#include "Http/Hls/Server/SegmentManager.h"

#include "FlumenLog.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

// Also applies to URLs already pending, since the callback is copied when their entry is removed.
void CSegmentManager::setProc(const HlsM3u8Proc& proc)
{
    Fundus::CGuard guard(m_mutex);
    m_proc = proc;
}

size_t CSegmentManager::pendingCount()
{
    Fundus::CGuard guard(m_mutex);
    return m_pending.size();
}

// Returns 0 once the playlist is under way, or at once for a URL already pending, which gets no
// second callback. A failure gives -1 and is also reported through the callback, if one is set.
int CSegmentManager::initm3u8list(const std::string& url)
{
    HlsM3u8Proc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_proc;
    }
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], initm3u8list error, m_proc is empty! \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], url: %s\n", static_cast<void*>(this), redactUrlForLog(url).c_str());
    SegmentsPtr store;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_pending.count(url) != 0) {
            FLUMEN_LOG(logError, "[%p], url already exist, url: %s\n", static_cast<void*>(this),
                       redactUrlForLog(url).c_str());
            return 0;
        }
        // The leading slash keeps the marks apart: "/trunkedm4s/" does not contain "/m4s/". A URL
        // with none of them is plain ts.
        int kind = HlsSegmentKind::ts;
        if (url.find("/m4s/") != std::string::npos)
            kind = HlsSegmentKind::fmp4;
        else if (url.find("/trunkedts/") != std::string::npos)
            kind = HlsSegmentKind::streamedTs;
        else if (url.find("/trunkedm4s/") != std::string::npos)
            kind = HlsSegmentKind::streamedFmp4;
        store = CSegmentFactory::instance()->create(url, kind);
        // Listed before process starts, because on_event ignores a URL it does not find here.
        if (store) m_pending[url] = store;
    }
    if (!store) {
        FLUMEN_LOG(logError, "[%p], initm3u8list error, url:%s\n", static_cast<void*>(this),
                   redactUrlForLog(url).c_str());
        // No entry was made, so withdraw would find nothing; the failure is reported directly.
        proc(url.c_str(), M3u8ListResult::failed);
        return -1;
    }
    const int r = store->process(SegmentNumber::playlist, eventProc(), SegmentDataProc(), true);
    if (r < 0) {
        FLUMEN_LOG(logWarn, "[%p], data provider process failed, url: %s\n", static_cast<void*>(this),
                   redactUrlForLog(url).c_str());
        withdraw(url, store);
        return -1;
    }
    if (store->init(SegmentNumber::playlist) < 0) {
        FLUMEN_LOG(logError, "[%p], data provider init failed, url: %s\n", static_cast<void*>(this),
                   redactUrlForLog(url).c_str());
        withdraw(url, store);
        return -1;
    }
    // Attached already (r == 2) or not: the entry holds exactly one
    // registry use, given back by the one event that removes the entry.
    return 0;
}

// Does nothing if an event has already taken the entry, as that event then reports the result and
// releases the store.
void CSegmentManager::withdraw(const std::string& url, const SegmentsPtr& store)
{
    bool found = false;
    HlsM3u8Proc proc;
    {
        Fundus::CGuard guard(m_mutex);
        auto it = m_pending.find(url);
        if (it != m_pending.end()) {
            m_pending.erase(it);
            found = true;
            proc = m_proc;
        }
    }
    if (!found) return;
    store->detachEventProc(SegmentNumber::playlist, eventProc(), true);
    CSegmentFactory::instance()->releaseSegment(url, store);
    if (!proc.empty()) proc(url.c_str(), M3u8ListResult::failed);
}

void CSegmentManager::on_event(int type, void* info)
{
    const auto* e = static_cast<const SegmentEventInfo*>(info);
    const bool known =
        type == SegmentEvent::playlistFailed || type == SegmentEvent::playlistReady || type == SegmentEvent::statusError;
    if (!known || !e || !e->url) {
        FLUMEN_LOG(logError, "[%p], invalid event:%d, url: %p \n", static_cast<void*>(this), type,
                   e ? static_cast<const void*>(e->url) : nullptr);
        return;
    }
    const int result = type == SegmentEvent::playlistReady ? M3u8ListResult::ready : M3u8ListResult::failed;
    // Copied because the URL is needed after the callback, without relying on info.
    const std::string url = e->url;
    SegmentsPtr store;
    HlsM3u8Proc proc;
    {
        Fundus::CGuard guard(m_mutex);
        auto it = m_pending.find(url);
        // A second event for the same URL ends here, so the registry use is given back once.
        if (it == m_pending.end()) return;
        store = it->second;
        m_pending.erase(it);
        proc = m_proc;
    }
    if (!proc.empty()) {
        FLUMEN_LOG(logInfo, "[%p], url: %s, tsevent: %d\n", static_cast<void*>(this), redactUrlForLog(url).c_str(),
                   result);
        // Runs before the release below, so the entry's registry use is still held during the
        // callback.
        proc(url.c_str(), result);
    }
    store->detachEventProc(SegmentNumber::playlist, eventProc(), true);
    CSegmentFactory::instance()->releaseSegment(url, store);
}

} // namespace Ostrel::Flumen
