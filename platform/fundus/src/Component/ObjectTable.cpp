#include "Component/ObjectTable.h"
#include "ComponentInternal.h"

#include <algorithm>

namespace Component::Detail {

key_base::~key_base() = default;

CObjectTable::CObjectTable() = default;

CObjectTable::~CObjectTable()
{
    Fundus::CGuard guard(m_mutex);
    for (IUnknown* object : m_objects)
        object->m_table.store(nullptr);
    m_objects.clear();
}

void CObjectTable::lock()
{
    m_mutex.enter();
}

void CObjectTable::unlock()
{
    m_mutex.leave();
}

IUnknown* CObjectTable::find(const key_base& key)
{
    Fundus::CGuard guard(m_mutex);
    for (IUnknown* object : m_objects) {
        if (key.equal(object)) {
            object->m_refCount.fetch_add(1);
            addHandOver(object);
            return object;
        }
    }
    return nullptr;
}

bool CObjectTable::insert(IUnknown* object)
{
    Fundus::CGuard guard(m_mutex);
    if (!insertQuietly(object))
        return false;
    object->m_refCount.fetch_add(1);
    addHandOver(object);
    return true;
}

bool CObjectTable::insertQuietly(IUnknown* object)
{
    if (!object)
        return false;
    Fundus::CGuard guard(m_mutex);
    CObjectTable* none = nullptr;
    if (!object->m_table.compare_exchange_strong(none, this))
        return false;
    m_objects.push_back(object);
    return true;
}

bool CObjectTable::remove(IUnknown* object)
{
    Fundus::CGuard guard(m_mutex);
    auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found == m_objects.end())
        return false;
    m_objects.erase(found);
    object->m_table.store(nullptr);
    return true;
}

int CObjectTable::size()
{
    Fundus::CGuard guard(m_mutex);
    return static_cast<int>(m_objects.size());
}

void CObjectTable::eraseLocked(IUnknown* object)
{
    auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found != m_objects.end())
        m_objects.erase(found);
    object->m_table.store(nullptr);
}

} // namespace Component::Detail
