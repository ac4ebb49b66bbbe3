#include "app/HostOptions.h"
#include "device/BareName.h"
#include "device/Device.h"
#include "media/MediaReader.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Host;
using TestSupport::CTempFolder;

namespace {

TEST(BareName, AcceptsOnlyNamesInsideTheFolder)
{
    struct Case {
        const char* name;
        bool bare;
    };
    const Case cases[] = {
        {"default.mp4", true},   {"clip 2.ts", true},      {"A_b-c.1", true},  {"", false},
        {".", false},            {"..", false},            {".hidden", false}, {"../etc/passwd", false},
        {"a/b.mp4", false},      {"a\\b.mp4", false},      {"/abs.mp4", false}, {"x\n.mp4", false},
        {"name;rm -rf", false},  {"%2e%2e", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBareName(c.name), c.bare) << c.name;
    EXPECT_FALSE(isBareName(std::string("a\0b", 3)));
    EXPECT_FALSE(isBareName(std::string(129, 'a')));
}

TEST(Recordings, ResolvesBareNamesInsideTheFolderOnly)
{
    CTempFolder root;
    std::filesystem::create_directory(root.file("rec"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("rec/a.mp4"), "a"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("rec/b.ts"), "bb"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("secret.txt"), "s"));
    std::filesystem::create_symlink(root.file("secret.txt"), root.file("rec/link.mp4"));

    CRecordings recordings;
    EXPECT_EQ(recordings.setFolder(root.file("missing")), -1);
    ASSERT_EQ(recordings.setFolder(root.file("rec")), 0);
    std::string path;
    EXPECT_TRUE(recordings.resolve("a.mp4", path));
    EXPECT_EQ(path, root.file("rec/a.mp4"));
    for (const char* bad : {"../secret.txt", "link.mp4", "missing.mp4", "", "rec/a.mp4"})
        EXPECT_FALSE(recordings.resolve(bad, path)) << bad;

    std::vector<CRecordings::Entry> list = recordings.list();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a.mp4");
    EXPECT_EQ(list[1].name, "b.ts");
    EXPECT_EQ(list[1].size, 2);

    CMediaReader reader;
    std::string error;
    EXPECT_EQ(recordings.open("../secret.txt", reader, error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(ConfigTables, StoresTablesAsFilesWithDefaults)
{
    CTempFolder root;
    std::string folder = root.file("config");
    {
        CConfigTables tables;
        ASSERT_EQ(tables.setFolder(folder), 0);
        Json::Value rtsp;
        rtsp["Port"] = 554;
        EXPECT_FALSE(tables.get("RTSP", rtsp));
        ASSERT_TRUE(tables.setDefault("RTSP", rtsp));
        Json::Value out;
        ASSERT_TRUE(tables.get("RTSP", out));
        EXPECT_EQ(out["Port"].asInt(), 554);
        EXPECT_FALSE(tables.isStored("RTSP"));

        Json::Value changed;
        changed["Port"] = 8554;
        ASSERT_TRUE(tables.set("RTSP", changed));
        for (const char* bad : {"../RTSP", "a/b", "", ".x"}) {
            EXPECT_FALSE(tables.set(bad, changed)) << bad;
            EXPECT_FALSE(tables.get(bad, out)) << bad;
        }
        auto perms = std::filesystem::status(folder + "/RTSP.json").permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    // Another start reads what was stored; the default no longer applies.
    CConfigTables again;
    ASSERT_EQ(again.setFolder(folder), 0);
    Json::Value out;
    ASSERT_TRUE(again.get("RTSP", out));
    EXPECT_EQ(out["Port"].asInt(), 8554);
    EXPECT_TRUE(again.isStored("RTSP"));

    // A damaged file is no table (the default, when there is one, applies).
    ASSERT_TRUE(TestSupport::writeFile(folder + "/Encode.json", "{ not json"));
    EXPECT_FALSE(again.get("Encode", out));
}

TEST(UserAccounts, ChecksPasswordsAndRights)
{
    CUserAccounts users;
    Json::Value list;
    std::string error;
    ASSERT_TRUE(parseJsonText(R"([{"Name": "admin", "Password": "pw1", "Rights": ["All"]},
                                  {"Name": "viewer", "Password": "pw2", "Rights": ["Monitor_02", "Replay"]}])",
                              list, error));
    ASSERT_TRUE(users.load(list, error)) << error;
    EXPECT_TRUE(users.checkPassword("admin", "pw1"));
    EXPECT_FALSE(users.checkPassword("admin", "pw"));
    EXPECT_FALSE(users.checkPassword("admin", "pw12"));
    EXPECT_FALSE(users.checkPassword("nobody", "pw1"));
    EXPECT_TRUE(users.hasRight("admin", "Voice_01"));
    EXPECT_TRUE(users.hasRight("viewer", "Monitor_02"));
    EXPECT_FALSE(users.hasRight("viewer", "Monitor_01"));
    EXPECT_TRUE(users.hasRight("viewer", "Replay_07"));
    EXPECT_FALSE(users.hasRight("viewer", "Voice_02"));

    for (const char* bad : {R"({"Name": "x"})", R"([{"Name": "x"}])", R"([{"Name": 1, "Password": "p"}])",
                            R"([{"Name": "a", "Password": "p"}, {"Name": "a", "Password": "q"}])",
                            R"([{"Name": "a", "Password": "p", "Rights": "All"}])"}) {
        Json::Value json;
        ASSERT_TRUE(parseJsonText(bad, json, error));
        EXPECT_FALSE(users.load(json, error)) << bad;
    }
    EXPECT_TRUE(users.checkPassword("admin", "pw1")); // a refused load changes nothing

    std::string a = makeRandomPassword(), b = makeRandomPassword();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
}

TEST(DeviceDescription, DefaultsAndErrors)
{
    DeviceDescription d;
    std::string error;
    ASSERT_TRUE(parseDeviceDescription(Json::Value(), "/media", d, error));
    ASSERT_EQ(d.channels.size(), 1u);
    EXPECT_EQ(d.channels[0].streams, std::vector<std::string>{"/media/default.mp4"});
    EXPECT_EQ(d.recordingsFolder, "/media");
    EXPECT_FALSE(d.hasUsers);

    Json::Value json;
    ASSERT_TRUE(parseJsonText(R"({"Name": "Cam", "Channels": [{"Name": "Door", "Streams": ["a.mp4", "/x/b.ts"]},
                                                          {"Streams": ["c.mp4"]}],
                                 "Recordings": "rec", "Config": {"RTSP": {"Port": 1554}}})",
                              json, error));
    ASSERT_TRUE(parseDeviceDescription(json, "/media", d, error)) << error;
    EXPECT_EQ(d.name, "Cam");
    ASSERT_EQ(d.channels.size(), 2u);
    EXPECT_EQ(d.channels[0].name, "Door");
    EXPECT_EQ(d.channels[0].streams, (std::vector<std::string>{"/media/a.mp4", "/x/b.ts"}));
    EXPECT_EQ(d.channels[1].name, "Channel 2");
    EXPECT_EQ(d.recordingsFolder, "/media/rec");
    EXPECT_EQ(d.configDefaults["RTSP"]["Port"].asInt(), 1554);

    for (const char* bad : {R"([])", R"({"Name": 5})", R"({"Channels": {}})", R"({"Channels": [{"Streams": []}]})",
                            R"({"Channels": [{"Streams": [3]}]})", R"({"Users": {}})",
                            R"({"Config": {"../x": {}}})"}) {
        ASSERT_TRUE(parseJsonText(bad, json, error));
        error.clear();
        EXPECT_FALSE(parseDeviceDescription(json, "/media", d, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(Device, LoadsTheDefaultDeviceAndMakesAnAdminAccount)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        GTEST_SKIP() << "test media missing";
    CTempFolder root;
    DeviceOptions options;
    options.mediaFolder = media;
    options.configFolder = root.file("config");
    std::string firstPassword;
    {
        CDevice device;
        std::string error;
        ASSERT_EQ(device.load(options, error), 0) << error;
        ASSERT_EQ(device.channelCount(), 1);
        ASSERT_EQ(device.channel(0)->streamCount(), 1);
        EXPECT_EQ(device.channel(1), nullptr);
        EXPECT_EQ(device.channel(0)->stream(1), nullptr);
        EXPECT_TRUE(device.channel(0)->stream(0)->info().hasVideo);
        EXPECT_FALSE(device.generatedPasswordFile().empty());
        UserAccount admin;
        ASSERT_TRUE(device.users().find("admin", admin));
        EXPECT_EQ(admin.password.size(), 16u);
        firstPassword = admin.password;
        // The password sits in an owner-only file that no table read reaches.
        auto perms = std::filesystem::status(device.generatedPasswordFile()).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
        Json::Value table;
        EXPECT_FALSE(device.config().get("Users", table));
        EXPECT_FALSE(device.config().get(".accounts", table));
        EXPECT_FALSE(device.recordings().list().empty());
    }
    // The next start keeps the stored account.
    CDevice device;
    std::string error;
    ASSERT_EQ(device.load(options, error), 0) << error;
    EXPECT_TRUE(device.generatedPasswordFile().empty());
    EXPECT_TRUE(device.users().checkPassword("admin", firstPassword));
}

TEST(Device, ReportsAStreamFileItCannotPlay)
{
    CTempFolder root;
    ASSERT_TRUE(TestSupport::writeFile(root.file("device.json"),
                                       R"({"Channels": [{"Streams": ["nothing.mp4"]}], "Users": []})"));
    DeviceOptions options;
    options.mediaFolder = root.path();
    options.configFolder = root.file("config");
    options.descriptionPath = root.file("device.json");
    CDevice device;
    std::string error;
    EXPECT_EQ(device.load(options, error), -1);
    EXPECT_NE(error.find("Channel 1"), std::string::npos) << error;

    ASSERT_TRUE(TestSupport::writeFile(root.file("broken.json"), "{"));
    options.descriptionPath = root.file("broken.json");
    EXPECT_EQ(device.load(options, error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(HostOptions, ParsesTheCommandLine)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m", "--config", "/c", "--device", "/d.json"}, options, error));
    EXPECT_EQ(options.mediaFolder, "/m");
    EXPECT_EQ(options.configFolder, "/c");
    EXPECT_EQ(options.descriptionPath, "/d.json");
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_FALSE(options.configFolder.empty());
    EXPECT_FALSE(parseHostOptions({}, options, error));
    EXPECT_FALSE(parseHostOptions({"--media"}, options, error));
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--port", "1"}, options, error));
    ASSERT_TRUE(parseHostOptions({"--help"}, options, error));
    EXPECT_TRUE(options.help);
}

} // namespace
