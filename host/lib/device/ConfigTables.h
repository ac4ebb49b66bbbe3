#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Host {

// The device's configuration tables ("RTSP", "Encode", "Multicast" ...), one
// JSON file per table in the configuration folder (<folder>/<name>.json),
// with a default per table that applies while no file holds the table.
// Table names are bare names (see isBareName). Files are replaced as a
// whole (written beside and renamed), readable by the owner only. A file
// that is there but cannot be read is the operator's to mend: it is never
// written over, and its table runs on the default meanwhile. Safe to use
// from any thread.
class CConfigTables {
public:
    // A table file that cannot be read, and why (for a syntax error its line
    // and column).
    struct Unreadable {
        std::string name;
        std::string path;
        std::string why;
    };

    // Creates the folder when missing; 0 / -1.
    int setFolder(const std::string& folder);
    const std::string& folder() const { return m_folder; }

    // The stored table, else its default; false when there is neither or the
    // name is not a bare name.
    bool get(const std::string& name, Json::Value& out) const;
    // Stores a table (memory and file); false with why when the name is not
    // bare, the file is there but cannot be read, or it cannot be written
    // (the table and its file are then unchanged).
    bool set(const std::string& name, const Json::Value& value, std::string* why = nullptr);

    bool getDefault(const std::string& name, Json::Value& out) const;
    bool setDefault(const std::string& name, const Json::Value& value);

    // Whether the table came from (or went to) a file.
    bool isStored(const std::string& name) const;
    // Whether the folder has a file for the table, readable or not.
    bool hasFile(const std::string& name) const;

    // Every table file of the folder (<bare name>.json, the device
    // description "device.json" aside) that cannot be read, by name.
    std::vector<Unreadable> unreadableFiles() const;

private:
    std::string pathOf(const std::string& name) const { return m_folder + "/" + name + ".json"; }
    // Whether the table came from its file; why is empty when there is none.
    bool readFile(const std::string& name, Json::Value& out, std::string& why) const;

    std::string m_folder;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Json::Value> m_tables;
    mutable std::set<std::string> m_toldUnreadable; // named in the log once each
    std::map<std::string, Json::Value> m_defaults;
};

// Parses JSON text; false with `error` on a syntax error.
bool parseJsonText(const std::string& text, Json::Value& out, std::string& error);
// Reads and parses a JSON file (at most 4 MiB); false with `error`, which
// names the file and, for a syntax error, its line and column.
bool readJsonFile(const std::string& path, Json::Value& out, std::string& error);
// Writes a JSON file atomically with owner-only permissions; false on failure.
bool writeJsonFile(const std::string& path, const Json::Value& value);

} // namespace Host
