#pragma once

#include "Fundus/Export.h"

namespace Fundus {

// Error code left by every reserved or not-implemented interface operation.
constexpr int errReserved = 0x10030010;
// Login look-ups: the account store is blocked / not initialised yet.
constexpr int errAccountBlocked = 0x10030011;
constexpr int errAccountsNotReady = 0x10030016;
// A login look-up refused the credentials (an unknown name or a wrong password).
constexpr int errLoginRefused = 0x10030015;
// A component look-up found no factory of that name and class id.
constexpr int errComponentAbsent = 0x10030012;

// The last error is kept per thread, like errno, so that one thread's failure
// never shows up in another thread's check.
FUNDUS_API void setLastError(int code);
FUNDUS_API int getLastError();

// Formatted error line on standard error (printf rules), after "E " and the
// time stamp; the platform's own fallback when no logger of a higher library
// is wired in.
FUNDUS_API void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The time stamp of warning and error lines: local wall-clock time to the
// millisecond, "2026-01-31 23:59:59.123" (logStampLength characters). Writes
// at most size - 1 characters and a terminating zero into out; the length.
inline constexpr unsigned logStampLength = 23;
FUNDUS_API unsigned formatLogStamp(char* out, unsigned size);

// Finished log text on standard error, as it is.
FUNDUS_API void writeErrorOutput(const char* text);

} // namespace Fundus
