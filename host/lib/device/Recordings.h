#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Host {

class CMediaReader;

// The device's recordings: the media files of one folder, played back by
// name. Names come from clients, so only bare names are accepted and the
// file they name must lie inside the folder.
class CRecordings {
public:
    struct Entry {
        std::string name;
        int64_t size = 0;
    };

    // The folder must exist; 0 / -1.
    int setFolder(const std::string& folder);
    const std::string& folder() const { return m_folder; }

    // The regular files of the folder, sorted by name (re-read on each call).
    std::vector<Entry> list() const;

    // The file a name stands for; false for a name that is not bare, not
    // there, or leads out of the folder.
    bool resolve(const std::string& name, std::string& path) const;

    // Opens a recording for playback; 0, or -1 with `error`.
    int open(const std::string& name, CMediaReader& reader, std::string& error) const;

private:
    std::string m_folder;
};

} // namespace Host
