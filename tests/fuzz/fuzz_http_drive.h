#pragma once
// The HTTP harnesses drive their separators with the shared driver.
#include "FuzzDrive.h"

namespace FuzzHttp {

using FuzzDrive::drive;

} // namespace FuzzHttp
