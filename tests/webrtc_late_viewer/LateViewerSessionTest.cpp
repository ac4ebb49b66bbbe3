// Two WebRTC viewers of one channel on real sessions (the signalling
// server's play, ICE-lite, DTLS, SRTP, all over loopback in this process):
// the one reached late in a frame's hand-out loses frames up to the next key
// frame, and its RTP sequence numbers jump there by exactly the packets it
// did not get (what its NACK or PLI goes by), while the on-time one gets
// every packet, in order, gap-free. The channel's taps time their hand-out
// by the test's clock, so "late" is the test's to say and nothing waits.
#include "app/HostOptions.h"
#include "app/StartBlock.h"
#include "app/WebRtcStart.h"
#include "components/ComponentTable.h"
#include "components/RtcStreamComponents.h"
#include "device/LiveStream.h"
#include "support/OneStreamInputs.h"
#include "support/ServedHost.h"
#include "support/WaitUntil.h"

#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"
#include "WebRtc/Server/RtcSvrSession.h"
#include "rtc/DtlsSrtpClient.h"
#include "rtc/Signalling.h"
#include "rtc/StunCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Host;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t frameMs = 40;
constexpr int keyEvery = 5;

// The taps' clock. A hand-out asks it as it begins and then once for each
// viewer it reaches (one share: in the order the viewers started); while
// g_lagMs is set, the viewers after the first find the hand-out that much
// older, as if the first one's send had taken that long.
std::atomic<int64_t> g_nowMs{0};
std::atomic<int64_t> g_lagMs{0};
std::atomic<int> g_asked{0};
int64_t handOutClock()
{
    const int asked = g_asked.fetch_add(1);
    return g_nowMs.load() + (asked >= 2 ? g_lagMs.load() : 0);
}

// Frame n of the stream: key frames with their parameter sets in front,
// every picture byte `fill`, several RTP packets each. A frame's fill tells
// it apart in the packets (the last byte of each of its big ones).
ElementaryFrame videoFrame(int64_t n, uint8_t fill)
{
    ElementaryFrame f;
    f.codec = MediaCodec::h264;
    f.key = n % keyEvery == 0;
    f.ptsUs = f.dtsUs = n * frameMs * 1000;
    if (f.key)
        f.data = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8,
                  0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
    const uint8_t nal[] = {0, 0, 0, 1, static_cast<uint8_t>(f.key ? 0x65 : 0x41)};
    f.data.insert(f.data.end(), nal, nal + sizeof nal);
    f.data.resize(f.data.size() + (f.key ? 3600 : 2400), fill);
    return f;
}

struct RtpSeen {
    uint16_t seq;
    uint32_t timestamp;
    size_t payload;
    uint8_t last; // the payload's last byte
};

// A viewer as the bench load client makes one: a recvonly H.264 offer
// posted to the signalling server, its own checks as the controlling ICE
// agent, the DTLS client handshake and the SRTP receive side; every RTP
// packet decrypted and noted.
class CViewer {
public:
    CViewer() = default;
    CViewer(const CViewer&) = delete;
    CViewer& operator=(const CViewer&) = delete;
    ~CViewer()
    {
        if (m_fd >= 0) close(m_fd);
    }

    bool join(int signallingPort, const std::string& streamUrl, const Bench::DtlsIdentity& identity, std::string& why)
    {
        m_identity = &identity;
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return why = "no UDP socket", false;
        static int s_joined = 0;
        ++s_joined;
        Bench::LocalMedia media;
        media.port = ntohs(local.sin_port);
        media.ufrag = m_ufrag = "view" + std::to_string(s_joined);
        media.password = m_password = "viewerpassword0123456789" + std::to_string(s_joined);
        media.fingerprint = identity.fingerprint();
        media.setup = "actpass";
        media.mid = "0";
        media.payload = "102";
        media.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
        Json::Value request;
        request["streamurl"] = streamUrl;
        request["sdp"] = Bench::videoRecvOnlySdp(media);
        const Bench::HttpReply reply = Bench::httpExchange("127.0.0.1", signallingPort, "POST", "/webrtc/play/",
                                                            Bench::writeJson(request), 10000);
        Json::Value body;
        if (reply.status != 200 || !Bench::parseJson(reply.body, body) || !body["sdp"].isString())
            return why = "signalling answered " + std::to_string(reply.status) + ": " + reply.body, false;
        const std::string answer = body["sdp"].asString();
        Bench::UdpCandidate candidate;
        const std::string fingerprint = Bench::sdpAttribute(answer, "fingerprint");
        if (!Bench::sdpUdpCandidate(answer, candidate) || fingerprint.rfind("sha-256 ", 0) != 0)
            return why = "no candidate or fingerprint in " + answer, false;
        m_remoteUfrag = Bench::sdpAttribute(answer, "ice-ufrag");
        m_remotePassword = Bench::sdpAttribute(answer, "ice-pwd");
        m_remoteFingerprint = fingerprint.substr(8);
        m_remote.sin_family = AF_INET;
        m_remote.sin_port = htons(static_cast<uint16_t>(candidate.port));
        if (inet_pton(AF_INET, candidate.address.c_str(), &m_remote.sin_addr) != 1 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&m_remote), sizeof m_remote) != 0)
            return why = "bad candidate " + candidate.address, false;
        sendCheck();
        return true;
    }

    // Takes what has arrived and keeps ICE (consent too) and DTLS going.
    void pump()
    {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            onDatagram(buffer, static_cast<size_t>(got));
        }
        const auto now = Clock::now();
        if (now - m_lastCheck >= (m_checked ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(200)))
            sendCheck();
        if (m_checked && !m_dtls.started())
            m_dtls.start(m_identity->context(), m_remoteFingerprint,
                         [this](const uint8_t* d, size_t s) { send(m_fd, d, s, 0); });
        m_dtls.onTimer();
    }
    int fd() const { return m_fd; }
    bool ready() const { return m_dtls.ready(); }
    bool failed() const { return m_dtls.failed(); }
    const std::vector<RtpSeen>& rtp() const { return m_rtp; }
    uint64_t srtpErrors() const { return m_srtpErrors; }

private:
    void sendCheck()
    {
        const std::string check = Bench::stunBindingRequest(m_remoteUfrag + ":" + m_ufrag, m_remotePassword,
                                                            0x0102030405060708ULL, m_transaction);
        send(m_fd, check.data(), check.size(), 0);
        m_lastCheck = Clock::now();
    }
    void onDatagram(uint8_t* data, size_t size)
    {
        const int kind = Ostrel::Flumen::classifyRtcPacket(data, size);
        if (kind == Ostrel::Flumen::RtcPacketKind::stun) {
            const std::string bytes(reinterpret_cast<const char*>(data), size);
            Vimen::Stun::Message m;
            if (Vimen::Stun::decode(bytes, m, &m_password) && m.type == Vimen::Stun::bindingRequest) {
                sockaddr_storage from{};
                std::memcpy(&from, &m_remote, sizeof m_remote);
                const std::string answer = Bench::stunBindingSuccess(m, from, m_password);
                send(m_fd, answer.data(), answer.size(), 0);
            } else if (Vimen::Stun::decode(bytes, m, &m_remotePassword) && m.type == Vimen::Stun::bindingSuccess &&
                       m.transactionId == m_transaction) {
                m_checked = true;
            }
        } else if (kind == Ostrel::Flumen::RtcPacketKind::dtls) {
            m_dtls.onDatagram(data, size);
        } else if (kind == Ostrel::Flumen::RtcPacketKind::rtp && m_dtls.ready()) { // RTCP is left unread
            const int plain = m_dtls.unprotect(data, size);
            if (plain <= 12) {
                ++m_srtpErrors;
                return;
            }
            const size_t header = 12 + 4 * size_t(data[0] & 0x0F);
            size_t skip = header;
            if ((data[0] & 0x10) && header + 4 <= size_t(plain))
                skip += 4 + 4 * (size_t(data[header + 2]) << 8 | data[header + 3]);
            if (skip >= size_t(plain)) return;
            m_rtp.push_back({static_cast<uint16_t>(data[2] << 8 | data[3]),
                             uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7],
                             size_t(plain) - skip, data[plain - 1]});
        }
    }

    const Bench::DtlsIdentity* m_identity = nullptr;
    int m_fd = -1;
    std::string m_ufrag, m_password, m_remoteUfrag, m_remotePassword, m_remoteFingerprint, m_transaction;
    sockaddr_in m_remote{};
    bool m_checked = false;
    Clock::time_point m_lastCheck{};
    Bench::DtlsSrtpClient m_dtls;
    std::vector<RtpSeen> m_rtp;
    uint64_t m_srtpErrors = 0;
};

// Pumps the viewers until done() or ms are up; done()'s last answer.
bool pumpUntil(const std::vector<CViewer*>& viewers, int ms, const std::function<bool()>& done)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (CViewer* v : viewers) v->pump();
        if (done()) return true;
        if (Clock::now() >= until) return false;
        std::vector<pollfd> fds;
        for (CViewer* v : viewers) fds.push_back({v->fd(), POLLIN, 0});
        poll(fds.data(), fds.size(), 5);
    }
}

// The measured frames a viewer got, by their fill, each with its packets'
// sequence numbers in arrival order. A frame is known by its RTP timestamp;
// its fill is the last byte of its big packets (the parameter sets' small
// ones end otherwise).
constexpr uint8_t firstMeasuredFill = 0x40;
std::map<int, std::vector<uint16_t>> measuredFrames(const std::vector<RtpSeen>& rtp)
{
    std::map<uint32_t, int> frameOf;
    for (const RtpSeen& p : rtp)
        if (p.payload > 600 && p.last >= firstMeasuredFill) frameOf[p.timestamp] = p.last - firstMeasuredFill;
    std::map<int, std::vector<uint16_t>> out;
    for (const RtpSeen& p : rtp) {
        const auto it = frameOf.find(p.timestamp);
        if (it != frameOf.end()) out[it->second].push_back(p.seq);
    }
    return out;
}

} // namespace

TEST(WebRtcLateViewer, ALateViewerJumpsToTheNextKeyFrameWhileTheOnTimeOneGetsEveryPacket)
{
    // One share of the hand-out: both viewers reached in turn on the thread that feeds.
    ASSERT_GE(CRtcStreamFactory::viewersPerShare(), 2u);
    CLiveStream stream(0, 0);
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h264, 320, 240, 25, keyEvery};
    ASSERT_EQ(stream.openFed("fed", info), 0);
    TestSupport::COneStreamInputs inputs(&stream);
    CTalkbackDecoder talk((std::filesystem::temp_directory_path() / "webrtc-late-talk.raw").string());
    auto factory = std::make_unique<CRtcStreamFactory>(inputs, talk, &handOutClock);
    auto components = std::make_unique<CComponentTable>();
    ASSERT_TRUE(components->add(factory->registrations()));
    components->registerAll();

    HostOptions options;
    options.rtcPort = TestSupport::freeUdpPort();
    options.webrtcPort = TestSupport::freeTcpPort();
    options.webrtcsPort = 0;
    options.webrtcAuthType = Corsa::authTypeNone;
    StartSummary summary;
    startWebRtc(options, std::string(), summary);
    for (const StartListener& l : summary.listeners) EXPECT_TRUE(l.started) << l.name << ": " << l.why;

    Bench::DtlsIdentity identity;
    ASSERT_TRUE(identity.make());
    const std::string url = "webrtc://127.0.0.1/live/ch1_0";
    int64_t n = 0;
    auto feed = [&](uint8_t fill, int64_t lagMs) {
        g_nowMs += frameMs; // the stream's own pace
        g_lagMs = lagMs;
        g_asked = 0;
        const bool fed = stream.feed(videoFrame(n++, fill));
        g_lagMs = 0;
        return fed;
    };
    // Each viewer joins and plays before the next one joins: the first
    // joined is the first the hand-out reaches.
    CViewer onTime, late;
    std::vector<CViewer*> joined;
    for (CViewer* v : {&onTime, &late}) {
        std::string why;
        ASSERT_TRUE(v->join(options.webrtcPort, url, identity, why)) << why;
        joined.push_back(v);
        ASSERT_TRUE(pumpUntil(joined, 10000, [v] { return v->ready() || v->failed(); }));
        ASSERT_TRUE(v->ready()) << "DTLS handshake or fingerprint failed";
        // Frames go on until its media flows (a key frame it can start at).
        bool playing = false;
        for (int i = 0; i < 250 && !playing; ++i) {
            ASSERT_TRUE(feed(0x3f, 0));
            playing = pumpUntil(joined, 20, [v] { return !v->rtp().empty(); });
        }
        ASSERT_TRUE(playing) << "no media for a viewer";
    }
    while (n % keyEvery != 0) ASSERT_TRUE(feed(0x3f, 0));

    // The measured frames (key frames at 0, 5, ...): the hand-out is older
    // than a frame interval past the first viewer at frames 1, 12 and 20;
    // exactly one interval old at 7, which is still in time.
    constexpr int measured = 30;
    const std::map<int, int64_t> lagAt = {{1, 3 * frameMs}, {7, frameMs}, {12, frameMs + 1}, {20, 2 * frameMs}};
    for (int m = 0; m < measured; ++m) {
        const auto lag = lagAt.find(m);
        ASSERT_TRUE(feed(static_cast<uint8_t>(firstMeasuredFill + m), lag == lagAt.end() ? 0 : lag->second));
        pumpUntil(joined, 10, [] { return false; });
    }
    constexpr uint8_t lastFill = firstMeasuredFill + measured - 1;
    auto gotLast = [](const CViewer& v) { return !v.rtp().empty() && v.rtp().back().last == lastFill; };
    EXPECT_TRUE(pumpUntil(joined, 5000, [&] { return gotLast(onTime) && gotLast(late); }));
    pumpUntil(joined, 200, [] { return false; });

    // The on-time viewer: every packet since its first, one sequence number
    // after the other, and every measured frame.
    const std::vector<RtpSeen>& all = onTime.rtp();
    ASSERT_FALSE(all.empty());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(all[i].seq - all[i - 1].seq), 1) << "at packet " << i;
    const auto onTimeFrames = measuredFrames(all);
    ASSERT_EQ(onTimeFrames.size(), size_t(measured));

    // The late one: whole frames up to the late one, then nothing up to the
    // next key frame, where its numbers jump by exactly the packets the
    // on-time viewer got meanwhile.
    const std::set<int> lost = {1, 2, 3, 4, 12, 13, 14, 20, 21, 22, 23, 24};
    const auto lateFrames = measuredFrames(late.rtp());
    std::vector<uint16_t> expected, got;
    size_t lostPackets = 0;
    int resumed = 0;
    for (const auto& [frame, seqs] : onTimeFrames) {
        SCOPED_TRACE(frame);
        if (lost.count(frame)) {
            EXPECT_EQ(lateFrames.count(frame), 0u);
            lostPackets += seqs.size();
            continue;
        }
        ASSERT_EQ(lateFrames.count(frame), 1u);
        EXPECT_EQ(lateFrames.at(frame), seqs); // the same packets, none lost
        if (lostPackets > 0) {
            // Back at a key frame, and the jump is the packets it lost.
            EXPECT_EQ(frame % keyEvery, 0);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(static_cast<uint16_t>(seqs.front() - expected.back()), lostPackets + 1);
            ++resumed;
        }
        lostPackets = 0;
        expected.insert(expected.end(), seqs.begin(), seqs.end());
    }
    EXPECT_EQ(resumed, 3);
    for (const auto& [frame, seqs] : lateFrames) got.insert(got.end(), seqs.begin(), seqs.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(onTime.srtpErrors() + late.srtpErrors(), 0u);

    stopWebRtc();
    // Deleted by the time the stop returns: a host exits or unloads next.
    EXPECT_EQ(Ostrel::Flumen::CRtcSvrSession::alive(), 0);
    // The sessions' ends stop their viewers' taps, which leave the stream.
    TestSupport::waitUntil([&] { return stream.consumers() <= 0; }, std::chrono::seconds(10));
    EXPECT_EQ(stream.consumers(), 0);
    components->unregisterAll();
    factory.reset();
    stream.close();
}
