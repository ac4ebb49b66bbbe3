#include "support/TestMedia.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace TestSupport {

namespace fs = std::filesystem;

std::string testMediaDir()
{
    const char* dir = std::getenv("FLUMEN_TEST_MEDIA");
    return dir ? dir : "";
}

std::string testMediaFile(const std::string& name)
{
    std::string dir = testMediaDir();
    if (dir.empty())
        return "";
    std::error_code ec;
    std::string path = dir + "/" + name;
    return fs::is_regular_file(path, ec) ? path : "";
}

CTempFolder::CTempFolder(const std::string& prefix)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << prefix << "-" << std::hex << random() << "-" << counter++;
        fs::path candidate = base / name.str();
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
}

CTempFolder::~CTempFolder()
{
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

bool writeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeFile(const std::string& path, const std::string& text)
{
    return writeFile(path, text.data(), text.size());
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

} // namespace TestSupport
