#pragma once

#include <string>

namespace TestSupport {

// The folder of the generated clips (environment FLUMEN_TEST_MEDIA), empty
// when the tests run without it.
std::string testMediaDir();

// The full path of a generated clip, empty when it is missing. Tests skip or fail
// (support/MissingPeer.h) when it is empty:
//   std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
//   if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
std::string testMediaFile(const std::string& name);

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& prefix = "flumen-test");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes bytes to a file (replacing it); false on failure.
bool writeFile(const std::string& path, const void* data, size_t size);
bool writeFile(const std::string& path, const std::string& text);
// Reads a whole file; false on failure.
bool readFile(const std::string& path, std::string& out);

} // namespace TestSupport
