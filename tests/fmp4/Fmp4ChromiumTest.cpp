// fMP4 from the H.264 + AAC clip played by headless Chromium through Media
// Source Extensions (Chromium on Linux has no HEVC decoder).
#include "Fmp4Clip.h"
#include "Fmp4TestFrames.h"

#include "Flumen/Fmp4Components.h"
#include "Rtsp/TransformatFactory.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace Ostrel::Flumen;

namespace {

// "avc1.PPCCLL" from the avcC box of an initialisation segment.
std::string avcCodecString(const std::string& init)
{
    const auto* p = reinterpret_cast<const uint8_t*>(init.data());
    // The offset is that of the whole box: 4 bytes of size, 4 of type and 1 of configuration
    // version come before the profile, compatibility and level bytes at 9, 10 and 11. Bytes 64 00
    // 1f give "avc1.64001f".
    const size_t at = Fmp4Test::findBox(p, init.size(), "avcC");
    if (at == SIZE_MAX)
        return "";
    char text[32];
    std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", p[at + 9], p[at + 10], p[at + 11]);
    return text;
}

// Each output frame of the transformat that starts with a styp box starts a
// new fragment file.
class CFragmentFiles {
public:
    explicit CFragmentFiles(const std::string& dir) : m_dir(dir) {}
    bool write(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            // Starting 8 bytes in skips the current fragment's own "styp". The match is on the
            // type, so the cut goes 4 bytes earlier, before the box size: with a match at 1004 the
            // fragment ends at 1000.
            const size_t next = bytes.find("styp", at + 8);
            const size_t end = next == std::string::npos ? bytes.size() : next - 4;
            char name[32];
            // The count goes on across calls, so a later write does not overwrite earlier files.
            // Padding to four digits keeps name order equal to fragment order.
            std::snprintf(name, sizeof(name), "/frag_%04zu.m4s", m_count++);
            if (!TestSupport::writeFile(m_dir + name, bytes.substr(at, end - at)))
                return false;
            at = end;
        }
        return true;
    }
    size_t count() const { return m_count; }

private:
    std::string m_dir;
    size_t m_count = 0;
};

} // namespace

TEST(Fmp4Chromium, MediaSourcePlaysTheFragments)
{
    const std::string source = TestSupport::testMediaFile("h264_aac.mp4");
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = !source.empty() && Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good();
    if (!ready)
        FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core (npm ci in tests/browser) or test media missing";
    // Registration comes before the factory is asked for a transformat further down.
    initFlumenFmp4SegmentsComponent();
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;
    std::string init, fragments;
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, init));
    Corsa::ITransformat* transformat = CTransformatFactory::createTransformat(0, 12);
    ASSERT_NE(transformat, nullptr);
    ASSERT_TRUE(Fmp4Test::fragmentClip(*transformat, clip, fragments, error)) << error;
    transformat->destroy();

    TestSupport::CTempFolder dir("flumen-mse");
    ASSERT_TRUE(TestSupport::writeFile(dir.file("init.mp4"), init));
    CFragmentFiles files(dir.path());
    ASSERT_TRUE(files.write(fragments));
    // With several fragments, playback has to cross from one to the next, which a single one would
    // not test.
    ASSERT_GE(files.count(), 3u);

    // The video part is read from the stream itself; the audio part is fixed to AAC-LC, so the
    // clip's audio must be of that kind.
    const std::string codecs = avcCodecString(init) + ", mp4a.40.2";
    std::string output;
    const int rc = Host::runProgram(
        {"node", browserDir + "/fmp4_mse.js", "/usr/bin/chromium", dir.path(), codecs}, output, 90000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    Json::CharReaderBuilder reader;
    std::string parseErrors;
    std::istringstream lines(output);
    std::string line, last;
    // Other lines may surround the result, so the last one that starts with a brace is kept. If
    // there is none, parsing the empty text fails and the whole output is shown.
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{')
            last = line;
    std::istringstream json(last);
    ASSERT_TRUE(Json::parseFromStream(reader, json, &result, &parseErrors)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    EXPECT_TRUE(result["supported"].asBool()) << codecs;
    EXPECT_EQ(result["errors"].asInt(), 0) << output;
    // The initialisation segment is appended too, hence one more than the number of fragment
    // files.
    EXPECT_EQ(result["appended"].asUInt(), files.count() + 1) << output;
    // A hole between two fragments' times would split the buffer into more than one range.
    ASSERT_EQ(result["ranges"].size(), 1u) << output;
    // The clip lasts 4 s; the buffered range covers it within one fragment.
    EXPECT_LE(result["ranges"][0][0].asDouble(), 0.05) << output;
    EXPECT_GE(result["ranges"][0][1].asDouble(), 3.0) << output;
    EXPECT_GT(result["advanced"].asDouble(), 0.4) << output;
    EXPECT_EQ(result["mediaError"].asInt(), 0) << output;
}
