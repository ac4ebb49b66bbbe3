#include "Component/IUnknown.h"
#include "Component/ObjectTable.h"
#include "ComponentInternal.h"

#include <algorithm>
#include <vector>

namespace Component {

namespace Detail {

namespace {
thread_local std::vector<IUnknown*> handedOver;
}

void addHandOver(IUnknown* object)
{
    handedOver.push_back(object);
}

bool takeHandOver(IUnknown* object)
{
    auto found = std::find(handedOver.begin(), handedOver.end(), object);
    if (found == handedOver.end())
        return false;
    handedOver.erase(found);
    return true;
}

} // namespace Detail

IUnknown::~IUnknown()
{
    // Destroyed without its last release (a static, or deleted directly):
    // the table must not keep a dangling entry.
    if (Detail::CObjectTable* table = m_table.load())
        table->remove(this);
}

int IUnknown::addRef()
{
    return m_refCount.fetch_add(1) + 1;
}

int IUnknown::release()
{
    // A reference handed over by a table and given back here.
    Detail::takeHandOver(this);

    Detail::CObjectTable* table = m_table.load();
    int left;
    if (table) {
        table->lock();
        left = m_refCount.fetch_sub(1) - 1;
        if (left == 0)
            table->eraseLocked(this);
        table->unlock();
    } else {
        left = m_refCount.fetch_sub(1) - 1;
    }
    if (left < 0) {
        // Released more often than referenced: keep the object as it is.
        m_refCount.fetch_add(1);
        return 0;
    }
    if (left == 0)
        destroy();
    return left;
}

IFactoryUnknown::~IFactoryUnknown()
{
    Detail::forgetFactory(this);
    Detail::forgetExitFactory(this);
}

} // namespace Component
