/*
 * Replaces a file through a temporary sibling, so a failed write leaves the old content of path in
 * place.
 */
#include "device/OwnerOnlyFile.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace Host {

bool writeOwnerOnlyFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
        out << text;
        // The stream buffers, so a full disk may show only once flushed; the test below must
        // follow it.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    // The inner scope has closed the stream by now.
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}


} // namespace Host
