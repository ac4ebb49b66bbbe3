#pragma once

namespace Ostrel::Flumen {

// Prints the library's version record (when the top-level object is built).
void RegisterFlumenVersion();

} // namespace Ostrel::Flumen
