// The frame dump of the stream sources: the console names one source by its
// content text and a folder; that source writes its private frames there.
#include "FlumenLog.h"
#include "StreamSource/StreamSource.h"
#include "Util/LogRedact.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace Ostrel::Flumen {

namespace {

struct DumpSettings {
    std::mutex mutex; // the two texts are read and written together
    std::string content;
    std::string direct;
    std::atomic<bool> option{false};
};

DumpSettings& dumpSettings()
{
    static DumpSettings s;
    return s;
}

} // namespace

bool CStreamSourceCore::SetWriteConfig(const char* content, const char* direct)
{
    DumpSettings& s = dumpSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (content && direct && std::strlen(content) < 256 && std::strlen(direct) < 256) {
        s.content = content;
        s.direct = direct;
        FLUMEN_LOG(logConsole, "SetWriteConfig sm_content=[%s], sm_direct=[%s] \n", redactUrlForLog(s.content).c_str(),
                   s.direct.c_str());
        return true;
    }
    s.content.clear();
    s.direct.clear();
    return false;
}

void CStreamSourceCore::SetWriteOption(bool option)
{
    dumpSettings().option = option;
    FLUMEN_LOG(logConsole, "SetWriteOption sm_option=%d \n", option ? 1 : 0);
}

bool CStreamSourceCore::getWriteOption() { return dumpSettings().option; }

bool CStreamSourceCore::makeDumpDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    const std::string copy(path, strnlen(path, 4095));
    for (size_t i = 1; i < copy.size(); ++i) {
        if (copy[i] != '/' && copy[i] != '\\')
            continue;
        const std::filesystem::path prefix(copy.substr(0, i));
        std::error_code ec;
        if (std::filesystem::exists(prefix, ec))
            continue;
        if (!std::filesystem::create_directory(prefix, ec) || ec)
            return false;
    }
    return true;
}

void CStreamSourceCore::dumpFrame(const std::string& srcId, const std::string& fileStem, const uint8_t* data, size_t size)
{
    DumpSettings& s = dumpSettings();
    Fundus::CGuard guard(m_dumpMutex);
    if (!s.option || !data) {
        if (m_dumpFile) {
            std::fclose(m_dumpFile);
            m_dumpFile = nullptr;
            m_dumpOpen = false;
        }
        return;
    }
    if (!m_dumpFile) {
        std::string direct;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.direct.empty() || s.content != srcId)
                return;
            direct = s.direct;
        }
        // The folder's own path may end in a separator or not.
        const std::string folder = direct.back() == '/' || direct.back() == '\\' ? direct : direct + "/";
        const std::string path = folder + fileStem + dumpExtension();
        if (makeDumpDirectory(folder.c_str()))
            m_dumpFile = std::fopen(path.c_str(), "wb");
        m_dumpOpen = m_dumpFile != nullptr;
        if (!m_dumpFile) {
            FLUMEN_LOG(logError, "[%p], creat debug file error, path = %s \n", static_cast<void*>(this), path.c_str());
            s.option = false;
            return;
        }
    }
    if (std::fwrite(data, 1, size, m_dumpFile) != size) {
        FLUMEN_LOG(logError, "[%p], write debug file fail \n", static_cast<void*>(this));
        s.option = false;
        return;
    }
    std::fflush(m_dumpFile);
}

} // namespace Ostrel::Flumen
