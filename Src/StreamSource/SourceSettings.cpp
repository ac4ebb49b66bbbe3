#include "StreamSource/SourceSettings.h"

#include <mutex>

namespace Ostrel::Flumen {

namespace {

std::mutex& settingsMutex()
{
    static std::mutex m;
    return m;
}

StreamSourceSettings& settings()
{
    static StreamSourceSettings s;
    return s;
}

} // namespace

StreamSourceSettings getStreamSourceSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    return settings();
}

void setStreamSourceSettings(const StreamSourceSettings& value)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    settings() = value;
}

} // namespace Ostrel::Flumen
