#pragma once

#include <string>

namespace Host {

// Writes a small text file that only the owner may read: the bytes go in
// after the permissions are narrowed, under a temporary name, then take the
// final name at once.
bool writeOwnerOnlyFile(const std::string& path, const std::string& text);

} // namespace Host
