#include "StreamSource/EncodeConfigPool.h"

#include <mutex>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// A device has a few encoder streams, so the pool is a short list searched
// in full when a viewer starts (never on the frame path).
struct Pool {
    std::mutex mutex;
    std::vector<std::weak_ptr<const Json::Value>> configs;
};

Pool& pool()
{
    static Pool* kept = new Pool(); // outlives holders destroyed at exit
    return *kept;
}

} // namespace

std::shared_ptr<const Json::Value> shareEncodeConfig(const Json::Value& config)
{
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.mutex);
    for (const auto& weak : p.configs) {
        std::shared_ptr<const Json::Value> kept = weak.lock();
        if (kept && *kept == config)
            return kept;
    }
    std::erase_if(p.configs, [](const std::weak_ptr<const Json::Value>& w) { return w.expired(); });
    auto made = std::make_shared<const Json::Value>(config);
    p.configs.push_back(made);
    return made;
}

} // namespace Ostrel::Flumen
