// A player that plays a while and then stops, over each protocol the sample
// host serves, is a normal ending: the session's last lines are logged at
// info, and nothing at warning or error level reaches the console. So are
// the endings a camera sees every day: a recording played to its end, a
// browser tab closed without a word, a login with a wrong user name.

#include "WarningLines.h"
#include "support/FfmpegPorts.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_SOURCE_DIR)

using HostTest::warningLines;

// One row of the table: how to start a player and how to recognise in the host's log that its
// session is over. The last two fields have defaults, so a row names them only when it differs.
struct Ending {
    // Labels the row's failures through SCOPED_TRACE.
    const char* name;
    // Also the key that peerAvailable() looks up, so it can name a Python module such as aiortc
    // instead of a program.
    const char* peer; // the program that plays
    // Its command line against the served host.
    std::function<std::vector<std::string>(TestSupport::CServedHost&)> command;
    // An info line the session's end logs (the ending has been handled).
    const char* endLine;
    // The player's exit status: 0, or any other for a player refused.
    bool playerSucceeds = true;
    // How long the host may take to see the ending.
    int endSeconds = 20;
};

std::string rtspPath() { return "/cam/realmonitor?channel=1&subtype=0"; }

std::string login(TestSupport::CServedHost& host) { return "admin:" + host.password() + "@127.0.0.1:"; }

// ffmpeg applies options to the file named after them, so input options such as the transport go
// in before, ahead of -i. The -t 2 behind the URL limits the output to two seconds, after which
// ffmpeg leaves by itself, and the null format throws the decoded frames away.
std::vector<std::string> ffmpegPlay(const std::string& url, const std::vector<std::string>& before = {})
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", url, "-t", "2", "-f", "null", "-"});
    return args;
}

// Several rows share this text. That works because the test searches just the output that is new
// since the previous row.
const char* const rtspEnd = "exit status, exitCauseMain";

const std::vector<Ending>& endings()
{
    using Host = TestSupport::CServedHost;
    // Built once, on the first call. The commands are functions because ports and password have to
    // be asked of the host that is running when the row is played.
    static const std::vector<Ending> table = {
        {"RTSP over TCP", "ffmpeg",
         [](Host& h) {
             return ffmpegPlay("rtsp://" + login(h) + std::to_string(h.port()) + rtspPath(),
                               {"-rtsp_transport", "tcp"});
         },
         rtspEnd},
        {"RTSP over UDP", "ffmpeg",
         [](Host& h) {
             // Its RTP ports are this test's own, not the range all
             // ffmpegs share.
             std::vector<std::string> before{"-rtsp_transport", "udp"};
             const std::vector<std::string> rtpPorts = TestSupport::ffmpegRtpPortOptions();
             before.insert(before.end(), rtpPorts.begin(), rtpPorts.end());
             return ffmpegPlay("rtsp://" + login(h) + std::to_string(h.port()) + rtspPath(), before);
         },
         rtspEnd},
        {"RTSP in an HTTP tunnel", "ffmpeg",
         [](Host& h) {
             // The tunnel uses the same port as plain RTSP; only the transport option differs.
             return ffmpegPlay("rtsp://" + login(h) + std::to_string(h.port()) + rtspPath(),
                               {"-rtsp_transport", "http"});
         },
         rtspEnd},
        {"RTSPS", "ffmpeg",
         [](Host& h) {
             // TLS has its own port, and the RTP data travels inside that one connection.
             return ffmpegPlay("rtsps://" + login(h) + std::to_string(h.tlsPort()) + rtspPath(),
                               {"-rtsp_transport", "tcp"});
         },
         rtspEnd},
        {"RTSP probe", "ffprobe",
         [](Host& h) {
             // No time limit is needed: ffprobe leaves once it has examined the streams.
             return std::vector<std::string>{"ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                             "rtsp://" + login(h) + std::to_string(h.port()) + rtspPath()};
         },
         rtspEnd},
        {"RTSP over WebSocket", "python3",
         [](Host& h) {
             return std::vector<std::string>{"python3", FLUMEN_SOURCE_DIR "/tests/rtsp_websocket/ws_rtsp_client.py",
                                             std::to_string(h.port()), h.password(), "rtp"};
         },
         rtspEnd},
        {"HLS", "ffmpeg",
         [](Host& h) { return ffmpegPlay("http://" + login(h) + std::to_string(h.hlsPort()) + "/live/ch1_0.m3u8"); },
         "on exception"},
        {"HLS over HTTPS", "ffmpeg",
         [](Host& h) {
             // Tells ffmpeg to accept the host's certificate without verifying it.
             return ffmpegPlay("https://" + login(h) + std::to_string(h.hlsTlsPort()) + "/live/ch1_0.m3u8",
                               {"-tls_verify", "0"});
         },
         "on exception"},
        {"RTMP play", "ffmpeg", [](Host& h) { return ffmpegPlay(h.streamUrl("rtmp://")); },
         "exception occurs, exception code("},
        {"RTMP publish", "ffmpeg",
         [](Host& h) {
             // Here the peer sends instead of playing. -re reads the clip at its natural speed, so
             // two seconds of media take about two seconds to send, and -c copy passes the H.264
             // and AAC on without encoding them again.
             return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-re", "-i",
                                             TestSupport::testMediaFile("h264_aac.mp4"), "-t", "2", "-c", "copy",
                                             "-f", "flv", h.streamUrl("rtmp://127.0.0.1:" +
                                                                      std::to_string(h.rtmpPort()) + "/live/pub")};
         },
         "exception occurs, exception code("},
        {"HTTP-FLV", "ffmpeg", [](Host& h) { return ffmpegPlay(h.streamUrl("http://")); },
         "CHttpSession::destroy_session"},
        {"HTTP-FLV over TLS", "ffmpeg",
         [](Host& h) { return ffmpegPlay(h.streamUrl("https://"), {"-tls_verify", "0"}); },
         "CHttpSession::destroy_session"},
        {"WebSocket-FLV", "python3",
         [](Host& h) {
             return std::vector<std::string>{"/usr/bin/python3", FLUMEN_SOURCE_DIR "/tests/httpflv/ws_flv_client.py",
                                             h.streamUrl("ws://"), "/dev/null", "2"};
         },
         "CHttpSession::destroy_session"},
        {"private HTTP", "python3",
         [](Host& h) {
             // This row ends by a number of frames, not by a time limit.
             return std::vector<std::string>{
                 "/usr/bin/python3", FLUMEN_SOURCE_DIR "/scripts/httpox-play.py",
                 "http://127.0.0.1:" + std::to_string(h.httpPort()) + "/live/realmonitor.xav?channel=1&subtype=0",
                 "--user", "admin", "--password", h.password(), "--frames", "50", "--dump", "/dev/null"};
         },
         "exit status, exitCauseMain"},
        {"WebRTC", "aiortc",
         [](Host& h) {
             return std::vector<std::string>{"/usr/bin/python3",
                                             FLUMEN_SOURCE_DIR "/tests/webrtc_session/peers/aiortc_client.py",
                                             "play",
                                             "127.0.0.1",
                                             std::to_string(h.webrtcPort()),
                                             "webrtc://127.0.0.1/live/ch1_0",
                                             "admin",
                                             h.password(),
                                             "2",
                                             TestSupport::testMediaFile("g711a.wav")};
         },
         "session destoryed."},
        {"HLS recording played to its end", "ffmpeg",
         [](Host& h) {
             // There is no -t here, so ffmpeg runs until the playlist ends. The name matches the
             // clip that the test copies into the media folder.
             return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i",
                                             "http://" + login(h) + std::to_string(h.hlsPort()) +
                                                 "/vod/h264_aac.m3u8",
                                             "-f", "null", "-"};
         },
         "VOD StreamSource playback completed"},
        // The session is dropped when its keep-alive time has passed.
        {"WebRTC tab closed", "aiortc",
         [](Host& h) {
             // The end line reports 30 s without data, so the usual wait of 20 s would give up too
             // early; this row allows 90. playerSucceeds is written out only to reach the field
             // after it.
             return std::vector<std::string>{"/usr/bin/python3",
                                             FLUMEN_SOURCE_DIR "/tests/webrtc_session/peers/aiortc_client.py",
                                             "vanish",
                                             "127.0.0.1",
                                             std::to_string(h.webrtcPort()),
                                             "webrtc://127.0.0.1/live/ch1_0",
                                             "admin",
                                             h.password(),
                                             "2"};
         },
         "not recv any data in 30s", true, 90},
        {"RTSP login with a wrong user name", "ffmpeg",
         [](Host& h) {
             // The password is right and only the user name is wrong. ffmpeg must then exit with a
             // status other than 0, and the refusal itself is the ending looked for.
             return ffmpegPlay("rtsp://nobody:" + h.password() + "@127.0.0.1:" + std::to_string(h.port()) +
                                   rtspPath(),
                               {"-rtsp_transport", "tcp"});
         },
         "get IUserManager failed", false},
    };
    return table;
}

// Python peers are tested by importing their modules, as an installed interpreter alone does not
// show that the client scripts can run. A failed import gives a status other than 0. Every
// "python3" row needs websockets by this check, the private HTTP one included.
bool peerAvailable(const std::string& peer)
{
    std::string out;
    if (peer == "aiortc")
        return Host::runProgram({"/usr/bin/python3", "-c", "import aiortc, aioice"}, out, 30000) == 0;
    if (peer == "python3")
        return Host::runProgram({"/usr/bin/python3", "-c", "import websockets"}, out, 30000) == 0;
    return Host::programAvailable(peer);
}

// All rows run one after another against a single host, so a session that harms the host also
// shows in the rows after it. For each row the player runs to its exit, the log is polled for the
// end line, and the new output is searched for warnings.
TEST(NormalEndings, LeaveNoWarningOrErrorLine)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Its own media folder: the publish becomes a recording there.
    TestSupport::CTempFolder media("normal-endings");
    std::filesystem::copy_file(clip, media.file("h264_aac.mp4"));
    TestSupport::CServedHost host;
    // The folder has to be set before the start, as it is passed on the host's command line.
    host.setExtraArgs({"--media", media.path()});
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "ENDINGS1", why)) << why;
    // Offset into the host's output up to which lines belong to earlier steps. It is taken before
    // the check below, so a line logged in between still falls to the first row.
    size_t seen = host.outputNow().size();
    ASSERT_EQ(warningLines(host.outputNow()), "") << "at the start";
    for (const Ending& ending : endings()) {
        SCOPED_TRACE(ending.name);
        // One missing peer leaves the other protocols tested.
        if (!peerAvailable(ending.peer)) {
            // ADD_FAILURE does not leave the test, so the remaining rows run even when a missing
            // peer counts as a failure.
            if (TestSupport::peersRequired())
                ADD_FAILURE() << ending.peer << " missing";
            continue;
        }
        std::string out;
        const int status = Host::runProgram(ending.command(host), out, 60000);
        if (ending.playerSucceeds)
            EXPECT_EQ(status, 0) << out;
        else
            EXPECT_NE(status, 0) << out;
        // The session's end is logged after the player is gone.
        std::string text;
        // Ten polls a second, 100 ms apart: 20 s make 200 rounds, 90 s make 900. The loop stops as
        // soon as the line is there.
        for (int i = 0; i < ending.endSeconds * 10; ++i) {
            // Cutting at seen keeps an earlier row's identical end line from being taken for this
            // one. It relies on the output only ever growing.
            text = host.outputNow().substr(seen);
            if (text.find(ending.endLine) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A session that never ends fails its own row but does not stop the others.
        EXPECT_NE(text.find(ending.endLine), std::string::npos) << "the session did not end\n" << text;
        EXPECT_EQ(warningLines(text), "") << text;
        // Moves on by exactly the text that was examined: with seen at 1000 and 300 characters
        // read it becomes 1300. Lines logged since the last poll are left for the next row, so a
        // late warning may be reported under that row's name.
        seen += text.size();
    }
    // Clean log lines alone would not show a host that has died or stalled, so its state is asked
    // for as well.
    ASSERT_TRUE(host.healthy(why)) << why;
    // Whatever a session logged after its end line.
    EXPECT_EQ(warningLines(host.outputNow()), "");
}

#endif

} // namespace
