#include "device/ConfigTables.h"

#include "device/BareName.h"

#include "Flumen/Config/JsonText.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Host {

namespace fs = std::filesystem;

namespace {
constexpr uintmax_t maxJsonFileSize = Ostrel::Flumen::JsonRead::hostJsonLimits.maxBytes;
}

bool parseJsonText(const std::string& text, Json::Value& out, std::string& error)
{
    return Ostrel::Flumen::JsonRead::parseText(text, out, &error, Ostrel::Flumen::JsonRead::hostJsonLimits);
}

bool readJsonFile(const std::string& path, Json::Value& out, std::string& error)
{
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path;
        return false;
    }
    if (size > maxJsonFileSize) {
        error = path + " is larger than 4 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!parseJsonText(text.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool writeJsonFile(const std::string& path, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, value) + "\n";
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        std::error_code ec;
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

int CConfigTables::setFolder(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty())
        return -1;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
    m_tables.clear();
    return 0;
}

bool CConfigTables::readFile(const std::string& name, Json::Value& out) const
{
    if (m_folder.empty())
        return false;
    std::string path = m_folder + "/" + name + ".json";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::string error;
    return readJsonFile(path, out, error);
}

bool CConfigTables::get(const std::string& name, Json::Value& out) const
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tables.find(name);
    if (it == m_tables.end()) {
        Json::Value stored;
        if (readFile(name, stored))
            it = m_tables.emplace(name, stored).first;
    }
    if (it != m_tables.end()) {
        out = it->second;
        return true;
    }
    auto def = m_defaults.find(name);
    if (def == m_defaults.end())
        return false;
    out = def->second;
    return true;
}

bool CConfigTables::set(const std::string& name, const Json::Value& value)
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_folder.empty() && !writeJsonFile(m_folder + "/" + name + ".json", value))
        return false;
    m_tables[name] = value;
    return true;
}

bool CConfigTables::getDefault(const std::string& name, Json::Value& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_defaults.find(name);
    if (it == m_defaults.end())
        return false;
    out = it->second;
    return true;
}

bool CConfigTables::setDefault(const std::string& name, const Json::Value& value)
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaults[name] = value;
    return true;
}

bool CConfigTables::hasFile(const std::string& name) const
{
    if (!isBareName(name) || m_folder.empty())
        return false;
    std::error_code ec;
    return fs::exists(m_folder + "/" + name + ".json", ec);
}

bool CConfigTables::isStored(const std::string& name) const
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_tables.count(name))
        return true;
    Json::Value stored;
    return readFile(name, stored);
}

} // namespace Host
