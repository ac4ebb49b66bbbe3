// Replies built here, answered to real clients (ffprobe, GStreamer's
// rtspsrc): they must accept them and go on to PLAY.
#include "support/MissingPeer.h"
#include "Rtsp/RtspRspParser.h"
#include "RtspTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Builds one reply text for each step of an RTSP session, saves them as files in a temporary
// folder, and has a Python replay script run a client command against that folder. The script's
// output is read back as a list of method names, and the test passes for a client when DESCRIBE,
// SETUP and PLAY appear in that order. One RtspInfo runs through the building of the replies, so
// the steps in makeReplies depend on each other's order. Clients that are not installed are passed
// over, and the test skips or fails when none ran.
const char* sdp = "v=0\r\n"
                  "o=- 1 1 IN IP4 127.0.0.1\r\n"
                  "s=interop\r\n"
                  "c=IN IP4 0.0.0.0\r\n"
                  "t=0 0\r\n"
                  "a=control:*\r\n"
                  "m=video 0 RTP/AVP 96\r\n"
                  "a=rtpmap:96 H264/90000\r\n"
                  "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==\r\n"
                  "a=control:trackID=0\r\n";

// A folder of its own, removed with its files.
struct TempFolder {
    TempFolder()
    {
        // Two random numbers in the name make it very unlikely that parallel runs share a folder,
        // which matters because the destructor deletes the whole tree.
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("rtsp-interop-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, as an exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

void writeReply(const TempFolder& dir, const char* name, char* reply)
{
    // The buffer is handed to its owner before the check, since a failing ASSERT returns from this
    // function at once. That return ends only writeReply; makeReplies carries on with the next
    // reply.
    RtspTest::Message owned(reply);
    ASSERT_NE(reply, nullptr) << name;
    // Binary mode keeps the CRLF line ends as built. The text is written up to its terminating
    // zero.
    std::ofstream(dir.path / name, std::ios::binary) << reply;
}

// The replies of a whole conversation, CSeq 0 (the responder puts the
// request's in), interleaved TCP.
void makeReplies(const TempFolder& dir)
{
    CRtspRspParser parser;
    RtspInfo info;
    // The same literal {url} stands in the client command lines below; nothing in this function
    // replaces it.
    info.url = "{url}";
    writeReply(dir, "options.txt", parser.getReply(0, rtspOptions, 200, &info));
    info.describe->sdp = {"application/sdp", sdp};
    writeReply(dir, "describe.txt", parser.getReply(0, rtspDescribe, 200, &info));
    // The setup reply is not filled by hand: parsing a recorded client request adds the entry to
    // setupReplies that the next lines complete, so this must come before front() is used.
    std::string setup = RtspTest::fixture("ffmpeg_tcp_03_setup.txt");
    EXPECT_EQ(parser.parseRequest(0, rtspSetup, setup.c_str(), &info), 200);
    info.setupReplies.front().timeout = 60;
    // For interleaved TCP these two fields hold channel numbers, not ports. 0 and 1 match the pair
    // the recorded request asks for.
    info.setupReplies.front().transport.serverRtpPort = 0;
    info.setupReplies.front().transport.serverRtcpPort = 1;
    writeReply(dir, "setup.txt", parser.getReply(0, rtspSetup, 200, &info));
    info.play->replyRange = makeOpenNptRange();
    // The fields are track, RTP time and sequence number, so this entry announces track 0 starting
    // at sequence 1 and time 0.
    info.play->rtpInfo = {{0, 0, 1}};
    writeReply(dir, "play.txt", parser.getReply(0, rtspPlay, 200, &info));
    writeReply(dir, "teardown.txt", parser.getReply(0, rtspTeardown, 200, &info));
    writeReply(dir, "other.txt", parser.GetReplayImplement(0, 200, &info));
}

// The shell started by popen splits the client string into separate arguments and removes its
// quotes. When popen fails, the empty list makes reachesPlay return false.
std::vector<std::string> converse(const std::string& replies, const std::string& client)
{
    std::string command = std::string("/usr/bin/python3 ") + RTSP_FIXTURE_DIR + "/replay_server.py " +
                          replies + " " + client;
    std::vector<std::string> methods;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return methods;
    std::array<char, 256> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), out)) {
        std::string method(line.data());
        while (!method.empty() && (method.back() == '\n' || method.back() == '\r'))
            method.pop_back();
        methods.push_back(method);
    }
    pclose(out);
    return methods;
}

// Matches a subsequence, so extra or repeated methods do no harm: OPTIONS, DESCRIBE, SETUP, SETUP,
// PLAY moves next through 0, 1, 2, 2, 3.
bool reachesPlay(const std::vector<std::string>& methods)
{
    const char* order[] = {"DESCRIBE", "SETUP", "PLAY"};
    size_t next = 0;
    for (const std::string& m : methods) {
        if (next < 3 && m == order[next])
            ++next;
    }
    return next == 3;
}

} // namespace

TEST(RtspInterop, RealClientsAcceptOurReplies)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    struct Client {
        const char* program;
        const char* args;
    };
    const Client clients[] = {
        {"/usr/bin/ffprobe", "-v quiet -rtsp_transport tcp -timeout 2000000 '{url}'"},
        {"/usr/bin/gst-launch-1.0", "-q rtspsrc 'location={url}' protocols=tcp timeout=2000000 ! fakesink"},
    };
    TempFolder replies;
    makeReplies(replies);
    int ran = 0;
    for (const Client& c : clients) {
        if (!std::filesystem::exists(c.program))
            continue;
        ++ran;
        std::vector<std::string> methods = converse(replies.path.string(), std::string(c.program) + " " + c.args);
        std::string seen;
        for (const std::string& m : methods)
            seen += m + " ";
        // EXPECT rather than ASSERT lets the second client run after the first has failed, and the
        // message lists the methods that did arrive.
        EXPECT_TRUE(reachesPlay(methods)) << c.program << " sent: " << seen;
    }
    if (ran == 0)
        FLUMEN_SKIP_OR_FAIL() << "neither ffprobe nor gst-launch-1.0 installed";
}
