/*
 * Runs the RTMP harness against real programs over loopback: ffmpeg and ffprobe, and nginx with
 * its RTMP module, with the harness as server in some tests and as client in others. makeClip()
 * supplies the reference, which is both the tags to send and the packet counts expected at the far
 * end. Server tests listen first, start the peer, then let serveConnection() hold the whole
 * conversation; client tests wait until the peer takes connections before they publish or play.
 * Results are judged by counting packets, and in some tests also by comparing them one by one or
 * decoding them. Waits on child processes carry a time limit, so a hung peer ends in a failed
 * check.
 */
#include "RtmpPeerHarness.h"

#include "system/ChildProcess.h"
#include "support/Ffprobe.h"
#include "support/LoopbackListener.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace RtmpPeer;

namespace {

using Clock = std::chrono::steady_clock;

// The clip as FLV tags, made by ffmpeg once per test.
struct Clip {
    // Path of the remuxed file, kept because packetsEqual() probes it as the reference for what a
    // peer recorded.
    std::string flv;
    std::vector<FlvTag> tags;
    // Counted from the FLV file rather than the MP4, so both sides of a comparison went through
    // the same container.
    TestSupport::ClipPacketCounts counts;
};

// Copies the streams into FLV without re-encoding, so packet sizes and key flags stay comparable
// after a trip through a peer. `source` receives the MP4 path for tests in which ffmpeg itself
// publishes. The steps are chained: a failed ffmpeg run stops the reading and counting, and the
// false result makes no difference between missing media and a failed conversion.
bool makeClip(const TestSupport::CTempFolder& dir, Clip& clip, std::string& source)
{
    source = TestSupport::testMediaFile("h264_aac.mp4");
    if (source.empty())
        return false;
    clip.flv = dir.file("clip.flv");
    std::string out;
    return Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source, "-c",
                             "copy", "-f", "flv", clip.flv},
                            out) == 0 &&
           readFlvFile(clip.flv, clip.tags) && TestSupport::countClipPackets(clip.flv, clip.counts);
}

bool peersPresent() { return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable(); }

// Finds the module file through the distribution's own snippet, since its name is not fixed here.
// From a first line "load_module modules/x.so;" start is 12 and end is 24, so the name is the 4
// characters from 20 on, "x.so". An empty result means no snippet, no such line, or no readable
// file in either folder.
std::string rtmpModule()
{
    std::ifstream snippet("/usr/share/nginx/modules-available/mod-rtmp.conf");
    std::string line;
    std::getline(snippet, line);
    size_t start = line.find("modules/");
    size_t end = line.find(';');
    if (start == std::string::npos || end == std::string::npos)
        return "";
    std::string name = line.substr(start + 8, end - start - 8);
    for (const char* dir : {"/usr/lib/nginx/modules/", "/usr/share/nginx/modules/"}) {
        std::string path = std::string(dir) + name;
        if (::access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

// nginx can be installed without the module, in which case a configuration with load_module would
// not start, so both are asked for.
bool nginxPresent() { return Host::programAvailable("nginx") && !rtmpModule().empty(); }

// Compares one track of two files in packet order by presentation time, key flag and size. Payload
// bytes are not compared, and a file that cannot be probed counts as unequal.
bool packetsEqual(const std::string& a, const std::string& b, const std::string& track)
{
    std::vector<TestSupport::ProbePacket> pa, pb;
    if (!TestSupport::probePackets(a, track, pa) || !TestSupport::probePackets(b, track, pb) || pa.size() != pb.size())
        return false;
    for (size_t i = 0; i < pa.size(); ++i)
        if (pa[i].ptsTime != pb[i].ptsTime || pa[i].key != pb[i].key || pa[i].size != pb[i].size)
            return false;
    return true;
}

// nginx with its RTMP module on a free loopback port, in its own folder,
// in the foreground; stopped by its pid.
class CNginx {
public:
    // Starts nginx but does not wait for it: call ready() before using the port. `application` is
    // pasted into the application block as it stands, so it has to be whole directives with their
    // semicolons, or empty.
    CNginx(const TestSupport::CTempFolder& dir, const std::string& application) : m_dir(dir.path())
    {
        m_port = TestSupport::freeTcpPort();
        ::mkdir((m_dir + "/logs").c_str(), 0755);
        // nginx stays in the foreground as a single process, so the pid held by m_process is the
        // one that serves and the one stop() has to signal. The log runs at info level because
        // waitForLog() looks for connection messages written at that level.
        std::ofstream conf(m_dir + "/nginx.conf");
        conf << "load_module " << rtmpModule() << ";\n"
             << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << m_dir << "/logs/error.log info;\npid " << m_dir << "/nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "rtmp { server { listen 127.0.0.1:" << m_port << "; chunk_size 4096;\n"
             << "  application live { live on; " << application << " } } }\n";
        // Flushes the text to disk before nginx starts; the stream object lives to the end of the
        // constructor and could otherwise still hold part of it.
        conf.close();
        m_process.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf"});
    }
    ~CNginx() { stop(); }

    // Ready once the port takes connections (bounded).
    bool ready()
    {
        // Leaves early when the process has exited, so a rejected configuration does not cost the
        // full ten seconds.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && m_process.running()) {
            // The attempt that succeeds is the first connection nginx accepts and numbers in its
            // log. A publisher that follows is therefore number 2, which ClientPublishesToNginx
            // relies on; one more accepted connection here would shift that number.
            int fd = connectLoopback(m_port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            m_process.wait(50);
        }
        return false;
    }
    // Asks for a graceful end first and kills only after ten seconds; the last wait collects the
    // killed process. A process already gone is skipped, so the destructor may run after an
    // explicit stop().
    void stop()
    {
        if (m_process.running()) {
            m_process.signal(SIGQUIT);
            if (!m_process.wait(10000))
                m_process.signal(SIGKILL);
            m_process.wait(5000);
        }
    }
    // Bounded wait for a line of nginx's log.
    bool waitForLog(const std::string& text)
    {
        // Reads the whole log anew on each round, with the 50 ms wait on the process serving as
        // the pause. It does not look at whether nginx still runs, so text written just before an
        // exit is still found.
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < end) {
            if (log().find(text) != std::string::npos)
                return true;
            m_process.wait(50);
        }
        return false;
    }
    int port() const { return m_port; }
    std::string log() const
    {
        std::string text;
        TestSupport::readFile(m_dir + "/logs/error.log", text);
        return text;
    }

private:
    std::string m_dir;
    int m_port = -1;
    Host::CChildProcess m_process;
};

// Counts of an ffprobe run over an RTMP URL, from one connection.
bool probeUrl(Host::CChildProcess& probe, TestSupport::ClipPacketCounts& counts)
{
    // ffprobe ends only when the stream does, so its output is complete once this wait succeeds.
    if (!probe.wait(60000))
        return false;
    const std::string& out = probe.output();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parsing begins at the first brace, so that text printed ahead of the JSON does not spoil it.
    size_t start = out.find('{');
    if (start == std::string::npos ||
        !reader->parse(out.data() + start, out.data() + out.size(), &root, &errors))
        return false;
    // Cleared only after a successful parse; on failure the caller's counts stay as they were.
    counts = {};
    for (const Json::Value& p : root["packets"]) {
        if (p["codec_type"].asString() == "video") {
            ++counts.video;
            // Adds the comparison as 0 or 1: flags such as "K__" count as a key packet, "___" does
            // not.
            counts.keys += p["flags"].asString().find('K') != std::string::npos;
        } else if (p["codec_type"].asString() == "audio") {
            ++counts.audio;
        }
    }
    return true;
}

// Limits the output to the two packet fields probeUrl() reads, so a field added there has to be
// requested here too.
std::vector<std::string> probeArgs(const std::string& url)
{
    return {"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,flags", "-of", "json", url};
}

} // namespace

TEST(RtmpPeers, ServerRecordsFfmpegPublisher)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    int port = 0;
    // The socket listens before ffmpeg starts, so its connection cannot be refused however quickly
    // it comes.
    int listenFd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(listenFd, 0);
    Host::CChildProcess ffmpeg;
    ASSERT_EQ(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i", source, "-c",
                            "copy", "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s"}),
              0);
    int fd = acceptWithin(listenFd, 20000);
    ::close(listenFd);
    ASSERT_GE(fd, 0) << "ffmpeg did not connect";
    // No tags are passed because this peer publishes; the call returns when the conversation is
    // over, and only then is ffmpeg's exit awaited.
    ServerResult r = serveConnection(fd, {});
    ASSERT_TRUE(ffmpeg.wait(30000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.output();
    EXPECT_TRUE(r.published) << r.failure;
    const std::string out = dir.file("recorded.flv");
    ASSERT_TRUE(writeFlvFile(out, r.tags));
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(out, got));
    EXPECT_EQ(got.video, clip.counts.video);
    EXPECT_EQ(got.keys, clip.counts.keys);
    EXPECT_EQ(got.audio, clip.counts.audio);
    EXPECT_TRUE(packetsEqual(out, clip.flv, "v:0"));
    EXPECT_TRUE(packetsEqual(out, clip.flv, "a:0"));
    // Equal sizes and times say nothing about content, so decoding at least one frame shows that
    // the recorded payload is usable.
    EXPECT_GT(TestSupport::countDecodedFrames(out, "v:0"), 0);
}

TEST(RtmpPeers, ServerServesFfprobe)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    int port = 0;
    int listenFd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(listenFd, 0);
    Host::CChildProcess probe;
    ASSERT_EQ(probe.start(probeArgs("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s")), 0);
    int fd = acceptWithin(listenFd, 20000);
    ::close(listenFd);
    ASSERT_GE(fd, 0) << "ffprobe did not connect";
    // Sent without pacing, as ffprobe reads the stream directly and no relay with bounded queues
    // stands between.
    ServerResult r = serveConnection(fd, clip.tags);
    EXPECT_TRUE(r.played) << r.failure;
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(probeUrl(probe, got)) << probe.output();
    EXPECT_EQ(got.video, clip.counts.video);
    EXPECT_EQ(got.keys, clip.counts.keys);
    EXPECT_EQ(got.audio, clip.counts.audio);
}

TEST(RtmpPeers, NginxRelaysFromServer)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its RTMP module missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    int port = 0;
    int listenFd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(listenFd, 0);
    // Without a stream name in the pull address, nginx asks for the name its player requested,
    // here "s".
    CNginx nginx(dir, "pull rtmp://127.0.0.1:" + std::to_string(port) + "/live;");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    Host::CChildProcess probe;
    // The player has to come before acceptWithin(): nginx opens its pull only when somebody asks
    // for the stream.
    ASSERT_EQ(probe.start(probeArgs("rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s")), 0);
    int fd = acceptWithin(listenFd, 20000);
    ::close(listenFd);
    ASSERT_GE(fd, 0) << "nginx did not pull\n" << nginx.log();
    ServerResult r = serveConnection(fd, clip.tags, true);
    EXPECT_TRUE(r.played) << r.failure;
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(probeUrl(probe, got)) << probe.output() << nginx.log();
    EXPECT_EQ(got.video, clip.counts.video);
    EXPECT_EQ(got.keys, clip.counts.keys);
    EXPECT_EQ(got.audio, clip.counts.audio);
}

TEST(RtmpPeers, ClientPublishesToNginx)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its RTMP module missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    for (bool digest : {true, false}) {
        const std::string name = digest ? "digest" : "simple";
        // A folder and an nginx of its own for each handshake form, so that connection numbers
        // start again and the recordings cannot mix.
        TestSupport::CTempFolder own("rtmp-nginx");
        // With record_unique off the file is named after the stream alone, which is how it is
        // found below as name + ".flv".
        CNginx nginx(own, "record all; record_unique off; record_path " + own.path() + ";");
        ASSERT_TRUE(nginx.ready()) << nginx.log();
        std::string failure;
        ASSERT_TRUE(publishTo(nginx.port(), "live", name, clip.tags, digest, failure)) << failure << nginx.log();
        // The recording is complete once nginx has seen the publisher go.
        ASSERT_TRUE(nginx.waitForLog("*2 disconnect")) << nginx.log();
        nginx.stop();
        const std::string recorded = own.file(name + ".flv");
        TestSupport::ClipPacketCounts got;
        ASSERT_TRUE(TestSupport::countClipPackets(recorded, got)) << nginx.log();
        EXPECT_EQ(got.video, clip.counts.video) << name;
        EXPECT_EQ(got.keys, clip.counts.keys) << name;
        EXPECT_EQ(got.audio, clip.counts.audio) << name;
        EXPECT_TRUE(packetsEqual(recorded, clip.flv, "v:0")) << name;
    }
}

TEST(RtmpPeers, ClientPlaysFromNginx)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its RTMP module missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CNginx nginx(dir, "");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    Host::CChildProcess ffmpeg;
    ASSERT_EQ(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i", source, "-c",
                            "copy", "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s"}),
              0);
    std::vector<FlvTag> tags;
    std::string failure;
    // nginx holds a player of a stream not yet published until it is.
    ASSERT_TRUE(playFrom(nginx.port(), "live", "s", 100, tags, failure)) << failure << nginx.log();
    // Only lets the publisher run out; its exit code is not checked because the tags are already
    // in hand.
    ffmpeg.wait(30000);
    const std::string out = dir.file("played.flv");
    ASSERT_TRUE(writeFlvFile(out, tags));
    // The player joins a live stream and leaves after 100 tags of audio and video together, so
    // there is no exact count to expect, only a lower bound.
    EXPECT_GT(TestSupport::countDecodedFrames(out, "v:0"), 10);
}

TEST(RtmpPeers, ClientPublishesToFfmpegListener)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
    TestSupport::CTempFolder dir("rtmp-peer");
    Clip clip;
    std::string source;
    if (!makeClip(dir, clip, source))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const int port = TestSupport::freeTcpPort();
    const std::string out = dir.file("listened.flv");
    Host::CChildProcess ffmpeg;
    ASSERT_EQ(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-listen", "1", "-i",
                            "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s", "-c", "copy", out}),
              0);
    // ffmpeg listens once it has started: retry the connection, bounded.
    int fd = -1;
    const auto end = Clock::now() + std::chrono::seconds(15);
    // The connection that succeeds is kept and published on. With "-listen 1" ffmpeg serves a
    // single client, so a trial connection closed again, as in CNginx::ready(), would use up its
    // only turn.
    while (fd < 0 && Clock::now() < end && ffmpeg.running()) {
        fd = connectLoopback(port);
        if (fd < 0)
            ffmpeg.wait(50);
    }
    ASSERT_GE(fd, 0) << ffmpeg.output();
    std::string failure;
    EXPECT_TRUE(publishOn(fd, port, "live", "s", clip.tags, false, failure)) << failure;
    // ffmpeg finishes its file once the publisher has gone, so the packets are counted only after
    // it exits.
    ASSERT_TRUE(ffmpeg.wait(30000));
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(out, got)) << ffmpeg.output();
    EXPECT_EQ(got.video, clip.counts.video);
    EXPECT_EQ(got.audio, clip.counts.audio);
}
