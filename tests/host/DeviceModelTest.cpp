/*
 * Runs the device model and the command line parser through their public calls, with a temporary
 * folder standing in for the configuration and recordings. The lower layers come first: name
 * checks, recordings, JSON tables, accounts and the device description. Then whole devices are
 * loaded from those same pieces. State passes between starts through the disk alone, so several
 * tests write with one object and read back with a second one on the same folder. Refusals are
 * checked as closely as successes, usually together with the state they must leave unchanged.
 */
#include "support/MissingPeer.h"
#include "app/HostOptions.h"
#include "device/BareName.h"
#include "device/Device.h"
#include "media/MediaReader.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

using namespace Host;
using TestSupport::CTempFolder;

namespace {

// A name passes or fails on its text alone, since no folder is involved here. Spaces, dots inside
// the name, dashes and underscores pass; a leading dot, either slash, control characters and shell
// punctuation do not. The percent-encoded dots are refused as they stand, without being decoded.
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
    // The length argument keeps the NUL inside the string. Built from the literal alone, the
    // string would end after the first letter and the NUL would go untested.
    EXPECT_FALSE(isBareName(std::string("a\0b", 3)));
    // Every character here is acceptable, so it is the length of 129 that gets the name refused.
    EXPECT_FALSE(isBareName(std::string(129, 'a')));
}

// Resolving needs more than a well-formed name: the file must exist, and it must really lie inside
// the folder once links are followed.
TEST(Recordings, ResolvesBareNamesInsideTheFolderOnly)
{
    CTempFolder root;
    std::filesystem::create_directory(root.file("rec"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("rec/a.mp4"), "a"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("rec/b.ts"), "bb"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("secret.txt"), "s"));
    // The link has a good name and sits in the folder, but its target is one level up. Checking
    // the name alone would let it through.
    std::filesystem::create_symlink(root.file("secret.txt"), root.file("rec/link.mp4"));

    CRecordings recordings;
    // A folder that does not exist is reported with -1, and the same object can still be given a
    // good one afterwards.
    EXPECT_EQ(recordings.setFolder(root.file("missing")), -1);
    ASSERT_EQ(recordings.setFolder(root.file("rec")), 0);
    std::string path;
    EXPECT_TRUE(recordings.resolve("a.mp4", path));
    EXPECT_EQ(path, root.file("rec/a.mp4"));
    // The last name does lead to a real file when taken from the root, but names count from the
    // recordings folder and may not hold a slash.
    for (const char* bad : {"../secret.txt", "link.mp4", "missing.mp4", "", "rec/a.mp4"})
        EXPECT_FALSE(recordings.resolve(bad, path)) << bad;

    // The list comes back in name order, so a.mp4 precedes b.ts. The size check is a lower bound,
    // which leaves open whether the link is listed too.
    std::vector<CRecordings::Entry> list = recordings.list();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a.mp4");
    EXPECT_EQ(list[1].name, "b.ts");
    // Sizes are in bytes: the file holds the two characters written above.
    EXPECT_EQ(list[1].size, 2);

    // Opening goes by the same name rule as resolving, but a refusal here must also give a reason
    // in the error text.
    CMediaReader reader;
    std::string error;
    EXPECT_EQ(recordings.open("../secret.txt", reader, error), -1);
    EXPECT_FALSE(error.empty());
}

// A table is looked up in its stored file first and in the default set by the program second; with
// neither, the lookup fails.
TEST(ConfigTables, StoresTablesAsFilesWithDefaults)
{
    CTempFolder root;
    // The folder is not created here, so setFolder has to succeed on a path that does not exist
    // yet.
    std::string folder = root.file("config");
    {
        CConfigTables tables;
        ASSERT_EQ(tables.setFolder(folder), 0);
        Json::Value rtsp;
        rtsp["Port"] = 554;
        // The table passed as output is used as the default on the next line. Getting 554 back
        // below therefore also shows that a failed lookup leaves its output alone.
        EXPECT_FALSE(tables.get("RTSP", rtsp));
        ASSERT_TRUE(tables.setDefault("RTSP", rtsp));
        Json::Value out;
        ASSERT_TRUE(tables.get("RTSP", out));
        EXPECT_EQ(out["Port"].asInt(), 554);
        // A default answers lookups but does not count as stored; only a successful set makes the
        // file.
        EXPECT_FALSE(tables.isStored("RTSP"));

        Json::Value changed;
        changed["Port"] = 8554;
        ASSERT_TRUE(tables.set("RTSP", changed));
        // Table names become file names, so reading and writing both refuse anything that could
        // leave the folder or name a hidden file.
        for (const char* bad : {"../RTSP", "a/b", "", ".x"}) {
            EXPECT_FALSE(tables.set(bad, changed)) << bad;
            EXPECT_FALSE(tables.get(bad, out)) << bad;
        }
        auto perms = std::filesystem::status(folder + "/RTSP.json").permissions();
        // Masking leaves only the group and other bits. Mode 0600 gives none, while 0644 would
        // leave 0044 and fail.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    // Another start reads what was stored; the default no longer applies.
    CConfigTables again;
    // No default is set on this object, so the 8554 below can only have come from the file.
    ASSERT_EQ(again.setFolder(folder), 0);
    Json::Value out;
    ASSERT_TRUE(again.get("RTSP", out));
    EXPECT_EQ(out["Port"].asInt(), 8554);
    EXPECT_TRUE(again.isStored("RTSP"));

    // A damaged file is no table (the default, when there is one, applies).
    ASSERT_TRUE(TestSupport::writeFile(folder + "/Encode.json", "{ not json"));
    // Encode has no default here, which is why the damaged file shows up as a failed lookup and
    // not as a fallback value.
    EXPECT_FALSE(again.get("Encode", out));
    // So is one nested past the reader's cap (the JSON library would throw).
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The brackets balance, so the text is well-formed JSON and depth is the only ground for
    // refusing it.
    ASSERT_TRUE(TestSupport::writeFile(folder + "/Encode.json", deep));
    EXPECT_FALSE(again.get("Encode", out));
    std::string error;
    EXPECT_FALSE(readJsonFile(folder + "/Encode.json", out, error));
    // The reader reports the depth as an ordinary error that names the file, so a caller needs no
    // exception handling for it.
    EXPECT_NE(error.find("Encode.json: nested deeper than"), std::string::npos) << error;
}

// A table file the operator broke: its table runs on the default, a change
// of it is refused rather than written over the file, and the folder's
// check names it with the line and column (the description file aside).
TEST(ConfigTables, NeverWritesOverAFileItCannotRead)
{
    CTempFolder root;
    CConfigTables tables;
    ASSERT_EQ(tables.setFolder(root.path()), 0);
    const std::string broken = "{\n  \"Enable\": true,\n  \"Port\": ";
    ASSERT_TRUE(TestSupport::writeFile(root.file("RTSP.json"), broken));
    // This one is just as broken, but it is the description and not a table, so the list of
    // unreadable files must leave it out.
    ASSERT_TRUE(TestSupport::writeFile(root.file("device.json"), "{"));
    ASSERT_TRUE(TestSupport::writeFile(root.file("NTP.json"), "{\"TimeZone\": 0}"));
    Json::Value defaults;
    defaults["Port"] = 554;
    ASSERT_TRUE(tables.setDefault("RTSP", defaults));
    Json::Value out;
    ASSERT_TRUE(tables.get("RTSP", out));
    EXPECT_EQ(out["Port"].asInt(), 554);
    // isStored asks for a file that can be read as a table, hasFile only for a file that is there.
    // A broken file is the case where the two differ.
    EXPECT_FALSE(tables.isStored("RTSP"));
    EXPECT_TRUE(tables.hasFile("RTSP"));

    Json::Value changed;
    changed["Port"] = 8554;
    std::string why;
    EXPECT_FALSE(tables.set("RTSP", changed, &why));
    EXPECT_NE(why.find(root.file("RTSP.json") + ": line 3, column 11: "), std::string::npos) << why;
    std::string kept;
    ASSERT_TRUE(TestSupport::readFile(root.file("RTSP.json"), kept));
    // The refused change must leave the file byte for byte as it was, so that whoever edits it can
    // still mend their own text.
    EXPECT_EQ(kept, broken);

    const std::vector<CConfigTables::Unreadable> unreadable = tables.unreadableFiles();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].name, "RTSP");
    EXPECT_EQ(unreadable[0].path, root.file("RTSP.json"));
    // The reason has to fit on one line, without the line breaks a JSON parser may put in its
    // messages.
    EXPECT_EQ(unreadable[0].why.find('\n'), std::string::npos) << unreadable[0].why;

    // Mended, the file is read and may be changed again.
    ASSERT_TRUE(TestSupport::writeFile(root.file("RTSP.json"), "{\"Port\": 555}"));
    // The same object accepts the change without setFolder being called again, so the earlier
    // failure is not remembered. The description is still broken at this point, yet the list below
    // is empty.
    EXPECT_TRUE(tables.set("RTSP", changed, &why)) << why;
    EXPECT_TRUE(tables.unreadableFiles().empty());
}

// A right with a channel number covers that channel only, while one without a number covers all
// its channels: Replay grants Replay_07, but Monitor_02 does not grant Monitor_01. All covers
// everything asked for here.
TEST(UserAccounts, ChecksPasswordsAndRights)
{
    CUserAccounts users(digestRealm("Cam"));
    Json::Value list;
    std::string error;
    ASSERT_TRUE(parseJsonText(R"([{"Name": "admin", "Password": "pw1", "Rights": ["All"]},
                                  {"Name": "viewer", "Password": "pw2", "Rights": ["Monitor_02", "Replay"]}])",
                              list, error));
    // Load reports through this flag that the list held plain passwords, which tells the caller
    // that the stored form needs rewriting.
    bool tookPasswords = false;
    ASSERT_TRUE(users.load(list, error, &tookPasswords)) << error;
    EXPECT_TRUE(tookPasswords);
    EXPECT_TRUE(users.checkPassword("admin", "pw1"));
    // The near misses are a shortened password, a lengthened one and the one of the other account,
    // so neither a prefix match nor a match against any account is enough.
    EXPECT_FALSE(users.checkPassword("admin", "pw"));
    EXPECT_FALSE(users.checkPassword("admin", "pw12"));
    EXPECT_FALSE(users.checkPassword("admin", "pw2"));
    EXPECT_FALSE(users.checkPassword("nobody", "pw1"));
    EXPECT_TRUE(users.hasRight("admin", "Voice_01"));
    EXPECT_TRUE(users.hasRight("viewer", "Monitor_02"));
    EXPECT_FALSE(users.hasRight("viewer", "Monitor_01"));
    EXPECT_TRUE(users.hasRight("viewer", "Replay_07"));
    EXPECT_FALSE(users.hasRight("viewer", "Voice_02"));

    // In order: an object where a list is expected, a missing password, a name that is not text,
    // the same name twice, and rights given as text and not as a list.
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

// The store keeps derived values only: nothing it holds or writes contains
// the password, the Digest values are those of the device's realm, and the
// stored form reads back into the same logins.
TEST(UserAccounts, KeepsOnlyDerivedValues)
{
    // A Digest HA1 hashes name, realm and password together, so all three must stay exactly as
    // they are for the known value below to come out.
    CUserAccounts users("testrealm@host.com");
    ASSERT_TRUE(users.add("Mufasa", "Circle Of Life", {"All"}));
    UserAccount account;
    ASSERT_TRUE(users.find("Mufasa", account));
    EXPECT_EQ(account.ha1Md5, "939e7578ed9e3c518a452acee763bce9");  // the well-known Digest example
    EXPECT_EQ(account.ha1Sha256.size(), 64u);
    EXPECT_EQ(account.ha1Sm3.size(), 64u);
    // SHA-256 and SM3 both give 32 bytes, or 64 hex digits, so the lengths cannot show that one
    // was computed in place of the other. Comparing the values does.
    EXPECT_NE(account.ha1Sha256, account.ha1Sm3);
    EXPECT_EQ(account.salt.size(), 16u);
    EXPECT_EQ(account.iterations, CUserAccounts::pbkdf2Iterations);

    const Json::Value stored = users.toJson();
    const std::string text = Json::FastWriter().write(stored);
    EXPECT_EQ(text.find("Circle"), std::string::npos) << text;
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;

    // The same password twice gets two salts, so two verifiers.
    ASSERT_TRUE(users.add("Simba", "Circle Of Life", {}));
    UserAccount other;
    ASSERT_TRUE(users.find("Simba", other));
    EXPECT_NE(other.salt, account.salt);
    EXPECT_NE(other.verifier, account.verifier);

    // The realm has to equal that of the store that wrote the values, or the load is refused, as
    // the store named elsewhere shows.
    CUserAccounts again("testrealm@host.com");
    std::string error;
    // Starting from true makes the load prove that it clears the flag when no password was given.
    bool tookPasswords = true;
    ASSERT_TRUE(again.load(stored, error, &tookPasswords)) << error;
    EXPECT_FALSE(tookPasswords);
    EXPECT_TRUE(again.checkPassword("Mufasa", "Circle Of Life"));
    EXPECT_FALSE(again.checkPassword("Mufasa", "Circle of Life"));
    EXPECT_TRUE(again.hasRight("Mufasa", "Monitor_01"));

    // Stored values made for another realm, or damaged ones, are refused
    // with a reason rather than taken half-working.
    CUserAccounts elsewhere("Login to Other");
    EXPECT_FALSE(elsewhere.load(stored, error));
    EXPECT_NE(error.find("realm"), std::string::npos) << error;
    // Adding a finished account goes through the same realm check as loading, so there is no way
    // around it by copying accounts one at a time.
    EXPECT_FALSE(elsewhere.add(account));
    struct Damage {
        const char* member;
        Json::Value value;
    };
    const Damage damages[] = {
        {"Salt", "zz"},          {"Salt", "00"},          {"Verifier", "0011"},      {"Verifier", Json::Value()},
        {"DigestMD5", "abc"},    {"DigestSHA256", ""},    {"DigestSM3", Json::Value(5)}, {"Iterations", 1},
        {"Iterations", "10000"}, {"Realm", Json::Value()},
    };
    // Each round damages a fresh copy in one member, so every refusal can be traced to that
    // member. Values of the right type but the wrong size fail as well: a salt of 00 is valid hex
    // but too short.
    for (const Damage& damage : damages) {
        Json::Value broken = stored;
        broken[0][damage.member] = damage.value;
        // Emptied first, so that the reason checked below must come from this load and not from
        // the round before.
        error.clear();
        EXPECT_FALSE(again.load(broken, error)) << damage.member;
        EXPECT_FALSE(error.empty()) << damage.member;
    }
    EXPECT_TRUE(again.checkPassword("Mufasa", "Circle Of Life"));
}

// A description can be left out entirely: a null value yields a device with one channel playing
// default.mp4 and with the media folder as its recordings folder.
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
    // The description filled above is reused. Two channels, not three, shows that parsing replaces
    // the earlier result and does not add to it.
    ASSERT_TRUE(parseDeviceDescription(json, "/media", d, error)) << error;
    EXPECT_EQ(d.name, "Cam");
    ASSERT_EQ(d.channels.size(), 2u);
    EXPECT_EQ(d.channels[0].name, "Door");
    // Relative paths are joined to the media folder, absolute ones are kept: a.mp4 becomes
    // /media/a.mp4, and /x/b.ts stays.
    EXPECT_EQ(d.channels[0].streams, (std::vector<std::string>{"/media/a.mp4", "/x/b.ts"}));
    // A channel without a name is named after its position counted from one, so index 1 becomes
    // Channel 2.
    EXPECT_EQ(d.channels[1].name, "Channel 2");
    EXPECT_EQ(d.recordingsFolder, "/media/rec");
    EXPECT_EQ(d.configDefaults["RTSP"]["Port"].asInt(), 1554);

    // All of these are well-formed JSON, so it is the description's own rules that refuse them. A
    // channel needs at least one stream, and names under Config follow the table name rule.
    for (const char* bad : {R"([])", R"({"Name": 5})", R"({"Channels": {}})", R"({"Channels": [{"Streams": []}]})",
                            R"({"Channels": [{"Streams": [3]}]})", R"({"Users": {}})",
                            R"({"Config": {"../x": {}}})"}) {
        ASSERT_TRUE(parseJsonText(bad, json, error));
        error.clear();
        EXPECT_FALSE(parseDeviceDescription(json, "/media", d, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Two starts share one configuration folder. The first finds no accounts and makes one, and the
// second must find it and make nothing new.
TEST(Device, LoadsTheDefaultDeviceAndMakesAnAdminAccount)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CTempFolder root;
    DeviceOptions options;
    options.mediaFolder = media;
    options.configFolder = root.file("config");
    const auto groupOrOthers = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    // Declared outside the block because the second device has to accept the same password after
    // the first one is gone.
    std::string firstPassword;
    {
        CDevice device;
        std::string error;
        ASSERT_EQ(device.load(options, error), 0) << error;
        ASSERT_EQ(device.channelCount(), 1);
        ASSERT_EQ(device.channel(0)->streamCount(), 1);
        // An index past the end gives a null pointer, for channels and streams alike, so callers
        // must check before using the result.
        EXPECT_EQ(device.channel(1), nullptr);
        EXPECT_EQ(device.channel(0)->stream(1), nullptr);
        EXPECT_TRUE(device.channel(0)->stream(0)->info().hasVideo);
        EXPECT_EQ(device.users().realm(), digestRealm(device.realmText()));

        // The password is handed over once, in an owner-only file of its own.
        ASSERT_EQ(device.generatedPasswordFile(), root.file("config") + "/initial-admin-password");
        std::string handedOver;
        ASSERT_TRUE(TestSupport::readFile(device.generatedPasswordFile(), handedOver));
        // Sixteen characters of password and one newline. The newline is not part of the password,
        // hence the cut to 16 below.
        ASSERT_EQ(handedOver.size(), 17u);
        EXPECT_EQ(handedOver.back(), '\n');
        firstPassword = handedOver.substr(0, 16);
        EXPECT_TRUE(device.users().checkPassword("admin", firstPassword));
        EXPECT_TRUE(device.users().hasRight("admin", "Replay_03"));
        EXPECT_EQ(std::filesystem::status(device.generatedPasswordFile()).permissions() & groupOrOthers,
                  std::filesystem::perms::none);

        // The accounts file holds derived values only, also owner-only, and
        // no table read reaches either file.
        const std::string accountsPath = root.file("config") + "/.accounts.json";
        std::string stored;
        ASSERT_TRUE(TestSupport::readFile(accountsPath, stored));
        EXPECT_EQ(stored.find(firstPassword), std::string::npos) << stored;
        EXPECT_NE(stored.find("Verifier"), std::string::npos) << stored;
        EXPECT_EQ(std::filesystem::status(accountsPath).permissions() & groupOrOthers, std::filesystem::perms::none);
        Json::Value table;
        EXPECT_FALSE(device.config().get("Users", table));
        // Table files are the name plus .json, so this name would lead straight to the accounts
        // file if a leading dot were allowed.
        EXPECT_FALSE(device.config().get(".accounts", table));
        EXPECT_FALSE(device.config().get("initial-admin-password", table));
        EXPECT_FALSE(device.recordings().list().empty());
    }
    // The next start keeps the stored account and hands out no new password,
    // also once the operator has deleted the file.
    std::filesystem::remove(root.file("config") + "/initial-admin-password");
    CDevice device;
    std::string error;
    ASSERT_EQ(device.load(options, error), 0) << error;
    // An empty path means that no password was made at this start; it does not mean that writing
    // the file failed.
    EXPECT_TRUE(device.generatedPasswordFile().empty());
    EXPECT_FALSE(std::filesystem::exists(root.file("config") + "/initial-admin-password"));
    EXPECT_TRUE(device.users().checkPassword("admin", firstPassword));
    EXPECT_EQ(device.users().names(), std::vector<std::string>{"admin"});
}

// Passwords from the description, or from an accounts file of an earlier
// version, become derived values at load: none stays in memory or on disk.
TEST(Device, TurnsGivenPasswordsIntoDerivedValues)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CTempFolder root;
    DeviceOptions options;
    options.mediaFolder = media;
    options.configFolder = root.file("config");
    options.descriptionPath = root.file("device.json");
    // The serial number matters as well as the user: the login realm is built from it, as the
    // check for CAM-7 below shows.
    ASSERT_TRUE(TestSupport::writeFile(
        options.descriptionPath,
        R"({"SerialNumber": "CAM-7", "Users": [{"Name": "op", "Password": "given-pw", "Rights": ["Monitor"]}]})"));
    {
        CDevice device;
        std::string error;
        ASSERT_EQ(device.load(options, error), 0) << error;
        // The description brings its own user, so no admin account is generated and there is no
        // password to hand over.
        EXPECT_TRUE(device.generatedPasswordFile().empty());
        EXPECT_TRUE(device.users().checkPassword("op", "given-pw"));
        EXPECT_EQ(device.users().realm(), "Login to CAM-7");
        // The parsed description stays available after loading, so its copy of the user list must
        // have lost the password too, not just the account store.
        EXPECT_EQ(Json::FastWriter().write(device.description().users).find("given-pw"), std::string::npos);
        EXPECT_EQ(Json::FastWriter().write(device.users().toJson()).find("given-pw"), std::string::npos);
    }

    // An accounts file with a password in it is rewritten at once.
    options.descriptionPath.clear();
    const std::string accountsPath = root.file("config") + "/.accounts.json";
    std::filesystem::create_directories(root.file("config"));
    ASSERT_TRUE(TestSupport::writeFile(accountsPath, R"([{"Name": "admin", "Password": "old-pw", "Rights": ["All"]}])"));
    {
        CDevice device;
        std::string error;
        ASSERT_EQ(device.load(options, error), 0) << error;
        EXPECT_TRUE(device.users().checkPassword("admin", "old-pw"));
        std::string stored;
        ASSERT_TRUE(TestSupport::readFile(accountsPath, stored));
        EXPECT_EQ(stored.find("old-pw"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("Password"), std::string::npos) << stored;
    }
    // This start reads the rewritten file, which no longer holds the password, so the login now
    // rests on the derived values alone.
    CDevice device;
    std::string error;
    ASSERT_EQ(device.load(options, error), 0) << error;
    EXPECT_TRUE(device.users().checkPassword("admin", "old-pw"));
}

// Loading fails as a whole when one stream cannot be opened, and the message names the channel
// counted from one.
TEST(Device, ReportsAStreamFileItCannotPlay)
{
    CTempFolder root;
    ASSERT_TRUE(TestSupport::writeFile(root.file("device.json"),
                                       R"({"Channels": [{"Streams": ["nothing.mp4"]}], "Users": []})"));
    // The description names a stream file that is never created in the media folder, so the
    // failure comes from opening it and not from parsing.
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

// A channel fed from outside follows the loaded ones and joins the
// generated "Encode" table with the picture its entry gives.
TEST(Device, AFedChannelJoinsTheChannelsAndTheEncodeTable)
{
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CTempFolder root;
    DeviceOptions options;
    options.mediaFolder = TestSupport::testMediaDir();
    options.configFolder = root.file("config");
    CDevice device;
    std::string error;
    ASSERT_EQ(device.load(options, error), 0) << error;
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h265, 1280, 720, 30, 0};
    CChannel* fed = device.addFedChannel("Relay 2", "relay port 6000", info, error);
    ASSERT_NE(fed, nullptr) << error;
    EXPECT_EQ(device.channelCount(), 2);
    // Indexes count from zero and the loaded channel holds 0, so the fed one gets 1 and its table
    // entry is encode[1].
    EXPECT_EQ(fed->index(), 1);
    ASSERT_EQ(fed->streamCount(), 1);
    EXPECT_TRUE(fed->stream(0)->fed());
    Json::Value encode;
    ASSERT_TRUE(device.config().get("Encode", encode));
    ASSERT_EQ(encode.size(), 2u);
    const Json::Value& video = encode[1]["MainFormat"][0]["Video"];
    EXPECT_EQ(video["Compression"].asString(), "H.265");
    EXPECT_EQ(video["Width"].asInt(), 1280);
    EXPECT_EQ(video["Height"].asInt(), 720);
    // The info above announces video only, and the generated entry must say so by turning audio
    // off.
    EXPECT_FALSE(encode[1]["MainFormat"][0]["AudioEnable"].asBool());
    // A channel without video is refused before it joins: the result is null and the count stays
    // at 2.
    EXPECT_EQ(device.addFedChannel("no video", "x", MediaInfo(), error), nullptr);
    EXPECT_EQ(device.channelCount(), 2);
}

// Something to play is required, while the configuration folder has a default. An unknown option
// and an option missing its value are errors, and asking for help is accepted without a media
// folder.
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

TEST(HostOptions, RtspLoginDefaultsToDigest)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_EQ(options.rtspAuthType, 2);
    // The numbers are what the option stores for each word. Words must match in case, so the
    // capitalised form further down is refused.
    const std::pair<const char*, int> cases[] = {{"none", 0}, {"basic", 1}, {"digest", 2}};
    for (const auto& [text, type] : cases) {
        ASSERT_TRUE(parseHostOptions({"--media", "/m", "--rtsp-auth", text}, options, error)) << text;
        EXPECT_EQ(options.rtspAuthType, type) << text;
    }
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--rtsp-auth", "Digest"}, options, error));
    ASSERT_TRUE(parseHostOptions({"--media", "/m", "--rtsps-port", "9555"}, options, error));
    EXPECT_EQ(options.rtspsPort, 9555);
    // Port 0 parses as a number but names no port a client could be told to use, so it counts as
    // an error.
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--rtsps-port", "0"}, options, error));
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--rtsp-auth"}, options, error));
}

TEST(HostOptions, StunServerTurnsOnFullIce)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_TRUE(options.stunAddress.empty()); // ICE-lite
    // The port is whatever follows the last colon, which lets an IPv6 address be written without
    // brackets: ::1:3478 splits into ::1 and 3478. A missing port, an empty host, port 0 and
    // anything above 65535 are refused.
    const struct {
        const char* value;
        bool ok;
        const char* address;
        int port;
    } cases[] = {{"127.0.0.1:3478", true, "127.0.0.1", 3478}, {"stun.example:19302", true, "stun.example", 19302},
                 {"::1:3478", true, "::1", 3478},           {"127.0.0.1", false, "", 0},
                 {":3478", false, "", 0},                   {"127.0.0.1:0", false, "", 0},
                 {"127.0.0.1:70000", false, "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseHostOptions({"--media", "/m", "--stun-server", c.value}, options, error), c.ok) << error;
        // After a refusal only the return value counts; the address and port in the options are
        // not to be relied on.
        if (!c.ok) continue;
        EXPECT_EQ(options.stunAddress, c.address);
        EXPECT_EQ(options.stunPort, c.port);
    }
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--stun-server"}, options, error));
}

TEST(HostOptions, PrivateHttpPortAndLogin)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_EQ(options.httpPort, 8556);
    EXPECT_EQ(options.httpAuthType, HttpOxHostAuth::digest);
    const std::pair<const char*, int> cases[] = {
        {"none", HttpOxHostAuth::none}, {"digest", HttpOxHostAuth::digest}, {"wsse", HttpOxHostAuth::wsse}};
    for (const auto& [text, type] : cases) {
        ASSERT_TRUE(parseHostOptions({"--media", "/m", "--http-auth", text}, options, error)) << text;
        EXPECT_EQ(options.httpAuthType, type) << text;
    }
    // The words accepted differ between the two logins: basic is valid for RTSP but not here,
    // where wsse takes its place.
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--http-auth", "basic"}, options, error));
    ASSERT_TRUE(parseHostOptions({"--media", "/m", "--http-port", "9556"}, options, error));
    EXPECT_EQ(options.httpPort, 9556);
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--http-port", "70000"}, options, error));
}

// The debug console stays closed unless a port is given.
TEST(HostOptions, DebugConsolePort)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_EQ(options.debugPort, 0);
    ASSERT_TRUE(parseHostOptions({"--media", "/m", "--debug-port", "9870"}, options, error));
    EXPECT_EQ(options.debugPort, 9870);
    // Since 0 in the options means that the console is closed, it cannot be asked for as a port;
    // leaving the option out is the way to keep it closed.
    for (const char* bad : {"0", "70000", "x"}) {
        EXPECT_FALSE(parseHostOptions({"--media", "/m", "--debug-port", bad}, options, error)) << bad;
    }
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--debug-port"}, options, error));
}

// Without the option the level is warn. An unknown word is refused and does not fall back to that
// default.
TEST(HostOptions, LogLevelAndChannelFiles)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parseHostOptions({"--media", "/m"}, options, error));
    EXPECT_EQ(options.logLevel, HostLogLevel::warn);
    const std::pair<const char*, int> levels[] = {
        {"debug", HostLogLevel::debug}, {"info", HostLogLevel::info}, {"warn", HostLogLevel::warn},
        {"error", HostLogLevel::error}};
    for (const auto& [text, level] : levels) {
        ASSERT_TRUE(parseHostOptions({"--media", "/m", "--log-level", text}, options, error)) << text;
        EXPECT_EQ(options.logLevel, level) << text;
    }
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--log-level", "verbose"}, options, error));
    EXPECT_FALSE(parseHostOptions({"--media", "/m", "--log-level"}, options, error));
    // --channel stands in for --media and keeps its order.
    ASSERT_TRUE(parseHostOptions({"--channel", "a.mp4", "--channel", "b.ts"}, options, error)) << error;
    EXPECT_EQ(options.channelFiles, (std::vector<std::string>{"a.mp4", "b.ts"}));
    // The same options object held a media folder from the parses above, so an empty one shows
    // that old values do not carry over when the object is reused.
    EXPECT_TRUE(options.mediaFolder.empty());
    EXPECT_FALSE(parseHostOptions({"--channel"}, options, error));
}

} // namespace
