#pragma once
// One copy of each encoder stream's settings for all the live sources that
// keep them. Every viewer of a channel stream has its own local live
// source, and each kept the host's settings record (a JSON tree of a few
// hundred bytes in a dozen blocks) only to tell what changed when the
// encoder is set up anew; the viewers of one stream all hold the same tree.

#include "Flumen/Export.h"

#include <json/value.h>

#include <memory>

namespace Ostrel::Flumen {

// The pooled copy of `config`: the same object for equal settings while any
// holder keeps one; settings nobody holds any more leave the pool. Safe
// from any thread.
FLUMEN_INTERNAL std::shared_ptr<const Json::Value> shareEncodeConfig(const Json::Value& config);

} // namespace Ostrel::Flumen
