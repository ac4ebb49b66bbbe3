#pragma once

#include <cstddef>

#include "Fundus/Export.h"

namespace Utils {

// snprintf that always terminates and answers what it wrote: the text is
// cut to size - 1 characters. Returns the characters written, -1 for a null
// or empty buffer or a formatting error.
FUNDUS_API int snprintf_x(char* buffer, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

} // namespace Utils
