#pragma once

#include "Component/IUnknown.h"

#include <string>
#include <vector>

namespace Host {

// A set of host factories, each under its component name, registered and
// unregistered together. The factories belong to whoever added them and
// must outlive the table's registration.
class CComponentTable {
public:
    struct Entry {
        Component::IFactoryUnknown* factory;
        const char* name;  // the interface's iid()
    };

    CComponentTable() = default;
    ~CComponentTable() { unregisterAll(); }
    CComponentTable(const CComponentTable&) = delete;
    CComponentTable& operator=(const CComponentTable&) = delete;

    // Joins the set (registered at once when the set already is); false for
    // a null factory or name, or a factory already in the set under the name.
    bool add(Component::IFactoryUnknown& factory, const char* name);
    bool add(const std::vector<Entry>& entries);

    void registerAll();
    void unregisterAll();
    bool registered() const { return m_registered; }

    const std::vector<Entry>& entries() const { return m_entries; }
    // The component names of the set, each once, in the order they joined.
    std::vector<std::string> names() const;

private:
    std::vector<Entry> m_entries;
    bool m_registered = false;
};

} // namespace Host
