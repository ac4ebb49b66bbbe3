#pragma once

#include "Component/FactoryRegistration.h"
#include "Component/IUnknown.h"

#include <new>

namespace Ostrel::Flumen {

// The "Local" factory of a component interface Face whose objects are
// Object: it makes them (null when out of memory) and takes its
// registration back when it goes.
template <class Face, class Object>
class TLocalFactory : public Face::IFactory {
public:
    ~TLocalFactory() override { this->unregisterFactory(Face::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return static_cast<Face*>(new (std::nothrow) Object()); }
};

} // namespace Ostrel::Flumen
