/*
 * Keeps named JSON tables in memory over one file per table, together with the JSON reading and
 * writing this rests on. A lookup goes from the cache to the file and then to the default; a table
 * that was read or set stays cached, so later edits of its file go unseen until setFolder clears
 * the cache. A change is written to the file first and reaches memory only when that worked. The
 * cache and the defaults share one mutex; readFile takes no lock itself, so its callers hold it
 * already.
 */
#include "device/ConfigTables.h"

#include "device/BareName.h"

#include "Flumen/Config/JsonText.h"

#include <Corsa/PrintLog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Host {

namespace fs = std::filesystem;

namespace {

// Taken from the parser's own limits, so that the check on the file and the parse agree on the
// largest size.
constexpr uintmax_t maxJsonFileSize = Ostrel::Flumen::JsonRead::hostJsonLimits.maxBytes;
// The device description, which shares the folder but is read on its own.
constexpr const char* descriptionTableName = "device";

// The JSON library's first error ("* Line 1, Column 27\n  Syntax error: ...")
// on one line: "line 1, column 27: Syntax error: ...". A token it quotes from
// the text is left out, so that no part of a table (a key) reaches the log;
// its own quoted marks (',', '}') stay.
std::string oneLineJsonError(const std::string& raw)
{
    std::istringstream lines(raw);
    std::string position;
    std::string message;
    std::getline(lines, position);
    std::getline(lines, message);
    const std::string head = "* Line ";
    if (position.compare(0, head.size(), head) != 0 || message.empty())
        return raw;
    std::string text = "line " + position.substr(head.size());
    const size_t column = text.find(", Column ");
    if (column != std::string::npos)
        text.replace(column, 9, ", column ");
    message.erase(0, message.find_first_not_of(' '));
    if (!message.empty() && message.back() == '.')
        message.pop_back();
    std::string kept;
    for (size_t at = 0; at < message.size(); ++at) {
        const size_t close = message[at] == '\'' ? message.find('\'', at + 1) : std::string::npos;
        if (close == std::string::npos) {
            kept += message[at];
            continue;
        }
        // A quoted pair with at most one character inside is kept, anything longer is replaced:
        // ',' has its quotes two apart and stays, 'abc' has them four apart and becomes "the
        // value". A quote mark without a partner was copied as it is above.
        kept += close - at <= 2 ? message.substr(at, close - at + 1) : std::string("the value");
        at = close;
    }
    return text + ": " + kept;
}

} // namespace

bool parseJsonText(const std::string& text, Json::Value& out, std::string& error)
{
    return Ostrel::Flumen::JsonRead::parseText(text, out, &error, Ostrel::Flumen::JsonRead::hostJsonLimits);
}

bool readJsonFile(const std::string& path, Json::Value& out, std::string& error)
{
    std::error_code ec;
    // The size is asked for before the file is opened, so one that is too large is turned down
    // without being read into memory.
    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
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
        error = path + ": " + oneLineJsonError(error);
        return false;
    }
    return true;
}

bool writeJsonFile(const std::string& path, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, value) + "\n";
    // The new text goes to a file in the same folder, so that the rename below stays on one file
    // system and puts it in place in one step: a reader finds the old table or the whole new one,
    // not a half-written mix.
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        std::error_code ec;
        // The mode is set while the file is still empty, before any of the table's text goes in.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out << text;
        // Flushing here brings out a write error, such as a full disk, while the old file is still
        // in place.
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
    // The error of this call is not looked at: is_directory decides, which also covers a folder
    // that was there before. On failure the previous folder and its cached tables stay in use.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
    // The cached tables came from the former folder; the defaults belong to no folder and stay.
    m_tables.clear();
    return 0;
}

// Has three outcomes: true with the table, false with an empty why when no folder is set or no
// file is found, and false with a reason when something is there that cannot be read. Callers tell
// the last two apart by why alone, which is why it is cleared first.
bool CConfigTables::readFile(const std::string& name, Json::Value& out, std::string& why) const
{
    why.clear();
    if (m_folder.empty())
        return false;
    const std::string path = pathOf(name);
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    if (!fs::is_regular_file(path, ec)) {
        why = path + " is not a regular file";
        return false;
    }
    return readJsonFile(path, out, why);
}

std::vector<CConfigTables::Unreadable> CConfigTables::unreadableFiles() const
{
    std::vector<Unreadable> found;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folder.empty())
        return found;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.stem().string();
        // Besides the description this passes over files such as ".accounts.json", whose stem
        // starts with a dot, and a leftover "Encode.json.new", whose extension is ".new".
        if (path.extension() != ".json" || !isBareName(name) || name == descriptionTableName)
            continue;
        Json::Value table;
        std::string why;
        if (!readFile(name, table, why) && !why.empty())
            found.push_back({name, path.string(), why});
    }
    // Directory order is unspecified; sorting gives the same list for the same files.
    std::sort(found.begin(), found.end(), [](const Unreadable& a, const Unreadable& b) { return a.name < b.name; });
    return found;
}

bool CConfigTables::get(const std::string& name, Json::Value& out) const
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tables.find(name);
    if (it == m_tables.end()) {
        Json::Value stored;
        std::string why;
        // Only a successful read is cached. A missing or unreadable file is tried again at the
        // next get, so a mended one is picked up without a restart.
        if (readFile(name, stored, why))
            it = m_tables.emplace(name, stored).first;
        else if (!why.empty() && m_toldUnreadable.insert(name).second)
            CORSA_LOG(Corsa::logWarn,
                      "flumen-host: %s; the %s table runs on its defaults, and the file is left as it is\n",
                      why.c_str(), name.c_str());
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

bool CConfigTables::set(const std::string& name, const Json::Value& value, std::string* why)
{
    std::string reason;
    if (!isBareName(name)) {
        if (why)
            *why = "\"" + name + "\" is no table name";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A cached table was read from or written to its file before, so that file is replaced without
    // another look.
    if (!m_folder.empty() && m_tables.count(name) == 0) {
        // A file whose table was never read may hold the operator's edits
        // in a form we cannot read: those are not ours to replace.
        Json::Value stored;
        if (!readFile(name, stored, reason) && !reason.empty()) {
            if (why)
                *why = reason + "; it is left as it is";
            return false;
        }
    }
    // Without a folder the table is kept in memory alone. With one, a failed write returns before
    // m_tables is touched, so memory and file still agree.
    if (!m_folder.empty() && !writeJsonFile(pathOf(name), value)) {
        if (why)
            *why = "cannot write " + pathOf(name);
        return false;
    }
    m_tables[name] = value;
    return true;
}

bool CConfigTables::getDefault(const std::string& name, Json::Value& out) const
{
    // The name needs no check here, since it serves only as a map key and never becomes a path.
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
    // This replaces the default only: a stored table of the same name still wins in get.
    m_defaults[name] = value;
    return true;
}

bool CConfigTables::hasFile(const std::string& name) const
{
    if (!isBareName(name) || m_folder.empty())
        return false;
    std::error_code ec;
    return fs::exists(pathOf(name), ec);
}

bool CConfigTables::isStored(const std::string& name) const
{
    if (!isBareName(name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_tables.count(name))
        return true;
    Json::Value stored;
    std::string why;
    // The file must parse to count, so a broken one gives false here though hasFile gives true.
    // What was read is dropped, not cached.
    return readFile(name, stored, why);
}

} // namespace Host
