#pragma once

// The component framework: look-up by name and class id, creation, and the
// reference that holds an instance with its owning client.

#include <type_traits>
#include <utility>

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/ComponentHelper.h"
#include "Component/FactoryRegistration.h"
#include "Component/IClient.h"
#include "Component/IUnknown.h"
#include "Component/ObjectTable.h"
#include "Component/ServerInfo.h"

namespace Component {

namespace Detail {

// Asks the factory: instance(args...) when it has such a form (shared
// instances), else create(args...).
template <class Factory, class... Args>
IUnknown* askFactory(Factory* factory, Args&&... args)
{
    if constexpr (requires { factory->instance(std::forward<Args>(args)...); })
        return factory->instance(std::forward<Args>(args)...);
    else
        return factory->create(std::forward<Args>(args)...);
}

template <class I, bool shared, class Ask>
TComPtr<I> makeComPtr(const char* name, const ClassID& classId, const ServerInfo& info, Ask&& ask)
{
    IClient* client = nullptr;
    auto* factory = dynamic_cast<typename I::IFactory*>(
        CComponentHelper::getComponentFactory(name, classId, info, client));
    if (!factory) {
        CComponentHelper::release(client);
        return {};
    }
    // The factory works as the owning client (it may ask who that is).
    CComponentHelper::setAsCurrentUser(client);
    IUnknown* unknown = ask(factory);
    unknown = shared ? CComponentHelper::makeComponentInstance(unknown)
                     : CComponentHelper::makeComponentObject(unknown);
    I* instance = dynamic_cast<I*>(unknown);
    if (!instance) {
        CComponentHelper::release(unknown);
        CComponentHelper::release(client);
        return {};
    }
    return TComPtr<I>(instance, client);
}

} // namespace Detail

// The shared instance of I (factory name I::IFactory::iid()) for the class id
// and record; args go to the factory's instance(...) when it has that form,
// else to create(...). Empty when there is no such factory (or it is not an
// I::IFactory), the login is refused or nothing is made.
//
// getComponentInstance<IClient>(classId, info, userId) answers the live
// client of that user (IClient::IFactory::instance), which is also its own
// owning client.
template <class I, class... Args>
TComPtr<I> getComponentInstance(const ClassID& classId, const ServerInfo& info, Args&&... args)
{
    if constexpr (std::is_same_v<I, IClient> && sizeof...(Args) == 1 &&
                  (std::is_convertible_v<Args, int> && ...)) {
        IClient* client = IClient::IFactory::instance(static_cast<int>(args)...);
        CComponentHelper::addRef(client);
        return TComPtr<IClient>(client, client);
    } else {
        return Detail::makeComPtr<I, true>(I::IFactory::iid(), classId, info, [&](typename I::IFactory* factory) {
            return Detail::askFactory(factory, std::forward<Args>(args)...);
        });
    }
}

// Same as getComponentInstance, with the factory's create(...) always.
template <class I, class... Args>
TComPtr<I> getComponent(const ClassID& classId, const ServerInfo& info, Args&&... args)
{
    return Detail::makeComPtr<I, true>(I::IFactory::iid(), classId, info, [&](typename I::IFactory* factory) {
        return factory->create(std::forward<Args>(args)...);
    });
}

// A new object of I from the factory registered under name (null: the
// interface's iid()), made by create(args...), owned by a client for
// ServerInfo::none. Empty when absent.
template <class I, class... Args>
TComPtr<I> createComponentObject(const char* name, const ClassID& classId, Args&&... args)
{
    return Detail::makeComPtr<I, false>(name ? name : I::IFactory::iid(), classId, ServerInfo::none,
                                        [&](typename I::IFactory* factory) {
                                            return factory->create(std::forward<Args>(args)...);
                                        });
}

} // namespace Component
