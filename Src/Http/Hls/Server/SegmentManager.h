#pragma once
// Starts the segmenting of a stream before any player asks for it: the store
// is made through the registry, asked for its playlist and held until the
// first playlist event, which the host hears of through its callback; the
// registry then keeps the store for its idle time.

#include "Flumen/Export.h"
#include "Flumen/HlsService.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Segments/SegmentFactory.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

// Results the host's callback receives.
namespace M3u8ListResult {
inline constexpr int ready = 0;
inline constexpr int failed = 1;
} // namespace M3u8ListResult

class FLUMEN_INTERNAL CSegmentManager {
public:
    CSegmentManager() = default;
    ~CSegmentManager() = default;
    CSegmentManager(const CSegmentManager&) = delete;
    CSegmentManager& operator=(const CSegmentManager&) = delete;

    void setProc(const HlsM3u8Proc& proc);
    // 0 when the store is on its way (or pending already), -1 on failure.
    int initm3u8list(const std::string& url);
    void on_event(int type, void* info);
    size_t pendingCount();

private:
    void withdraw(const std::string& url, const SegmentsPtr& store);
    SegmentEventProc eventProc() { return SegmentEventProc(&CSegmentManager::on_event, this); }

    HlsM3u8Proc m_proc;
    std::map<std::string, SegmentsPtr> m_pending;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
