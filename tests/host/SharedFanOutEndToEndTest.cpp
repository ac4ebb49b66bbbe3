// The sample host hands one channel's frames to its RTSP viewers on several
// sender threads (a share per four viewers here): every viewer that plays
// on gets every video packet once, in order, with the same bytes as every
// other viewer, while others come, leave with a TEARDOWN or just drop their
// connection mid-stream.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using Clock = std::chrono::steady_clock;

struct Packet {
    // As sent by the host; wraps from 65535 to 0.
    uint16_t sequence;
    uint64_t digest;
};

// Xor, then multiply, so the order of the bytes counts as well as their values; the product wraps
// modulo 2^64. Digests are only compared with each other within this run.
uint64_t digest(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// One interleaved viewer of the video track: plays until `until`, then
// sends a TEARDOWN or drops the connection. Records the RTP packets of
// channel 0.
class CViewer {
public:
    enum Ending : int { endTeardown = 0, endDrop = 1 };

    // Goes through DESCRIBE, SETUP and PLAY, with `why` telling which step before PLAY failed. A
    // socket left open by a failure is closed by the destructor.
    bool play(int port, std::string& why)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            why = "no connection";
            return false;
        }
        m_url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam/realmonitor?channel=1&subtype=0";
        std::string reply;
        if (!request("DESCRIBE " + m_url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", reply) ||
            !request("SETUP " + m_url + "/trackID=0 RTSP/1.0\r\nCSeq: 2\r\n"
                     "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", reply)) {
            why = "DESCRIBE or SETUP failed: " + reply;
            return false;
        }
        const size_t at = reply.find("Session: ");
        if (at == std::string::npos) {
            why = "no session: " + reply;
            return false;
        }
        // The id ends at ';' (parameters follow) or at the line's end. With "Session:
        // 77;timeout=60" found at 40, the ';' is at 51 and 51 - 40 - 9 leaves the two characters
        // "77".
        m_session = reply.substr(at + 9, reply.find_first_of(";\r", at) - at - 9);
        const std::string play = "PLAY " + m_url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + m_session +
                                 "\r\nRange: npt=0.000-\r\n\r\n";
        // The reply to PLAY is not awaited here: media may follow it at once on the same
        // connection, so consume() sorts the two apart.
        return send(m_fd, play.data(), play.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(play.size());
    }

    // Reads until the time is up, then ends as told.
    void run(Clock::time_point until, Ending ending)
    {
        uint8_t chunk[65536];
        while (Clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            // The short wait bounds how far a silent stream can carry the viewer past `until`:
            // about 50 ms.
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            // Zero means the host closed the connection, a negative value that reading failed.
            // Either way it came before this viewer meant to leave, which the test counts as a
            // failure.
            if (n <= 0) {
                m_closedEarly = true;
                break;
            }
            m_buffer.insert(m_buffer.end(), chunk, chunk + n);
            consume();
        }
        if (ending == endTeardown) {
            const std::string teardown =
                "TEARDOWN " + m_url + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + m_session + "\r\n\r\n";
            // MSG_NOSIGNAL: if the host has already closed the connection, the send fails instead
            // of raising SIGPIPE, which would end the whole test process.
            send(m_fd, teardown.data(), teardown.size(), MSG_NOSIGNAL);
        }
        close(m_fd);
        // Keeps the destructor from closing the number again; by then it may belong to another
        // viewer's socket.
        m_fd = -1;
    }

    ~CViewer()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    std::vector<Packet> packets;
    bool closedEarly() const { return m_closedEarly; }

private:
    // Sends a request and reads its reply (headers and any body).
    bool request(const std::string& text, std::string& reply)
    {
        if (send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            return false;
        }
        reply.clear();
        char c[4096];
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < giveUp) {
            // The headers may arrive in pieces, so the search starts over after each read until
            // the blank line is there.
            const size_t end = reply.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t length = reply.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The body has to be read too: what is
                // left of the DESCRIBE answer would otherwise stand in front of the SETUP reply.
                const size_t body = length == std::string::npos ? 0 : std::strtoul(reply.c_str() + length + 16, nullptr, 10);
                if (reply.size() >= end + 4 + body) {
                    return reply.rfind("RTSP/1.0 200", 0) == 0;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(m_fd, c, sizeof c, 0);
            if (n <= 0) {
                return false;
            }
            reply.append(c, static_cast<size_t>(n));
        }
        return false;
    }

    // '$' frames and the PLAY reply, as they come.
    void consume()
    {
        // Start of the first byte not yet used. An incomplete frame or reply ends the loop and
        // stays in the buffer for the next read.
        size_t at = 0;
        while (at < m_buffer.size()) {
            if (m_buffer[at] == '$') {
                if (m_buffer.size() - at < 4) {
                    break;
                }
                // Interleaved framing: '$', channel, two length bytes with the high one first,
                // then the payload. Bytes 0x05 0xDC give 5 * 256 + 220 = 1500, so the next item
                // starts 1504 bytes on.
                const size_t size = static_cast<size_t>(m_buffer[at + 2]) << 8 | m_buffer[at + 3];
                if (m_buffer.size() - at < 4 + size) {
                    break;
                }
                const uint8_t* rtp = &m_buffer[at + 4];
                // Channel 0 carries RTP as asked for in SETUP, channel 1 RTCP, which is skipped.
                // 12 bytes is the fixed RTP header, so the sequence number in bytes 2 and 3 is
                // there to read.
                if (m_buffer[at + 1] == 0 && size >= 12) {
                    packets.push_back({static_cast<uint16_t>(rtp[2] << 8 | rtp[3]), digest(rtp, size)});
                }
                at += 4 + size;
                continue;
            }
            // Anything not starting with '$' is taken for an RTSP reply and skipped up to its
            // blank line; this counts on the PLAY reply having no body.
            const std::string rest(m_buffer.begin() + static_cast<std::ptrdiff_t>(at), m_buffer.end());
            const size_t end = rest.find("\r\n\r\n");
            if (end == std::string::npos) {
                break;
            }
            at += end + 4;
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    }

    int m_fd = -1;
    std::string m_url;
    std::string m_session;
    std::vector<uint8_t> m_buffer;
    bool m_closedEarly = false;
};

TEST(SharedFanOutEndToEnd, ViewersOnSenderThreadsGetEveryPacketInOrderWithTheSameBytes)
{
    // The 24 viewers of the first two waves make six shares' worth at four a share.
    setenv("FLUMEN_FANOUT_SHARE", "4", 1);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--rtsp-auth", "none"});
    std::string why;
    const bool started = host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T0044", why);
    // Unset before the early exit below, so that later tests in this process do not inherit the
    // small share.
    unsetenv("FLUMEN_FANOUT_SHARE");
    if (!started) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }

    // Three waves: the first plays throughout, the second leaves halfway
    // (half with a TEARDOWN, half dropping the connection), the third comes
    // while the second leaves.
    constexpr int perWave = 12;
    // One time base for all viewers, taken once the host is up, so that its start-up time does not
    // eat into the waves.
    const auto start = Clock::now();
    struct Plan {
        int wave;
        CViewer::Ending ending;
    };
    std::vector<Plan> plans;
    for (int wave = 0; wave < 3; ++wave) {
        for (int i = 0; i < perWave; ++i) {
            plans.push_back({wave, i % 2 == 0 ? CViewer::endTeardown : CViewer::endDrop});
        }
    }
    // Sized once and never grown: the threads work on the elements in place, and copying a viewer
    // would leave two destructors closing one descriptor.
    std::vector<CViewer> viewers(plans.size());
    std::vector<std::string> failures(plans.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < plans.size(); ++k) {
        // `k` is captured by value because the loop goes on changing it. Each thread writes only
        // its own viewer and failure text, so no lock is needed; the results are read after the
        // joins.
        threads.emplace_back([&, k] {
            const Plan plan = plans[k];
            std::this_thread::sleep_until(start + std::chrono::milliseconds(plan.wave == 2 ? 1500 : 0));
            if (!viewers[k].play(host.port(), failures[k])) {
                return;
            }
            // Counted from the common start: the first wave plays about 3.5 s, the second 1.5 s
            // and the third, which starts at 1.5 s, about 2 s.
            const auto until = start + std::chrono::milliseconds(plan.wave == 1 ? 1500 : 3500);
            viewers[k].run(until, plan.ending);
        });
    }
    for (auto& t : threads) {
        t.join();
    }

    std::map<uint16_t, uint64_t> bytes; // by sequence number: what the first viewer got
    for (size_t k = 0; k < viewers.size(); ++k) {
        ASSERT_TRUE(failures[k].empty()) << "viewer " << k << ": " << failures[k];
        const auto& got = viewers[k].packets;
        EXPECT_FALSE(viewers[k].closedEarly()) << "viewer " << k;
        // An empty list would pass the order and byte checks below, so a minimum is asked for
        // first.
        ASSERT_GT(got.size(), 20u) << "viewer " << k;
        for (size_t i = 1; i < got.size(); ++i) {
            // The cast makes the step wrap as the field does: 65535 + 1 becomes 0. A lost,
            // repeated or swapped packet breaks the chain.
            ASSERT_EQ(static_cast<uint16_t>(got[i - 1].sequence + 1), got[i].sequence)
                << "viewer " << k << " packet " << i;
        }
        for (const Packet& p : got) {
            // Inserts only if the number is new; otherwise `it` points to the digest stored
            // earlier and the comparison is a real one. Viewers that joined later fit in because
            // the sequence numbers are common to all of them.
            auto [it, fresh] = bytes.try_emplace(p.sequence, p.digest);
            ASSERT_EQ(it->second, p.digest) << "viewer " << k << " sequence " << p.sequence;
        }
    }
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    const std::string log = host.output();
    EXPECT_NE(log.find("fan-out send threads:"), std::string::npos);
    EXPECT_NE(log.find("one more per 4 peers"), std::string::npos);
}

#endif

} // namespace
