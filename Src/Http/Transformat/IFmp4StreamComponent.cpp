/*
 * Fallback bodies for the component interface: both create calls report through notImplemented and
 * hand back null, so a caller must test the pointer unless an implementation overrides them.
 */
#include "Http/Transformat/IFmp4StreamComponent.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* IFmp4StreamComponent::IFactory::iid() { return "Flumen.Fmp4StreamComponent"; }

IFmp4StreamComponent::IFactory::~IFactory() = default;

IFmp4StreamComponent::~IFmp4StreamComponent() = default;

Corsa::ITransformat* IFmp4StreamComponent::createTransformat(int, int)
{
    notImplemented();
    return nullptr;
}

Corsa::IMediaAdapter* IFmp4StreamComponent::createMediaAdapter()
{
    notImplemented();
    return nullptr;
}

} // namespace Ostrel::Flumen
