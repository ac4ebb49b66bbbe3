#pragma once

#include "Fundus/Version.h"

namespace Corsa {

constexpr int versionMajor = 1;
constexpr int versionMinor = 0;
constexpr int versionRevision = 0;

// Builds the library's version record (once; later calls do nothing). The
// base library keeps no version registry, so the record stays here and is
// answered by getCorsaVersion().
void RegisterCorsaVersion();
const Fundus::CVersion& getCorsaVersion();

} // namespace Corsa
