#include "StreamSource/EncodeConfigPool.h"

#include "Corsa/SharedPool.h"

namespace Ostrel::Flumen {

namespace {

// A device has a few encoder streams: the member count is bucket enough.
struct ConfigHash {
    size_t operator()(const Json::Value& config) const { return config.size(); }
};

} // namespace

std::shared_ptr<const Json::Value> shareEncodeConfig(const Json::Value& config)
{
    static auto* pool = new Corsa::TSharedPool<Json::Value, ConfigHash>(); // outlives holders destroyed at exit
    return pool->share(config);
}

} // namespace Ostrel::Flumen
