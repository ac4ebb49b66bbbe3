#include "Corsa/DebugPoint.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace Corsa {

StreamDebugPoint gStreamDebugPoint = {};

namespace {

std::mutex gPointMutex;
// Lets the per-frame check return without a lock while no point is set.
std::atomic<bool> gArmed{false};

void copyText(char (&dst)[64], const char* src)
{
    std::memset(dst, 0, sizeof(dst));
    if (src)
        std::strncpy(dst, src, sizeof(dst) - 1);
}

std::string normalisedPath(const char* file)
{
    std::string path = file ? file : "";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace

void setStreamDebugPoint(const char* file, const char* func)
{
    std::lock_guard<std::mutex> lock(gPointMutex);
    copyText(gStreamDebugPoint.file, file);
    copyText(gStreamDebugPoint.func, func);
    gArmed.store(gStreamDebugPoint.file[0] != '\0' || gStreamDebugPoint.func[0] != '\0');
}

void clearStreamDebugPoint() { setStreamDebugPoint(nullptr, nullptr); }

StreamDebugPoint getStreamDebugPoint()
{
    std::lock_guard<std::mutex> lock(gPointMutex);
    return gStreamDebugPoint;
}

bool streamDebugSelected(const char* file, const char* func)
{
    if (!gArmed.load(std::memory_order_relaxed))
        return false;
    const StreamDebugPoint point = getStreamDebugPoint();
    if (point.file[0] == '\0' && point.func[0] == '\0')
        return false;
    if (point.file[0] != '\0') {
        const std::string wanted = normalisedPath(point.file);
        if (normalisedPath(file).find(wanted) == std::string::npos)
            return false;
    }
    if (point.func[0] != '\0' && (!func || std::strcmp(point.func, func) != 0))
        return false;
    return true;
}

} // namespace Corsa
