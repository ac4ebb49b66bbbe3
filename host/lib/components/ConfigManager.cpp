/*
 * Gives access to configuration tables and runs the procedures attached to a table's name when
 * store changes it. Verify and update procedures sit in two lists that share the same add, remove
 * and lookup helpers. One mutex guards the lists for short moments, while a second, recursive one
 * is held for the whole of a store. Where both are needed, the store mutex is taken first.
 */
#include "components/ConfigManager.h"

#include "components/HostFactory.h"

#include <algorithm>

namespace Host {

Fundus::CVersion CConfigManager::getVersion() { return hostComponentVersion("CConfigManager"); }

bool CConfigManager::getConfig(const char* name, Json::Value& table)
{
    return name != nullptr && m_tables.get(name, table);
}

bool CConfigManager::getConfigEx(const char* name, Json::Value& table) { return getConfig(name, table); }

bool CConfigManager::getDefault(const char* name, Json::Value& table)
{
    return name != nullptr && m_tables.getDefault(name, table);
}

bool CConfigManager::setDefault(const char* name, const Json::Value& table)
{
    return name != nullptr && m_tables.setDefault(name, table);
}

bool CConfigManager::add(std::vector<Entry>& list, const char* name, const Proc& proc)
{
    if (name == nullptr || proc.empty()) {
        return false;
    }
    // The same procedure may watch several tables, but joins one table's list once, so a single
    // detach is enough to remove it.
    for (const Entry& e : list) {
        if (e.name == name && e.proc == proc) {
            return false;
        }
    }
    list.push_back({name, proc});
    return true;
}

bool CConfigManager::remove(std::vector<Entry>& list, const char* name, const Proc& proc)
{
    if (name == nullptr) {
        return false;
    }
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Entry& e) { return e.name == name && e.proc == proc; });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

bool CConfigManager::attach(const char* name, Proc proc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return add(m_updates, name, proc);
}

bool CConfigManager::attachVerify(const char* name, Proc proc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return add(m_verifies, name, proc);
}

// The store mutex must come before the list mutex, as in store, or the two could deadlock. Being
// recursive, it lets a procedure detach with wait from inside its own store. Without wait, a store
// on another thread may still call the procedure from a copy it took earlier.
bool CConfigManager::detach(const char* name, Proc proc, bool wait)
{
    // Waiting means: no store() of another thread is still calling it.
    std::unique_lock<std::recursive_mutex> running(m_storeMutex, std::defer_lock);
    if (wait) {
        running.lock();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return remove(m_updates, name, proc);
}

bool CConfigManager::detachVerify(const char* name, Proc proc, bool wait)
{
    std::unique_lock<std::recursive_mutex> running(m_storeMutex, std::defer_lock);
    if (wait) {
        running.lock();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return remove(m_verifies, name, proc);
}

// Returns a copy, so the list mutex is free again before any procedure runs. A procedure can then
// attach or detach without deadlock or upsetting the caller's loop.
std::vector<CConfigManager::Proc> CConfigManager::procsOf(const std::vector<Entry>& list,
                                                          const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Proc> procs;
    for (const Entry& e : list) {
        if (e.name == name) {
            procs.push_back(e.proc);
        }
    }
    return procs;
}

int CConfigManager::store(const std::string& name, const Json::Value& table)
{
    std::lock_guard<std::recursive_mutex> running(m_storeMutex);
    int result = 0;
    // Every verify procedure runs, even after one has refused, and all share one result word. Only
    // the refusal bit counts: 0x21 comes back as 0x20, while 0x01 alone lets the table through.
    for (const Proc& verify : procsOf(m_verifies, name)) {
        verify(table, result);
    }
    if (result & resultRefused) {
        return resultRefused;
    }
    if (!m_tables.set(name, table)) {
        return -1;
    }
    // This list is read after the table is stored, so a getConfig from an update procedure comes
    // after the change. What these procedures put in result no longer matters: the return is 0.
    for (const Proc& update : procsOf(m_updates, name)) {
        update(table, result);
    }
    return 0;
}

size_t CConfigManager::attachedCount(const std::string& name) const { return procsOf(m_updates, name).size(); }
size_t CConfigManager::verifyCount(const std::string& name) const { return procsOf(m_verifies, name).size(); }

} // namespace Host
