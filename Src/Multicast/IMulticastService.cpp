/*
 * Supplies the interface's id and its plain definitions. The three calls below ignore their
 * argument, set errReserved as the last error and return false, which a caller must read as a
 * refusal with nothing changed.
 */
#include "Flumen/IMulticastService.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

const char* IMulticastService::IFactory::iid() { return "IMulticastService"; }

IMulticastService::IFactory::~IFactory() = default;

IMulticastService::~IMulticastService() = default;

bool IMulticastService::updateTransStrategy(const CEncodeConfig&)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IMulticastService::stopByConfig(const CRemoteChannelsConfig&)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IMulticastService::updateConfig(const CMulticastConfig&)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

} // namespace Ostrel::Flumen
