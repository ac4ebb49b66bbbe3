#include "Rtsp/Server/RtspServiceLoader.h"

#include "Corsa/FrameState.h"
#include "Flumen/Debug/IDebugCmdParser.h"
#include "Flumen/StreamEncryptConfig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// A console command as the parser hands it over: "rtsp -<option> args...".
class ArgsParser : public IDebugCmdParser {
public:
    ArgsParser(std::string option, std::vector<std::string> args) : m_option(std::move(option)), m_args(std::move(args))
    {
    }
    const char* getCmd() override { return m_option.c_str(); }
    const char* getArg(int index) override
    {
        return index >= 0 && index < static_cast<int>(m_args.size()) ? m_args[static_cast<size_t>(index)].c_str()
                                                                      : nullptr;
    }
    int argc() const { return static_cast<int>(m_args.size()) + (m_option.empty() ? 0 : 1); }

private:
    std::string m_option;
    std::vector<std::string> m_args;
};

class RtspConsole : public ::testing::Test {
protected:
    std::string run(const std::string& option, const std::vector<std::string>& args = {})
    {
        ArgsParser parser(option, args);
        testing::internal::CaptureStdout();
        service.debugRtsp(&parser, parser.argc(), true);
        return testing::internal::GetCapturedStdout();
    }

    void setDumpFolder(const std::string& folder)
    {
        char text[256] = {};
        std::strncpy(text, folder.c_str(), sizeof(text) - 1);
        ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigDumpFolder, text), 0);
    }

    CRtspServiceLoader service;
};

size_t lineCount(const std::string& text)
{
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

TEST_F(RtspConsole, WithoutAnOptionPrintsTheUsage)
{
    const std::string text = run("");
    EXPECT_EQ(lineCount(text), 24u);
    EXPECT_NE(text.find("rtsp command usage:"), std::string::npos);
    EXPECT_EQ(run("x"), "") << "an unknown option does nothing";
}

TEST_F(RtspConsole, StreamDumpWritesOnlyBelowTheHostsDumpFolder)
{
    const std::string refused = run("w", {"cam/realmonitor?channel=1&subtype=0", "/etc"});
    EXPECT_NE(refused.find("no dump folder configured"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("/etc"), std::string::npos);

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("rtsp_dump_" + std::to_string(::getpid()))).string();
    setDumpFolder(folder);
    const std::string saved = run("w", {"cam/realmonitor?channel=1&subtype=0", "/etc"});
    EXPECT_NE(saved.find("direct[" + folder + "]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("/etc"), std::string::npos) << saved;
}

TEST_F(RtspConsole, StatisticsFilesGoToTheDumpFolderAndThresholdsAreCleaned)
{
    Corsa::initCorsaFrameStateComponent();
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("rtsp_fstat_" + std::to_string(::getpid()))).string();
    const std::string refused = run("f", {"/home"});
    EXPECT_NE(refused.find("no dump folder configured"), std::string::npos) << refused;
    setDumpFolder(folder);
    const std::string accepted = run("f", {"/home"});
    EXPECT_NE(accepted.find("fstat directory: " + folder), std::string::npos) << accepted;
    EXPECT_EQ(accepted.find("/home"), std::string::npos);
    EXPECT_NE(run("f", {"20", "abc"}).find("20|0|0|0|0|0|0|0"), std::string::npos);
    EXPECT_NE(run("f", {"20", "20", "40", "40", "50", "60", "0", "40"}).find("20|20|40|40|50|60|0|40"),
              std::string::npos);
}

TEST_F(RtspConsole, SessionEventThresholds)
{
    EXPECT_NE(run("d", {"3", "0"}).find("reporttime:60"), std::string::npos);
    SessionEventConfig event{};
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSessionEvent, &event), 0);
    EXPECT_EQ(event.eventMask & 0x8u, 0x8u);
    EXPECT_EQ(event.lostFrameReportSeconds, 60u);

    const std::string partial = run("d", {"4", "10", "20"});
    EXPECT_NE(partial.find("dump stream debug config"), std::string::npos) << partial;
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSessionEvent, &event), 0);
    EXPECT_EQ(event.eventMask & 0x10u, 0u) << "a missing value changes nothing";

    run("d", {"4", "10", "20", "30"});
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSessionEvent, &event), 0);
    EXPECT_EQ(event.delayReportSeconds, 10u);
    EXPECT_EQ(event.videoDelayThresholdMs, 20u);
    EXPECT_EQ(event.audioDelayThresholdMs, 30u);
    run("d", {"6"});
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSessionEvent, &event), 0);
    EXPECT_EQ(event.eventMask, 0u);
}

TEST_F(RtspConsole, UdpSendStrategy)
{
    EXPECT_NE(run("u", {"2"}).find("config must be 0 or 1"), std::string::npos);
    uint32_t uniform = 9;
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigUdpSendStrategy, &uniform), 0);
    EXPECT_EQ(uniform, 1u);
    run("u", {"0"});
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigUdpSendStrategy, &uniform), 0);
    EXPECT_EQ(uniform, 0u);
}

TEST_F(RtspConsole, ConfigDumpShowsLengthsButNeverKeys)
{
    PWQTEncryptConfig pwqt{};
    pwqt.Level = 4;
    std::strcpy(pwqt.psk, "psk-TopSecretValue");
    pwqt.psklen = static_cast<uint32_t>(std::strlen(pwqt.psk));
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigPWQTEncrypt, &pwqt), 0);
    const std::string text = run("c");
    EXPECT_EQ(text.find("TopSecretValue"), std::string::npos);
    EXPECT_NE(text.find("psklen=18"), std::string::npos) << text;
    EXPECT_NE(text.find("(None-0, Basic-1, Digest-2, Alter-3)         : 5"), std::string::npos);
    EXPECT_NE(text.find("RtspSvrConfigOXEncrypt4 : enctype=4"), std::string::npos);
    EXPECT_NE(text.find("RtspSvrConfigOXEncrypt4 : offset=0, encLen=256"), std::string::npos);
    PWQTEncryptConfig cleared{};
    cleared.Level = 4;
    cleared.Alg = 6;
    cleared.keyType = 3;
    service.setConfig(Corsa::RtspSvrConfigPWQTEncrypt, &cleared);
}

TEST_F(RtspConsole, LogLevels)
{
    EXPECT_NE(run("l", {"3"}).find("loglevel = 3."), std::string::npos);
    EXPECT_NE(run("l", {"0"}).find("open console print"), std::string::npos);
    EXPECT_NE(run("l", {"12"}).find("close console print"), std::string::npos);
    run("l", {"0"});
    run("l", {"4"});
}

} // namespace
