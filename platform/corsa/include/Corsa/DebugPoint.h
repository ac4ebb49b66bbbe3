#pragma once

namespace Corsa {

// Process-wide selector of per-frame trace dumps (level 0 logs): a source
// file (substring of __FILE__, '\\' read as '/') and optionally a function
// (full pretty name). The point is armed while either text is non-empty;
// then an empty file text matches every file and an empty function text
// every function.
struct StreamDebugPoint {
    char file[64];
    char func[64];
};

// Kept for code that wants to read the raw texts; change it only through
// setStreamDebugPoint, which serialises writers and readers.
extern StreamDebugPoint gStreamDebugPoint;

// Either text may be null or empty; texts longer than 63 characters are cut.
void setStreamDebugPoint(const char* file, const char* func);
void clearStreamDebugPoint();
// Copy of the current point.
StreamDebugPoint getStreamDebugPoint();
// True when the point selects this place (callers pass __FILE__ and
// __PRETTY_FUNCTION__). Cheap when no point is set.
bool streamDebugSelected(const char* file, const char* func);

} // namespace Corsa
