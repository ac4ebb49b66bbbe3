#include "StreamSource/KeyFrameRequestGate.h"

#include "Fundus/Mutex.h"

#include <map>
#include <utility>

namespace Ostrel::Flumen::KeyFrameRequestGate {

bool claim(int channel, int subtype, uint64_t nowMs)
{
    static Fundus::CMutex* mutex = new Fundus::CMutex();
    static auto* last = new std::map<std::pair<int, int>, uint64_t>();
    Fundus::CGuard guard(*mutex);
    auto [entry, fresh] = last->try_emplace({channel, subtype}, nowMs);
    if (fresh) {
        return true;
    }
    if (nowMs >= entry->second && nowMs - entry->second < gapMs) {
        return false;
    }
    entry->second = nowMs;
    return true;
}

} // namespace Ostrel::Flumen::KeyFrameRequestGate
