/*
 * Keeps an ordered list of factory and name pairs and registers or unregisters them as one set. A
 * single flag records which state the set is in, so repeated calls of registerAll or unregisterAll
 * change nothing, and add consults it to bring a late entry into line.
 */
#include "components/ComponentTable.h"

#include <algorithm>
#include <cstring>

namespace Host {

bool CComponentTable::add(Component::IFactoryUnknown& factory, const char* name)
{
    if (!name || !*name)
        return false;
    // Only the same pair is a duplicate: one factory may join under two names, and two factories
    // may share one.
    for (const Entry& entry : m_entries)
        if (entry.factory == &factory && std::strcmp(entry.name, name) == 0)
            return false;
    // The name's pointer is stored, not its text, so the string must live as long as the entry.
    m_entries.push_back({&factory, name});
    if (m_registered)
        factory.registerFactory(name);
    return true;
}

bool CComponentTable::add(const std::vector<Entry>& entries)
{
    bool all = true;
    // all is tested last so that a failed entry does not keep the later ones from being added.
    for (const Entry& entry : entries)
        all = entry.factory && add(*entry.factory, entry.name) && all;
    return all;
}

void CComponentTable::registerAll()
{
    if (m_registered)
        return;
    m_registered = true;
    for (const Entry& entry : m_entries)
        entry.factory->registerFactory(entry.name);
}

void CComponentTable::unregisterAll()
{
    if (!m_registered)
        return;
    m_registered = false;
    // Last in, first out: a name shared by several factories goes back
    // through the states it went through.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        it->factory->unregisterFactory(it->name);
}

std::vector<std::string> CComponentTable::names() const
{
    std::vector<std::string> out;
    for (const Entry& entry : m_entries)
        if (std::find(out.begin(), out.end(), entry.name) == out.end())
            out.push_back(entry.name);
    return out;
}

} // namespace Host
