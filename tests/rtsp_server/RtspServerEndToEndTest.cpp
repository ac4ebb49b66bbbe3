// The whole RTSP server as a client sees it: flumen-host serving generated
// clips, played by ffmpeg/ffprobe and GStreamer over TCP and UDP, and kept
// up by clients that send rubbish.
#include "support/MissingPeer.h"
#include "RtspScriptClient.h"
#include "support/FfmpegPorts.h"
#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

// Channel 1 plays H.264 + AAC, channel 2 H.265 + AAC.
const char* const servedDevice = R"({"Name": "Test Camera", "SerialNumber": "T0001", "Channels": [
            {"Name": "Avc", "Streams": ["h264_aac.mp4"]}, {"Name": "Hevc", "Streams": ["h265_aac.mp4"]}]})";

class RtspServerEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new CServedHost();
        if (!s_host->start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4", "h265_aac.mp4"}, s_why)) {
            s_host->stop();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.empty()) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
        if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg/ffprobe missing";
        }
    }
    void TearDown() override
    {
        std::string why;
        if (s_why.empty() && s_host != nullptr && !IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    // Records `seconds` of a live stream into a file without re-encoding.
    static bool record(const std::string& url, const std::string& transport, const std::string& path, int seconds,
                       std::string& output)
    {
        // Over UDP its RTP ports are this test's own, not the range all
        // ffmpegs share.
        const std::vector<std::string> rtpPorts = TestSupport::ffmpegRtpPortOptions();
        if (rtpPorts.empty()) {
            output = "no UDP ports of our own for ffmpeg";
            return false;
        }
        std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                      "-rtsp_transport", transport, "-timeout", "10000000"};
        args.insert(args.end(), rtpPorts.begin(), rtpPorts.end());
        for (const std::string& arg : {std::string("-i"), url, std::string("-t"), std::to_string(seconds),
                                       std::string("-map"), std::string("0"), std::string("-c"), std::string("copy"),
                                       path})
            args.push_back(arg);
        return Host::runProgram(args, output, 60000) == 0;
    }

    static CServedHost* s_host;
    static std::string s_why;
};

CServedHost* RtspServerEndToEnd::s_host = nullptr;
std::string RtspServerEndToEnd::s_why;

// What a recorded live stream must look like: the clip's codecs and
// picture, about 25 frames a second, every frame decodable.
void expectLiveRecording(const std::string& path, const std::string& videoCodec, int seconds,
                         long minPercent = 80)
{
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    bool video = false;
    bool audio = false;
    for (const Json::Value& stream : info["streams"]) {
        if (stream["codec_type"].asString() == "video") {
            video = true;
            EXPECT_EQ(stream["codec_name"].asString(), videoCodec);
            EXPECT_EQ(stream["width"].asInt(), 640);
            EXPECT_EQ(stream["height"].asInt(), 360);
        } else if (stream["codec_type"].asString() == "audio") {
            audio = true;
            EXPECT_EQ(stream["codec_name"].asString(), "aac");
            EXPECT_EQ(stream["sample_rate"].asString(), "48000");
            EXPECT_EQ(stream["channels"].asInt(), 1);
        }
    }
    EXPECT_TRUE(video);
    EXPECT_TRUE(audio);
    const long frames = TestSupport::countDecodedFrames(path, "v:0");
    EXPECT_GE(frames, 25L * seconds * minPercent / 100) << "decode errors or too few frames";
    EXPECT_LE(frames, 25L * seconds * 12 / 10 + 5);
    EXPECT_GT(TestSupport::countDecodedFrames(path, "a:0"), 0);
}

TEST_F(RtspServerEndToEnd, FfmpegPlaysLiveH264AndAacOverTcpAndUdp)
{
    for (const std::string transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        TestSupport::CTempFolder out;
        const std::string path = out.file("live.mkv");
        std::string output;
        ASSERT_TRUE(record(s_host->url(1), transport, path, 4, output)) << output;
        if (transport == "udp" && TestSupport::countDecodedFrames(path, "v:0") < 60) {
            // Loopback UDP drops datagrams when the receiver is descheduled
            // on a busy machine (the sanitizer run under a full suite): one
            // more recording, since a server that loses frames loses them
            // every time.
            ASSERT_TRUE(record(s_host->url(1), transport, path, 4, output)) << output;
        }
        // The frames that arrive must still decode.
        expectLiveRecording(path, "h264", 4, transport == "udp" ? 60 : 80);
    }
}

TEST_F(RtspServerEndToEnd, FfmpegPlaysLiveH265OverTcp)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("live.mkv");
    std::string output;
    ASSERT_TRUE(record(s_host->url(2), "tcp", path, 4, output)) << output;
    expectLiveRecording(path, "hevc", 4);
}

TEST_F(RtspServerEndToEnd, GStreamerPlaysLiveOverTcp)
{
    if (!Host::programAvailable("gst-launch-1.0")) {
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 missing";
    }
    std::string output;
    // Both streams end in a sink of their own, linked by playbin itself. Not
    // gst-launch's delayed linking of "uridecodebin name=d d. ! ... d. ! ...":
    // uridecodebin makes one decodebin per rtspsrc stream, so its pads come
    // from two streaming threads, and on a busy machine gst-launch at times
    // drops the second link, leaving a sink that never ends the pipeline.
    // "rtspt" is rtspsrc over TCP only; rtspsrc's own log says where a
    // session got stuck.
    std::string url = s_host->url(1, 0);
    url.replace(0, std::string("rtsp").size(), "rtspt");
    const int code = Host::runProgram({"env", "GST_DEBUG=rtspsrc:4", "gst-launch-1.0", "-q", "playbin", "uri=" + url,
                                       "video-sink=\"fakesink num-buffers=50\"",
                                       "audio-sink=\"fakesink num-buffers=50\""},
                                      output, 60000);
    EXPECT_EQ(code, 0) << output;
}

// TS over RTP is described as one media without a control URL: standard
// clients set it up on the session URL and play the muxed stream.
TEST_F(RtspServerEndToEnd, TsOverRtpPlaysFromTheSessionUrlInFfmpegAndGStreamer)
{
    const std::string url = s_host->url(1) + "&packtype=TsOverRtp";
    {
        TestSupport::CTempFolder out;
        const std::string path = out.file("live.ts");
        std::string output;
        ASSERT_TRUE(record(url, "tcp", path, 4, output)) << output;
        Json::Value info;
        ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
        bool video = false;
        for (const Json::Value& stream : info["streams"]) {
            video = video || stream["codec_name"].asString() == "h264";
        }
        EXPECT_TRUE(video) << info.toStyledString();
        EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 25L * 4 * 6 / 10);
    }
    if (!Host::programAvailable("gst-launch-1.0")) {
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 missing";
    }
    std::string gstUrl = url;
    gstUrl.replace(0, std::string("rtsp").size(), "rtspt");
    std::string output;
    const int code = Host::runProgram({"env", "GST_DEBUG=rtspsrc:4", "gst-launch-1.0", "-q", "rtspsrc",
                                       "location=" + gstUrl, "!", "rtpmp2tdepay", "!", "tsdemux", "!",
                                       "h264parse", "!", "fakesink", "num-buffers=50"},
                                      output, 60000);
    EXPECT_EQ(code, 0) << output;
}

TEST_F(RtspServerEndToEnd, BadClientsDoNotStopTheServer)
{
    static const char* script =
        "import socket,sys,os\n"
        "port=int(sys.argv[1])\n"
        "def talk(data, wait=3):\n"
        "    s=socket.create_connection(('127.0.0.1',port),5)\n"
        "    s.settimeout(wait)\n"
        "    try:\n"
        "        s.sendall(data)\n"
        "        r=s.recv(4096)\n"
        "    except Exception:\n"
        "        r=b''\n"
        "    s.close()\n"
        "    return r\n"
        "talk(os.urandom(3000))\n"
        "talk(b'OPTIONS * RTSP/1.0\\r\\nCSeq: 1\\r\\n' + b''.join(b'X-H%d: v\\r\\n' % i for i in range(10000)) + "
        "b'\\r\\n')\n"
        "r=talk(b'PLAY rtsp://127.0.0.1/x RTSP/1.0\\r\\nCSeq: 2\\r\\nSession: 1\\r\\n\\r\\n')\n"
        "print('play:' + r.split(b'\\r\\n')[0].decode(errors='replace'))\n"
        "s=socket.create_connection(('127.0.0.1',port),5)\n"
        "s.sendall(b'OPTIONS * RTSP/1.0\\r\\nCSeq: 3\\r\\n\\r\\nPLAY rtsp://x RTSP/1.0\\r\\nCSeq: 4\\r\\n\\r\\n')\n"
        "s.close()\n"
        "s=socket.create_connection(('127.0.0.1',port),5)\n"
        "s.settimeout(10)\n"
        "s.sendall(b'OPTIONS * RTSP/1.0\\r\\nCSeq: 5\\r\\n\\r\\n')\n"
        "print('first:' + s.recv(4096).split(b'\\r\\n')[0].decode())\n"
        "try:\n"
        "    s.sendall(b'OPTIONS * RTSP/1.0\\r\\nCSeq: 6\\r\\n' + b''.join(b'X-H%d: v\\r\\n' % i for i in range(10000)) + "
        "b'\\r\\n')\n"
        "    print('huge:' + ('closed' if s.recv(4096) == b'' else 'answered'))\n"
        "except Exception as e:\n"
        "    print('huge:closed')\n"
        "s.close()\n";
    std::string output;
    ASSERT_EQ(Host::runProgram({"/usr/bin/python3", "-c", script, std::to_string(s_host->port())}, output, 60000), 0)
        << output;
    EXPECT_NE(output.find("play:RTSP/1.0 455"), std::string::npos) << output;
    // A header block that can never fit ends that connection only.
    EXPECT_NE(output.find("first:RTSP/1.0 200 OK"), std::string::npos) << output;
    EXPECT_NE(output.find("huge:closed"), std::string::npos) << output;

    TestSupport::CTempFolder out;
    const std::string path = out.file("after.mkv");
    std::string ffmpegOutput;
    ASSERT_TRUE(record(s_host->url(1), "tcp", path, 2, ffmpegOutput)) << ffmpegOutput;
    expectLiveRecording(path, "h264", 2);
    EXPECT_TRUE(s_host->running());
}

TEST_F(RtspServerEndToEnd, ClientThatStopsReadingDoesNotStallOthers)
{
    std::string stalledOutput;
    std::thread stalled([&] {
        Host::runProgram({"/usr/bin/python3", "-c", RtspServerTest::rtspScriptClient(), std::to_string(s_host->port()),
                          s_host->password(), "stall", "6"},
                         stalledOutput, 60000);
    });
    // The stalled client is playing before the other one starts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    TestSupport::CTempFolder out;
    const std::string path = out.file("beside.mkv");
    std::string output;
    const bool recorded = record(s_host->url(1), "tcp", path, 4, output);
    stalled.join();
    ASSERT_TRUE(recorded) << output;
    expectLiveRecording(path, "h264", 4);
    EXPECT_NE(stalledOutput.find("play: RTSP/1.0 200"), std::string::npos) << stalledOutput;
    EXPECT_TRUE(s_host->running());
}

TEST_F(RtspServerEndToEnd, SeparateTcpMediaConnectionOnlyFromTheClient)
{
    std::string output;
    ASSERT_EQ(Host::runProgram({"/usr/bin/python3", "-c", RtspServerTest::rtspScriptClient(),
                                std::to_string(s_host->port()), s_host->password(), "tcpmedia", "127.0.0.2"},
                               output, 60000),
              0)
        << output;
    EXPECT_NE(output.find("setup: RTSP/1.0 200"), std::string::npos) << output;
    EXPECT_NE(output.find("tcpmode: passive"), std::string::npos) << output;
    EXPECT_NE(output.find("play: RTSP/1.0 200"), std::string::npos) << output;
    // The stranger's connection is closed without a byte of media.
    EXPECT_NE(output.find("stranger: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("framed: 1"), std::string::npos) << output;
    const size_t at = output.find("media: ");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_GE(std::stol(output.substr(at + 7)), 20000) << output;
}

// While a viewer plays the channel, a new DESCRIBE is answered from what
// the channel already knows, not after the encoder's next key frame (a key
// frame a second: waiting for it took half a second on average, up to one).
TEST_F(RtspServerEndToEnd, DescribeOnAPlayingChannelIsAnsweredAtOnce)
{
    std::string viewerOutput;
    std::thread viewer([&] {
        Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rtsp_transport", "tcp",
                          "-timeout", "10000000", "-i", s_host->url(1), "-t", "10", "-f", "null", "-"},
                         viewerOutput, 60000);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the viewer plays
    std::string output;
    const int code = Host::runProgram({"/usr/bin/python3", "-c", RtspServerTest::rtspScriptClient(),
                                       std::to_string(s_host->port()), s_host->password(), "describe", "8"},
                                      output, 60000);
    viewer.join();
    ASSERT_EQ(code, 0) << output;
    int answered = 0;
    int slowest = 0;
    for (size_t at = output.find("described: "); at != std::string::npos; at = output.find("described: ", at + 1)) {
        const size_t comma = output.find(", ", at);
        ASSERT_NE(comma, std::string::npos) << output;
        EXPECT_EQ(output.compare(at + 11, 15, "RTSP/1.0 200 OK"), 0) << output;
        EXPECT_NE(output.find("video 1", comma), std::string::npos) << output;
        slowest = std::max(slowest, std::stoi(output.substr(comma + 2)));
        ++answered;
    }
    EXPECT_EQ(answered, 8) << output;
    // Eight DESCRIBEs spread over a second of key-frame phase: waiting for
    // a key frame would put the slowest near a whole second.
    EXPECT_LT(slowest, 500) << output;
}

TEST_F(RtspServerEndToEnd, PasswordNeverReachesTheLog)
{
    TestSupport::CTempFolder out;
    std::string output;
    record(s_host->url(1), "tcp", out.file("a.mkv"), 1, output);
    s_host->stop();
    EXPECT_EQ(s_host->output().find(s_host->password()), std::string::npos);
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
    s_why = "the host was stopped by an earlier test";
}

#endif

} // namespace
