/*
 * Two tests for names and paths: isBareName looks at the text alone, while isInsideFolder resolves
 * both paths on disk, so both must exist.
 */
#include "device/BareName.h"

#include <filesystem>

namespace Host {

bool isBareName(const std::string& name)
{
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c == ' ';
        if (!ok)
            return false;
    }
    return true;
}

bool isInsideFolder(const std::string& folder, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::canonical(folder, ec);
    if (ec)
        return false;
    fs::path target = fs::canonical(path, ec);
    if (ec)
        return false;
    auto b = base.begin();
    auto t = target.begin();
    // Whole path components are compared, so /a/bc does not count as inside /a/b.
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t)
            return false;
    // The folder itself is not inside itself: a component must be left over.
    return t != target.end();
}

} // namespace Host
