// The URLs the stream sources pull other devices' streams from.
#include "Rtsp/Client/RtspUrlBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Ostrel::Flumen;

// Compares the strings returned by the RTSP URL functions with literal expectations; no socket or
// server is involved. The URL tests take their ServerInfo from one helper, which starts from
// ServerInfo::none and fills in the same user name and password each time. Live URLs are checked
// from a table, playback and path URLs by single calls. Because the credentials are fixed, the
// credentials test can simply search the finished URLs for those two words.
Component::ServerInfo device(const char* address, int port, uint8_t loginType = 0)
{
    Component::ServerInfo info = Component::ServerInfo::none;
    info.address = address;
    info.port = port;
    info.loginType = loginType;
    info.userName = "admin";
    info.password = "secret";
    return info;
}

// One row holds the inputs and the exact URL they must give. Channels count from 0 here and from 1
// in the private URLs, so channel 3 becomes channel=4. Port 0 becomes 554 in the private forms and
// does not appear at all in the Sony and AXIS ones.
struct LiveCase {
    const char* protocol;
    const char* address;
    int port;
    uint32_t channel;
    uint32_t subtype;
    uint8_t loginType;
    const char* url;
};

TEST(RtspUrlBuilder, LiveUrlOfEachDeviceForm)
{
    // For Sony the subtype picks the path, 2 giving video3, and channel 5 leaves no trace. Login
    // type 3 appends its suffix even where the result is only the protocol name.
    const LiveCase cases[] = {
        {"Private3", "10.0.0.5", 0, 0, 1, 0, "rtsp://10.0.0.5:554/cam/realmonitor?channel=1&subtype=1&proto=Private3"},
        {"Ostrel3", "10.0.0.5", 8554, 3, 0, 0, "rtsp://10.0.0.5:8554/cam/realmonitor?channel=4&subtype=0&proto=Private3"},
        {"Ostrel", "host.example", 0, 0, 0, 3,
         "rtsp://host.example:554/cam/realmonitor?channel=1&subtype=0&proto=Private3&logintype=LDAP"},
        {"Sony", "10.0.0.7", 0, 5, 0, 0, "rtsp://10.0.0.7/media/video1"},
        {"Sony", "10.0.0.7", 0, 0, 2, 3, "rtsp://10.0.0.7/media/video3&logintype=LDAP"},
        {"AXIS", "10.0.0.8", 0, 0, 0, 0, "rtsp://10.0.0.8/axis-media/media.amp?streamprofile=Quality"},
        {"Onvif", "10.0.0.9", 0, 0, 0, 0, "Onvif"},
        {"Onvif", "10.0.0.9", 0, 0, 0, 3, "Onvif&logintype=LDAP"},
        // Exact names only: "sony" is not "Sony".
        {"sony", "10.0.0.7", 0, 0, 0, 0, "sony"},
    };
    for (const LiveCase& c : cases) {
        EXPECT_EQ(getRtspRealUrl(c.protocol, device(c.address, c.port, c.loginType), c.channel, c.subtype), c.url)
            << c.protocol;
    }
}

TEST(RtspUrlBuilder, PlaybackUrlOnlyForPrivateProtocols)
{
    const Component::ServerInfo info = device("10.0.0.5", 0);
    EXPECT_EQ(getRtspUrl("Private3", info, 2, 0, "2024_01_02_03_04_05", "2024_01_02_04_04_05"),
              "rtsp://10.0.0.5:554/cam/playback?channel=3&subtype=0&starttime=2024_01_02_03_04_05"
              "&endtime=2024_01_02_04_04_05&proto=Private3");
    // The times are copied in as given, so "a" and "b" will do. Unlike "Private3" and "Ostrel3",
    // "Private" gets no proto suffix.
    EXPECT_EQ(getRtspUrl("Private", info, 0, 1, "a", "b"),
              "rtsp://10.0.0.5:554/cam/playback?channel=1&subtype=1&starttime=a&endtime=b");
    EXPECT_EQ(getRtspUrl("Ostrel3", device("h", 99, 3), 0, 0, "a", "b"),
              "rtsp://h:99/cam/playback?channel=1&subtype=0&starttime=a&endtime=b&proto=Private3&logintype=LDAP");
    EXPECT_EQ(getRtspUrl("AXIS", info, 0, 0, "a", "b"), "");
    EXPECT_EQ(getRtspUrl("Sony", info, 0, 0, "a", "b"), "");
}

TEST(RtspUrlBuilder, PathUrlIsCutAt511Characters)
{
    const Component::ServerInfo info = device("10.0.0.5", 0);
    EXPECT_EQ(getRtspPathUrl("Private3", info, "rec/ch1/a.mp4"), "rtsp://10.0.0.5:554/rec/ch1/a.mp4&proto=Private3");
    EXPECT_EQ(getRtspPathUrl("Private", info, "a.mp4"), "rtsp://10.0.0.5:554/a.mp4");
    EXPECT_EQ(getRtspPathUrl("Private", device("h", 1, 3), "a.mp4"), "rtsp://h:1/a.mp4&logintype=LDAP");
    // The prefix has 20 characters, so 620 would be needed; the cut at 511 leaves 491 of the 600.
    const std::string longPath(600, 'x');
    const std::string url = getRtspPathUrl("Private", info, longPath);
    ASSERT_EQ(url.size(), 511u);
    EXPECT_EQ(url.substr(0, 20), "rtsp://10.0.0.5:554/");
    EXPECT_EQ(getRtspPathUrl("Private", device("h", 1, 3), longPath).size(), 511u);
}

TEST(RtspUrlBuilder, CredentialsNeverEnterAUrl)
{
    const Component::ServerInfo info = device("10.0.0.5", 0, 3);
    for (const std::string& url : {getRtspRealUrl("Private3", info, 0, 0), getRtspUrl("Private3", info, 0, 0, "a", "b"),
                                   getRtspPathUrl("Private3", info, "a.mp4")}) {
        EXPECT_EQ(url.find("secret"), std::string::npos) << url;
        EXPECT_EQ(url.find("admin"), std::string::npos) << url;
    }
}

TEST(RtspUrlBuilder, VideoTypeOfStreamNames)
{
    // "Extra4" is 7 because 4 belongs to "Snapshot". Names must match exactly, including case and
    // trailing blanks; anything else gives -1.
    const std::pair<const char*, int> cases[] = {
        {"Main", 0},  {"Extra1", 1}, {"Extra2", 2}, {"Extra3", 3}, {"Snapshot", 4}, {"Extra4", 7},
        {"main", -1}, {"", -1},      {"Extra5", -1}, {"Main ", -1},
    };
    for (const auto& [name, subtype] : cases)
        EXPECT_EQ(getVideoType(name), subtype) << "\"" << name << "\"";
}

} // namespace
