#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Version.h"

namespace Host {

// The factory of a host component that exists once: it hands out the one
// instance it was built with (class id "Local"). The instance belongs to the
// host's component set, so its destroy does nothing.
template <class Interface>
class TSharedInstanceFactory : public Interface::IFactory {
public:
    explicit TSharedInstanceFactory(Interface& instance) : m_instance(instance) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_instance; }

private:
    Interface& m_instance;
};

// Version record of the sample host's components.
inline Fundus::CVersion hostComponentVersion(const char* name)
{
    return Fundus::CVersion(name, 1, 0, 0, "$Rev: 0 $", "Mar 10 2026");
}

} // namespace Host
