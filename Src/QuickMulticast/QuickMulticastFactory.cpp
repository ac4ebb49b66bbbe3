#include "QuickMulticast/QuickMulticastFactory.h"

#include "ComponentStep.h"
#include "FlumenLog.h"
#include "QuickMulticast/QuickMulticast.h"

#include <new>

namespace Ostrel::Flumen {

// Senders outlive the factory: their sources and threads may be gone at exit.
QuickMulticastFactory::~QuickMulticastFactory() { unregisterFactory(IUdpMediaSender::IFactory::iid()); }

std::vector<QuickMulticastFactory::Entry>& QuickMulticastFactory::entries()
{
    if (!m_entries) m_entries = new std::vector<Entry>();
    return *m_entries;
}

Component::IUnknown* QuickMulticastFactory::instance(uint32_t channel, uint32_t streamType, uint32_t a, uint32_t b)
{
    std::array<uint32_t, 4> key{channel, streamType, a, b};
    Fundus::CGuard guard(m_mutex);
    for (const auto& e : entries())
        if (e.key == key) return e.instance;
    auto* sender = new (std::nothrow) CQuickMulticast(channel, streamType, a, b);
    if (!sender) {
        FLUMEN_LOG(logError, "new CQuickMulticast failed\n");
        return nullptr;
    }
    entries().push_back(Entry{key, sender});
    return sender;
}

} // namespace Ostrel::Flumen

void initFlumenQuickMulticastComponent()
{
    using namespace Ostrel::Flumen;
    static QuickMulticastFactory factory;
    registerComponentStep("initFlumenQuickMulticastComponent", factory, IUdpMediaSender::IFactory::iid());
}
