#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>

namespace Host {

// The device's configuration tables ("RTSP", "Encode", "Multicast" ...), one
// JSON file per table in the configuration folder (<folder>/<name>.json),
// with a default per table that applies while no file holds the table.
// Table names are bare names (see isBareName). Files are replaced as a
// whole (written beside and renamed), readable by the owner only. Safe to
// use from any thread.
class CConfigTables {
public:
    // Creates the folder when missing; 0 / -1.
    int setFolder(const std::string& folder);
    const std::string& folder() const { return m_folder; }

    // The stored table, else its default; false when there is neither or the
    // name is not a bare name.
    bool get(const std::string& name, Json::Value& out) const;
    // Stores a table (memory and file); false when the name is not bare or
    // the file cannot be written (the table is then unchanged).
    bool set(const std::string& name, const Json::Value& value);

    bool getDefault(const std::string& name, Json::Value& out) const;
    bool setDefault(const std::string& name, const Json::Value& value);

    // Whether the table came from (or went to) a file.
    bool isStored(const std::string& name) const;
    // Whether the folder has a file for the table, readable or not.
    bool hasFile(const std::string& name) const;

private:
    bool readFile(const std::string& name, Json::Value& out) const;

    std::string m_folder;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Json::Value> m_tables;
    std::map<std::string, Json::Value> m_defaults;
};

// Parses JSON text; false with `error` on a syntax error.
bool parseJsonText(const std::string& text, Json::Value& out, std::string& error);
// Reads and parses a JSON file (at most 4 MiB); false with `error`.
bool readJsonFile(const std::string& path, Json::Value& out, std::string& error);
// Writes a JSON file atomically with owner-only permissions; false on failure.
bool writeJsonFile(const std::string& path, const Json::Value& value);

} // namespace Host
