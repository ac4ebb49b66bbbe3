#pragma once

#include "Flumen/ICapacitySet.h"
#include "Fundus/Mutex.h"

namespace Ostrel::Flumen {

// The one capability set of the process (built on the first create of its
// factory). Any thread may read or write it; readers get a copy.
class FLUMEN_INTERNAL CCapacitySet : public ICapacitySet {
public:
    static CCapacitySet& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    // Merges the known members; false (with what came before the failure
    // kept) for a null config, an "httpPrivate" without any of "live", "vod",
    // "talk", "linkMode", "adaptiveStream", or a "summary" or
    // "protocolStyle" text outside 1..128 characters.
    bool setConfigCaps(Json::Value& config) override;
    bool getConfigCaps(Json::Value& out) override;

    CCapacitySet();
    ~CCapacitySet() override;

private:
    Json::Value m_document;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
