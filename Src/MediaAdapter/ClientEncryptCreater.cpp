/*
 * Registers a factory whose creator objects make CMikeyAdapter instances. The component name leads
 * to the factory, create() to a creator, and createEncryptAdapter() to a new adapter. Both
 * allocations use the non-throwing new, so a caller has to expect null when memory runs out.
 */
#include "MediaAdapter/ClientEncryptCreater.h"

#include "MediaAdapter/MikeyAdapter.h"

#include "ComponentStep.h"
#include "Flumen/MediaAdapterComponents.h"
#include "Fundus/Error.h"

#include <new>

namespace Ostrel::Flumen {

const char* IClientEncryptCreater::IFactory::iid() { return "IClientEncryptCreater"; }
IClientEncryptCreater::IFactory::~IFactory() = default;

// The base makes no adapter: it records errReserved as the last error and returns null.
Corsa::IMediaAdapter* IClientEncryptCreater::createEncryptAdapter()
{
    Fundus::setLastError(Fundus::errReserved);
    return nullptr;
}

Fundus::CVersion CClientEncryptCreater::getVersion()
{
    return Fundus::CVersion("CClientEncryptCreater", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

Corsa::IMediaAdapter* CClientEncryptCreater::createEncryptAdapter() { return new (std::nothrow) CMikeyAdapter(); }

Component::IUnknown* CClientEncryptCreaterFactory::create() { return new (std::nothrow) CClientEncryptCreater(); }

} // namespace Ostrel::Flumen

void initFlumenOXEncryptClientComponent()
{
    // Static, so the factory is built once and outlives this call, staying usable for later
    // lookups.
    static Ostrel::Flumen::CClientEncryptCreaterFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenPVEncryptClientComponent", factory, "IClientEncryptCreater");
}
