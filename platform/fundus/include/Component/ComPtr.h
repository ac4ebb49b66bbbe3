#pragma once

#include <utility>

#include "Component/ComponentHelper.h"
#include "Component/IClient.h"

namespace Component {

// A component reference: the instance and the client that owns it. Copies
// add a reference to both, the end of the last copy releases both; every
// call through -> first makes the owning client the current user.
template <class I>
class TComPtr {
public:
    TComPtr() = default;
    // Takes over one reference on each (either may be null).
    TComPtr(I* instance, IClient* client) : m_instance(instance), m_client(client) {}

    TComPtr(const TComPtr& other) : m_instance(other.m_instance), m_client(other.m_client)
    {
        CComponentHelper::addRef(asUnknown(m_instance));
        CComponentHelper::addRef(m_client);
    }
    TComPtr(TComPtr&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_client(std::exchange(other.m_client, nullptr))
    {
    }
    TComPtr& operator=(TComPtr other) noexcept
    {
        std::swap(m_instance, other.m_instance);
        std::swap(m_client, other.m_client);
        return *this;
    }
    ~TComPtr() { reset(); }

    void reset()
    {
        I* instance = std::exchange(m_instance, nullptr);
        IClient* client = std::exchange(m_client, nullptr);
        CComponentHelper::release(asUnknown(instance));
        CComponentHelper::release(client);
    }

    I* operator->() const
    {
        CComponentHelper::setAsCurrentUser(m_client);
        return m_instance;
    }
    I& operator*() const
    {
        CComponentHelper::setAsCurrentUser(m_client);
        return *m_instance;
    }

    I* get() const { return m_instance; }
    IClient* getClient() const { return m_client; }
    bool empty() const { return m_instance == nullptr; }
    explicit operator bool() const { return m_instance != nullptr; }

private:
    static IUnknown* asUnknown(I* instance) { return instance; }

    I* m_instance = nullptr;
    IClient* m_client = nullptr;
};

} // namespace Component
