#include "app/StartBlock.h"
#include "components/streamsource/GeneralStreamSource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only an RTSP URL in one piece is handed to the RTSP client.
TEST(GeneralStreamSource, PullsOnlyRtspUrls)
{
    const std::pair<std::string, bool> cases[] = {
        {"rtsp://10.0.0.5:554/stream1", true},
        {"rtsps://cam.example/live", true},
        {"", false},
        {"http://10.0.0.5/stream", false},
        {"file:///etc/passwd", false},
        {"RTSP://10.0.0.5/x", false},
        {"rtsp://10.0.0.5/a b", false},
        {"rtsp://10.0.0.5/a\r\nCSeq: 9", false},
        {"rtsp://h/" + std::string(600, 'a'), false},
    };
    for (const auto& [url, pullable] : cases)
        EXPECT_EQ(Host::isPullableStreamUrl(url), pullable) << url;
}

// The start block lists a channel's URLs over the listeners that started
// and, for one that did not, the cause and the flag that moves it.
TEST(StartBlock, ListsUrlsOfStartedListenersAndWhyOthersFailed)
{
    Host::StartSummary summary;
    summary.listeners = {{"RTSP", "--rtsp-port", 9554, true, ""},
                         {"RTSPS", "--rtsps-port", 9555, false, "port 9555 is in use by another program"}};
    summary.channels = {{1, "Front", "front.mp4", 2}};
    summary.user = "admin";
    summary.passwordNote = "first password in /c/initial-admin-password";
    const std::string block = Host::formatStartBlock(summary);
    EXPECT_NE(block.find("channel 1 \"Front\": front.mp4\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  RTSP         rtsp://127.0.0.1:9554/cam/realmonitor?channel=1&subtype=0\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("rtsph://127.0.0.1:9554/"), std::string::npos) << block;
    EXPECT_NE(block.find("ws://127.0.0.1:9554/rtspoverwebsocket"), std::string::npos) << block;
    EXPECT_EQ(block.find("rtsps://"), std::string::npos) << block;
    EXPECT_NE(block.find("subtype=1..1"), std::string::npos) << block;
    EXPECT_NE(block.find("login: user admin, first password in /c/initial-admin-password\n"), std::string::npos)
        << block;
    EXPECT_NE(block.find("the RTSPS listener did not start on port 9555: port 9555 is in use by another program; "
                         "--rtsps-port N picks another port\n"),
              std::string::npos)
        << block;
}

// A listener that did not start is named as the URL lines name it.
TEST(StartBlock, NamesAListenerAsItsUrlLinesDo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"HLSS", "HLS (HTTPS)"}, {"HTTPOX", "private HTTP"}, {"FLV", "HTTP-FLV"},  {"FLVS", "HTTP-FLV TLS"},
        {"WebRTCS", "WebRTC TLS"}, {"RTSP", "RTSP"},          {"HLS", "HLS"},       {"WebRTC media (UDP)", "WebRTC media (UDP)"},
    };
    for (const auto& [name, label] : cases) {
        Host::StartSummary summary;
        summary.listeners = {{name, "--x-port", 9000, false, "port 9000 is in use by another program"}};
        const std::string block = Host::formatStartBlock(summary);
        EXPECT_NE(block.find(std::string("the ") + label + " listener did not start on port 9000"), std::string::npos)
            << block;
    }
}

// The player page's line carries the addresses of the listeners that
// started and the user, never the password.
TEST(StartBlock, PlayerPageLineNamesStartedListenersWithoutSecrets)
{
    Host::StartSummary summary;
    summary.listeners = {{"RTSP", "--rtsp-port", 9554, true, ""},
                         {"HLS", "--hls-port", 9080, true, ""},
                         {"FLV", "--flv-port", 9088, false, "port 9088 is in use by another program"},
                         {"WebRTC", "--webrtc-port", 9090, true, ""}};
    summary.channels = {{1, "Front", "front.mp4", 1}};
    summary.user = "admin";
    summary.passwordNote = "first password in /c/initial-admin-password";
    summary.playerPage = "file:///src/host/web/player.html";
    const std::string block = Host::formatStartBlock(summary);
    EXPECT_NE(block.find("  Player page  file:///src/host/web/player.html#hls=http://127.0.0.1:9080/live/ch1_0.m3u8"
                         "&sig=http://127.0.0.1:9090&url=webrtc://127.0.0.1/live/ch1_0&user=admin (add"),
              std::string::npos)
        << block;
    EXPECT_EQ(block.find("&flv=http"), std::string::npos) << block;
    summary.playerPage.clear();
    EXPECT_EQ(Host::formatStartBlock(summary).find("player.html"), std::string::npos);
}

// Every way in is listed over its listener: the FLV forms (plain and TLS),
// the private HTTP URL, the WebRTC stream with its signalling URL and the
// page, and the RTMP publish URL once; the block names the file with the
// tokens and never a token. A listener that did not start takes its forms
// along.
TEST(StartBlock, ListsEveryWayInOverItsListener)
{
    Host::StartSummary summary;
    summary.listeners = {{"RTSP", "--rtsp-port", 9554, true, ""},      {"RTMP", "--rtmp-port", 9935, true, ""},
                         {"FLV", "--flv-port", 9088, true, ""},        {"FLVS", "--flvs-port", 9449, true, ""},
                         {"HTTPOX", "--http-port", 9556, true, ""},    {"WebRTC", "--webrtc-port", 9090, true, ""},
                         {"WebRTCS", "--webrtcs-port", 9091, true, ""}};
    summary.channels = {{1, "Front", "front.mp4", 1}};
    summary.streamUrlsFile = "/c/stream-urls";
    summary.playerPage = "file:///src/host/web/player.html";
    const char* const lines[] = {
        "  RTMP         rtmp://127.0.0.1:9935/live/1\n",
        "  HTTP-FLV     http://127.0.0.1:9088/live/1.flv\n",
        "  WS-FLV       ws://127.0.0.1:9088/live/1.flv\n",
        "  HTTP-FLV TLS https://127.0.0.1:9449/live/1.flv\n",
        "  WS-FLV TLS   wss://127.0.0.1:9449/live/1.flv\n",
        "  private HTTP http://127.0.0.1:9556/live/realmonitor.xav?channel=1&subtype=0\n",
        "  WebRTC       webrtc://127.0.0.1/live/ch1_0 via http://127.0.0.1:9090/webrtc/play/\n",
        "  WebRTC TLS   webrtc://127.0.0.1/live/ch1_0 via https://127.0.0.1:9091/webrtc/play/\n",
        "  WebRTC page  file:///src/host/web/player.html#sig=http://127.0.0.1:9090&url=webrtc://127.0.0.1/live/ch1_0 "
        "(add &password=PW, or the tokenised webrtc:// URL as &url=)\n",
        "  RTMP publish rtmp://127.0.0.1:9935/live/pub (becomes a recording)\n",
        "are in the owner-only file /c/stream-urls)\n",
    };
    const std::string block = Host::formatStartBlock(summary);
    for (const char* line : lines)
        EXPECT_NE(block.find(line), std::string::npos) << line << block;
    // The only token is the note's placeholder.
    EXPECT_EQ(block.find("token="), block.rfind("token=...")) << block;

    for (auto& listener : summary.listeners)
        if (listener.name != "RTSP") {
            listener.started = false;
            listener.why = "port " + std::to_string(listener.port) + " is in use by another program";
        }
    const std::string without = Host::formatStartBlock(summary);
    for (const char* gone : {"rtmp://", ".flv", "xav", "webrtc://", "RTMP publish"})
        EXPECT_EQ(without.find(gone), std::string::npos) << gone << without;
    EXPECT_NE(without.find("the WebRTC listener did not start on port 9090: port 9090 is in use by another program; "
                           "--webrtc-port N picks another port\n"),
              std::string::npos)
        << without;
}

// Each page line names the user and says what to add: opened as printed
// it cannot log in, and the block never prints a password or a token.
TEST(StartBlock, PageLinesSayWhatToAdd)
{
    Host::StartSummary summary;
    summary.listeners = {{"RTSP", "--rtsp-port", 9554, true, ""},
                         {"HLS", "--hls-port", 9080, true, ""},
                         {"WebRTC", "--webrtc-port", 9090, true, ""}};
    summary.channels = {{1, "Front", "front.mp4", 1}, {2, "Back", "back.mp4", 1}};
    summary.user = "admin";
    summary.playerPage = "file:///src/host/web/player.html";
    const std::string block = Host::formatStartBlock(summary);
    for (const char* line :
         {"  Player page  file:///src/host/web/player.html#hls=http://127.0.0.1:9080/live/ch1_0.m3u8"
          "&sig=http://127.0.0.1:9090&url=webrtc://127.0.0.1/live/ch1_0&user=admin (add &password=PW; the tokenised "
          "URLs as &flv=, &url=)\n",
          "  WebRTC page  file:///src/host/web/player.html#sig=http://127.0.0.1:9090&url=webrtc://127.0.0.1/live/ch1_0"
          "&user=admin (add &password=PW, or the tokenised webrtc:// URL as &url=)\n",
          "  WebRTC page  file:///src/host/web/player.html#sig=http://127.0.0.1:9090&url=webrtc://127.0.0.1/live/ch2_0"
          "&user=admin (add &password=PW, or the tokenised webrtc:// URL as &url=)\n"})
        EXPECT_NE(block.find(line), std::string::npos) << line << block;
}

// A remote channel is listed only over the listeners that serve it (the
// RTSP server's, with its tunnel and WebSocket), and the block says so.
TEST(StartBlock, RemoteChannelIsListedOnlyWhereServed)
{
    Host::StartSummary summary;
    summary.listeners = {{"RTSP", "--rtsp-port", 9554, true, ""},   {"RTSPS", "--rtsps-port", 9555, true, ""},
                         {"HLS", "--hls-port", 9080, true, ""},     {"HLSS", "--hls-tls-port", 9443, true, ""},
                         {"RTMP", "--rtmp-port", 9935, true, ""},   {"FLV", "--flv-port", 9088, true, ""},
                         {"FLVS", "--flvs-port", 9449, true, ""},   {"HTTPOX", "--http-port", 9556, true, ""},
                         {"WebRTC", "--webrtc-port", 9090, true, ""}, {"WebRTCS", "--webrtcs-port", 9091, true, ""}};
    summary.channels = {{1, "Front", "front.mp4", 1}};
    summary.channels.push_back({2, "Remote 2", "remote device \"cameraA\"", 1, true});
    summary.playerPage = "file:///src/host/web/player.html";
    const std::string block = Host::formatStartBlock(summary);
    const std::string remote = block.substr(block.find("channel 2 \"Remote 2\""));
    for (const char* line : {"  RTSP         rtsp://127.0.0.1:9554/cam/realmonitor?channel=2&subtype=0\n",
                             "  RTSPS        rtsps://127.0.0.1:9555/cam/realmonitor?channel=2&subtype=0\n",
                             "  HTTP tunnel  rtsph://127.0.0.1:9554/cam/realmonitor?channel=2&subtype=0\n",
                             "  WebSocket    ws://127.0.0.1:9554/rtspoverwebsocket, then ",
                             "  (a remote channel is served over RTSP only: RTSP, RTSPS, the HTTP tunnel and "
                             "WebSocket)\n"})
        EXPECT_NE(remote.find(line), std::string::npos) << line << block;
    for (const char* gone : {"ch2_0", "/live/2", "channel=2&subtype=0\n  private", "WebRTC page"})
        EXPECT_EQ(remote.find(gone), std::string::npos) << gone << block;
    // Channel 1 keeps every form.
    EXPECT_NE(block.find("  HLS          http://127.0.0.1:9080/live/ch1_0.m3u8\n"), std::string::npos) << block;
}

} // namespace
