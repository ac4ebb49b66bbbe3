/*
 * Lists the regular files of one folder and turns a name into a path for a reader. Both list() and
 * resolve() ask isBareName() first, and open() goes through resolve(), so a name reaches the
 * reader only after these checks. Until setFolder() succeeds the folder is empty and nothing is
 * listed or found.
 */
#include "device/Recordings.h"

#include "device/BareName.h"
#include "media/MediaReader.h"

#include <algorithm>
#include <filesystem>

namespace Host {

namespace fs = std::filesystem;

int CRecordings::setFolder(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return -1;
    m_folder = folder;
    return 0;
}

std::vector<CRecordings::Entry> CRecordings::list() const
{
    std::vector<Entry> entries;
    std::error_code ec;
    if (m_folder.empty())
        return entries;
    // A folder that cannot be opened gives the end iterator, so the list comes out empty.
    for (const fs::directory_entry& item : fs::directory_iterator(m_folder, ec)) {
        std::string name = item.path().filename().string();
        std::error_code sizeError;
        if (!isBareName(name) || !item.is_regular_file(sizeError))
            continue;
        Entry entry;
        entry.name = name;
        entry.size = static_cast<int64_t>(item.file_size(sizeError));
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool CRecordings::resolve(const std::string& name, std::string& path) const
{
    if (m_folder.empty() || !isBareName(name))
        return false;
    std::string candidate = m_folder + "/" + name;
    std::error_code ec;
    // is_regular_file() follows links, so a link passes on its target's type and the folder test
    // must come as well.
    if (!fs::is_regular_file(candidate, ec) || !isInsideFolder(m_folder, candidate))
        return false;
    path = candidate;
    return true;
}

int CRecordings::open(const std::string& name, CMediaReader& reader, std::string& error) const
{
    std::string path;
    if (!resolve(name, path)) {
        error = "no such recording";
        return -1;
    }
    if (reader.open(path) != 0) {
        error = reader.lastError();
        return -1;
    }
    return 0;
}

} // namespace Host
