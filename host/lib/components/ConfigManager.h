#pragma once

#include "Manager/IConfigManager.h"
#include "device/ConfigTables.h"

#include <mutex>
#include <string>
#include <vector>

namespace Host {

// "ConfigManager" over the device's configuration tables. A change goes
// through store(): the verify procedures of the table run first and any of
// them may refuse it (0x20 in the result word); an accepted table is stored
// and handed to the update procedures. Procedures run on the storing thread,
// without the manager's lock, so they may call back into the manager.
class CConfigManager : public Manager::IConfigManager {
public:
    explicit CConfigManager(CConfigTables& tables) : m_tables(tables) {}

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool getConfig(const char* name, Json::Value& table) override;
    bool getDefault(const char* name, Json::Value& table) override;
    bool setDefault(const char* name, const Json::Value& table) override;
    bool attach(const char* name, Proc proc) override;
    bool detach(const char* name, Proc proc, bool wait) override;
    bool attachVerify(const char* name, Proc proc) override;
    bool detachVerify(const char* name, Proc proc, bool wait) override;
    bool getConfigEx(const char* name, Json::Value& table) override;

    // The host's own change of a table: 0 stored, 0x20 (and nothing stored)
    // when a verify procedure refused it, -1 when it could not be stored.
    int store(const std::string& name, const Json::Value& table);

    // How many procedures watch a table (for checks by the host's tests).
    size_t attachedCount(const std::string& name) const;
    size_t verifyCount(const std::string& name) const;

private:
    struct Entry {
        std::string name;
        Proc proc;
    };
    static bool add(std::vector<Entry>& list, const char* name, const Proc& proc);
    static bool remove(std::vector<Entry>& list, const char* name, const Proc& proc);
    std::vector<Proc> procsOf(const std::vector<Entry>& list, const std::string& name) const;

    CConfigTables& m_tables;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_updates;
    std::vector<Entry> m_verifies;
    // Serialises store() so that the procedures of one change finish before
    // the next begins, and lets detach wait for a running procedure.
    std::recursive_mutex m_storeMutex;
};

} // namespace Host
