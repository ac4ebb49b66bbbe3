// The sample host after an attack of many short connections, each holding a
// partial RTMP message of its own: once the attack ends the host's memory
// comes back near what it was before, and a new player is served.
#include "support/Ffprobe.h"
#include "support/LoopbackConnect.h"
#include "support/MissingPeer.h"
#include "support/Sanitizers.h"
#include "support/ServedHost.h"
#include "support/WaitUntil.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;
using Clock = std::chrono::steady_clock;

constexpr int attackThreads = 8;
constexpr int heldPerThread = 40;
constexpr int rounds = 8;
// What the host may keep above its idle size once the attack is over: its
// caches of blocks and buffers, not the attack's peak.
constexpr long allowedGrowthKb = 24 * 1024;

long residentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

bool readExactly(int fd, size_t count)
{
    std::vector<uint8_t> buffer(count);
    size_t at = 0;
    while (at < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) {
            return false;
        }
        const ssize_t n = recv(fd, buffer.data() + at, count - at, 0);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// A handshake, a chunk size of 65535 and most of a 1 MB video message that
// never ends: what a peer can make the server hold before any login.
int holdPartialMessage(const std::string& from, int port)
{
    const int fd = TestSupport::connectFromAddress(from, port, TestSupport::ConnectMode::blocking);
    if (fd < 0) {
        return -1;
    }
    std::vector<uint8_t> c0c1(1 + 1536, 0);
    c0c1[0] = 3;
    if (!sendAll(fd, c0c1) || !readExactly(fd, 1 + 2 * 1536)) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> rest(1536, 0); // C2
    const uint8_t chunkSize[] = {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    rest.insert(rest.end(), std::begin(chunkSize), std::end(chunkSize));
    const uint8_t videoHead[] = {0x06, 0, 0, 0, 0x10, 0, 0, 9, 1, 0, 0, 0};
    rest.insert(rest.end(), std::begin(videoHead), std::end(videoHead));
    rest.resize(rest.size() + 60000, 0x17);
    (void)sendAll(fd, rest);
    return fd;
}

class MemoryAfterAttack : public testing::Test {
protected:
    void SetUp() override
    {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
            limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::string why;
        if (!m_host.startSingleClipCamera(FLUMEN_HOST_BINARY, "C0061", why)) {
            FLUMEN_SKIP_OR_FAIL() << why;
        }
        if (!TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
        }
    }

    CServedHost m_host;
};

TEST_F(MemoryAfterAttack, MemoryComesBackOnceTheAttackEnds)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idleKb = residentKb(m_host.pid());
    ASSERT_GT(idleKb, 0);

    long peakKb = idleKb;
    int held = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> threads;
        std::vector<int> counts(attackThreads, 0);
        for (int t = 0; t < attackThreads; ++t) {
            threads.emplace_back([&, t] {
                // Spread over addresses, as a crowd or a botnet is.
                const std::string from = "127.0.0." + std::to_string(2 + t);
                std::vector<int> fds;
                for (int i = 0; i < heldPerThread; ++i) {
                    const int fd = holdPartialMessage(from, m_host.rtmpPort());
                    if (fd >= 0) {
                        fds.push_back(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                counts[t] = static_cast<int>(fds.size());
                for (int fd : fds) {
                    close(fd);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int c : counts) {
            held += c;
        }
        peakKb = std::max(peakKb, residentKb(m_host.pid()));
    }
    EXPECT_GT(held, rounds * attackThreads * heldPerThread / 2) << "the attack did not reach the server";

    long afterKb = 0;
    TestSupport::waitUntil(
        [&] {
            afterKb = residentKb(m_host.pid());
            return afterKb <= idleKb + allowedGrowthKb;
        },
        std::chrono::seconds(20));
    if (!TestSupport::addressSanitized) {
        // The sanitizer's allocator quarantines what is freed: only the
        // plain build's figures say anything.
        EXPECT_LE(afterKb, idleKb + allowedGrowthKb)
            << "idle " << idleKb << " kB, peak " << peakKb << " kB, after " << afterKb << " kB";
    }

    std::string output;
    const int rc = Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000",
                                     "-show_streams", "-of", "json", m_host.url(1)},
                                    output, 20000);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("\"codec_type\": \"video\""), std::string::npos) << output;
    std::string why;
    EXPECT_TRUE(m_host.healthy(why)) << why;
}

#endif // FLUMEN_HOST_BINARY

} // namespace
