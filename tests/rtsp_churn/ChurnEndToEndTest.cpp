// The sample host under attack: a thousand connections that dribble their
// first request, a thousand sessions that dribble after OPTIONS, a burst of
// a thousand connects, and a new ffprobe that must still get through.
#include "support/Ffprobe.h"
#include "support/LoopbackConnect.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;
using Clock = std::chrono::steady_clock;

constexpr int attackers = 1000;
// The attack comes from other addresses than the viewer's, spread so that
// no one address passes the per-address session cap.
constexpr int attackerAddresses = 8;

// The host inherits our descriptor limit; a thousand clients and their
// thousand server sides need more than the usual 1024.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 8192) {
        limit.rlim_cur = limit.rlim_max < 8192 ? limit.rlim_max : 8192;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string attackerAddress(int index) { return "127.0.0." + std::to_string(2 + index % attackerAddresses); }

// A connected socket from `from` to the host; -1 on failure. Non-blocking
// unless the connect itself should wait.
int connectFrom(const std::string& from, int port, bool wait)
{
    return TestSupport::connectFromAddress(
        from, port, wait ? TestSupport::ConnectMode::waitThenNonBlocking : TestSupport::ConnectMode::nonBlocking);
}

// Keeps sending one byte a second on every socket, never ending a request.
class CDribbler {
public:
    explicit CDribbler(std::vector<int> fds) : m_fds(std::move(fds))
    {
        m_thread = std::thread([this] {
            const char text[] = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: slow";
            size_t at = 0;
            while (!m_stop) {
                for (int fd : m_fds) {
                    (void)!send(fd, text + at, 1, MSG_NOSIGNAL);
                }
                at = (at + 1) % (sizeof(text) - 1);
                for (int i = 0; i < 10 && !m_stop; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }
    ~CDribbler()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds) {
            close(fd);
        }
    }

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends `request` on every socket as soon as it is connected and waits
// (bounded) for each reply head; the number of sockets that got one.
int exchangeAll(const std::vector<int>& fds, const std::string& request, int timeoutMs)
{
    std::vector<int> state(fds.size(), 0); // 0 connecting, 1 sent, 2 answered, 3 failed
    std::vector<std::string> replies(fds.size());
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int answered = 0;
    while (Clock::now() < end) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (state[i] < 2) {
                polls.push_back(pollfd{fds[i], static_cast<short>(state[i] == 0 ? POLLOUT : POLLIN), 0});
                which.push_back(i);
            }
        }
        if (polls.empty()) {
            break;
        }
        if (poll(polls.data(), polls.size(), 200) <= 0) {
            continue;
        }
        for (size_t k = 0; k < polls.size(); ++k) {
            const size_t i = which[k];
            if (polls[k].revents == 0) {
                continue;
            }
            if (state[i] == 0) {
                int error = 0;
                socklen_t length = sizeof(error);
                getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
                const bool sent = error == 0 && send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) ==
                                                    static_cast<ssize_t>(request.size());
                state[i] = sent ? 1 : 3;
                continue;
            }
            char buffer[2048];
            const ssize_t got = recv(fds[i], buffer, sizeof(buffer), 0);
            if (got <= 0) {
                state[i] = 3;
                continue;
            }
            replies[i].append(buffer, static_cast<size_t>(got));
            if (replies[i].find("\r\n\r\n") != std::string::npos) {
                state[i] = 2;
                answered += replies[i].rfind("RTSP/1.0 200", 0) == 0 ? 1 : 0;
            }
        }
    }
    return answered;
}

class ChurnEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        raiseDescriptorLimit();
        s_host = new CServedHost();
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "C0043", s_why)) {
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
        if (!TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
        }
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 4 * attackers) {
            GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " too low for the load";
        }
    }
    void TearDown() override
    {
        std::string why;
        if (s_why.empty() && s_host != nullptr && !IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    // How long a new ffprobe takes to read the stream's description and
    // first packets; -1 when it fails.
    static double probeSeconds()
    {
        const auto start = Clock::now();
        std::string output;
        const int rc = Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000",
                                         "-show_streams", "-of", "json", s_host->url(1)},
                                        output, 20000);
        if (rc != 0 || output.find("\"codec_type\": \"video\"") == std::string::npos) {
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The time a probe takes on a quiet host, plus the 2 s the load may cost.
    static double probeLimit()
    {
        static double quiet = probeSeconds();
        return (quiet > 0 ? quiet : 1.0) + 2.0;
    }

    static std::vector<int> connectAttackers()
    {
        std::vector<int> fds;
        for (int i = 0; i < attackers; ++i) {
            const int fd = connectFrom(attackerAddress(i), s_host->port(), true);
            if (fd >= 0) {
                fds.push_back(fd);
            }
        }
        return fds;
    }

    static CServedHost* s_host;
    static std::string s_why;
};

CServedHost* ChurnEndToEnd::s_host = nullptr;
std::string ChurnEndToEnd::s_why;

TEST_F(ChurnEndToEnd, ANewViewerGetsThroughAThousandDribblingConnections)
{
    const double limit = probeLimit();
    std::vector<int> fds = connectAttackers();
    ASSERT_EQ(fds.size(), static_cast<size_t>(attackers));
    CDribbler dribbler(std::move(fds));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the attack is in full swing
    const double took = probeSeconds();
    EXPECT_GT(took, 0) << "ffprobe did not get through";
    EXPECT_LT(took, limit);
}

TEST_F(ChurnEndToEnd, ANewViewerGetsThroughAThousandSessionsDribblingAfterOptions)
{
    const double limit = probeLimit();
    std::vector<int> fds = connectAttackers();
    ASSERT_EQ(fds.size(), static_cast<size_t>(attackers));
    EXPECT_EQ(exchangeAll(fds, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 30000), attackers);
    CDribbler dribbler(std::move(fds));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double took = probeSeconds();
    EXPECT_GT(took, 0) << "ffprobe did not get through";
    EXPECT_LT(took, limit);
}

TEST_F(ChurnEndToEnd, ABurstOfAThousandConnectsLosesNone)
{
    std::vector<int> fds;
    for (int i = 0; i < attackers; ++i) {
        const int fd = connectFrom(attackerAddress(i), s_host->port(), false);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    EXPECT_EQ(exchangeAll(fds, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 60000), attackers);
    for (int fd : fds) {
        close(fd);
    }
}

// Decoded-picture hashes of a file's video, in order; empty when ffmpeg fails.
std::vector<std::string> pictureHashes(const std::string& path)
{
    std::string output;
    if (Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                          "-f", "framemd5", "-"},
                         output, 120000) != 0) {
        return {};
    }
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            hashes.push_back(line.substr(comma + 1));
        }
    }
    return hashes;
}

// Runs ffprobe joins from `threads` threads until `joins` have been made.
int joinRepeatedly(const std::string& url, int joins, int threads, std::chrono::milliseconds pause)
{
    std::atomic<int> started{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            while (started.fetch_add(1) < joins) {
                std::string output;
                if (Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000",
                                      "-show_streams", url},
                                     output, 20000) == 0) {
                    ++succeeded;
                }
                std::this_thread::sleep_for(pause);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return succeeded.load();
}

// An existing viewer sees every picture of the clip in order while other
// clients keep joining: a join neither skips nor repeats frames for it.
TEST_F(ChurnEndToEnd, AnExistingViewerDecodesEveryFrameWhileClientsJoin)
{
    if (!TestSupport::ffmpegAvailable()) {
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    }
    const std::vector<std::string> clip = pictureHashes(TestSupport::testMediaFile("h264_aac.mp4"));
    ASSERT_EQ(clip.size(), 100u) << "the 4 s clip at 25 frames a second";
    TestSupport::CTempFolder folder;
    const std::string recording = folder.file("viewer.mkv");
    std::atomic<bool> recorded{false};
    std::string recordOutput;
    std::thread viewer([&] {
        recorded = Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-rtsp_transport", "tcp", "-timeout", "10000000", "-i", s_host->url(1), "-t",
                                     "20", "-map", "0:v", "-c", "copy", recording},
                                    recordOutput, 90000) == 0;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the viewer is playing
    // One join every 2 s while the viewer records.
    const int joined = joinRepeatedly(s_host->url(1), 9, 1, std::chrono::milliseconds(2000));
    viewer.join();
    ASSERT_TRUE(recorded) << recordOutput;
    EXPECT_GE(joined, 5);
    const std::vector<std::string> seen = pictureHashes(recording);
    EXPECT_GE(seen.size(), 480u) << "about 20 s at 25 frames a second";
    EXPECT_LE(seen.size(), 520u);
    ASSERT_FALSE(seen.empty());
    // Each picture is the one that follows its predecessor in the looping clip.
    auto found = std::find(clip.begin(), clip.end(), seen.front());
    ASSERT_NE(found, clip.end()) << "the first picture is not one of the clip's";
    size_t index = static_cast<size_t>(found - clip.begin());
    size_t outOfOrder = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        index = (index + 1) % clip.size();
        if (seen[i] != clip[index]) {
            ++outOfOrder;
            auto again = std::find(clip.begin(), clip.end(), seen[i]);
            if (again != clip.end()) {
                index = static_cast<size_t>(again - clip.begin());
            }
        }
    }
    EXPECT_EQ(outOfOrder, 0u) << "pictures skipped or repeated for the existing viewer";
}

// Fifty joins while the stream runs reach the host's encoder as a handful
// of key-frame requests: a joining viewer starts from the cached GOP. Joins
// take longer under load, so the bound counts joins, not seconds.
TEST_F(ChurnEndToEnd, ManyJoinsAskTheEncoderForFewKeyFrames)
{
    std::string viewerOutput;
    std::thread viewer([&] {
        // Keeps the stream running (and its cache warm) for the whole test.
        Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rtsp_transport", "tcp",
                          "-timeout", "10000000", "-i", s_host->url(1), "-t", "14", "-f", "null", "-"},
                         viewerOutput, 60000);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int joined = joinRepeatedly(s_host->url(1), 50, 8, std::chrono::milliseconds(0));
    viewer.join();
    EXPECT_EQ(joined, 50);
    s_host->stop();
    const std::string log = s_host->output();
    size_t requests = 0;
    for (size_t at = log.find("key frame requested"); at != std::string::npos;
         at = log.find("key frame requested", at + 1)) {
        ++requests;
    }
    RecordProperty("keyFrameRequests", static_cast<int>(requests));
    // Even the first viewer may start from frames cached while it was being
    // described, so no request at all is fine; the log itself must be there.
    ASSERT_NE(log.find("flumen-host"), std::string::npos) << "the host's log was not read";
    EXPECT_LE(requests, 10u) << "key-frame requests for 50 joins";
}

#endif

} // namespace
