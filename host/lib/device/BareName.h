#pragma once

#include <string>

namespace Host {

// A name that stays inside the folder it is looked up in: 1 to 128
// characters of letters, digits, '_', '-', '.', and ' ', not starting with a
// dot (no "..", no hidden files, no separators). Recording and
// configuration-table names from outside must pass this before they touch
// the file system.
bool isBareName(const std::string& name);

// True when `path` resolves (symbolic links followed) to a file inside `folder`.
bool isInsideFolder(const std::string& folder, const std::string& path);

} // namespace Host
