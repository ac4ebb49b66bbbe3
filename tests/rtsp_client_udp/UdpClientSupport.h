#pragma once
// Test helpers for the UDP and separate-TCP client transports: the
// transports with their protected parts opened, gst-rtsp-server (also in a
// network namespace of its own), plain sockets of the test, RTP packets.

#include "ClientTestSupport.h"

#include "support/LoopbackListener.h"

#include "Rtsp/Client/RtspTcpSession.h"
#include "Rtsp/Client/RtspUdpSession.h"

#include "Corsa/MediaFrame.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace UdpClientTest {

using namespace std::chrono_literals;
using Ostrel::Flumen::CRtspUdpSession;

// The owner, frame collector and scripted server of the engine's own tests.
using ClientTest::CFakeServer;
using ClientTest::CFrameCollector;
using ClientTest::COwner;
using ClientTest::reply;

// The UDP transport with what the tests look at, counting the objects alive
// so that a test can wait for the session's own deletion.
class CTestUdpClient : private TestSupport::CLiveCount, public CRtspUdpSession {
public:
    explicit CTestUdpClient(int transport) : TestSupport::CLiveCount(s_live), CRtspUdpSession(transport) {}

    struct PairView {
        std::string addr;
        int rtpPort = 0;
        int rtcpPort = 0;
        bool rtpOpen = false;
        bool rtcpExists = false;
        bool rtcpOpen = false;
        uint32_t seq = 0;
    };
    // Read on the test thread while the session waits for the owner (READY
    // or PLAY), when the reactor does not touch the pairs.
    std::vector<PairView> pairs();
    // The local port a pair's RTP socket is bound to (0 when closed).
    int boundRtpPort(size_t pair);
    uint64_t droppedDatagrams();
    // A SETUP answer as the protocol layer would have parsed it.
    void addSetupReply(const Ostrel::Flumen::RtspSetupReply& reply)
    {
        m_rtsp_proto_Info.rtsp_info->setupReplies.push_back(reply);
    }
    size_t setupRecords() const { return m_rtsp_proto_Info.rtsp_info->setupList.size(); }

    static bool waitAllGone(std::chrono::milliseconds timeout);
    static std::atomic<int> s_live;

protected:
    ~CTestUdpClient() override = default;
};

// The interleaved transport with its separate TCP media (the cascade
// setting); counted with the UDP clients.
class CTestTcpClient : private TestSupport::CLiveCount, public Ostrel::Flumen::CRtspTcpSession {
public:
    CTestTcpClient() : TestSupport::CLiveCount(CTestUdpClient::s_live) {}
    // 2: standard RTP even where the SDP offers the private packing.
    void setPacketType(int type) { packet_type = type; }

protected:
    ~CTestTcpClient() override = default;
};

// Plain TCP of the test (outside the library) for the separate media
// connection: -1 on failure (the listener is TestSupport::listenLoopbackTcp).
int tcpAccept(int listenFd, std::chrono::milliseconds timeout, std::string* peerIp = nullptr, int* peerPort = nullptr);
int tcpConnect(const std::string& ip, int port, const std::string& fromIp = "");
bool tcpSend(int fd, const std::vector<uint8_t>& bytes);
// Whatever arrives within the time (at most limit bytes).
std::string tcpReadFor(int fd, std::chrono::milliseconds time, size_t limit);
void tcpClose(int fd);

using ClientTest::headerValue;

// A network namespace of its own for a server, joined to the test's by a
// veth pair (10.77.0.1 on our side, 10.77.0.2 on the server's) that also
// carries the multicast groups of groupRoute. A server that holds its
// multicast ports exclusively cannot share a host with its receivers.
class CPeerNamespace {
public:
    bool start(const std::string& groupRoute, std::string& why);
    ~CPeerNamespace();
    int pid() const { return m_pid; }
    static const char* peerAddress() { return "10.77.0.2"; }

private:
    int m_pid = -1;
};

// gst-rtsp-server from Debian's python3 serving one file at /test (inside
// the peer namespace when one is given).
class CGstServer : public ClientTest::CGstServer {
public:
    explicit CGstServer(const std::string& media, const std::vector<std::string>& args = {},
                        const CPeerNamespace* peer = nullptr);
};

// A UDP socket of the test (outside the library) sending datagrams.
class CUdpSender {
public:
    CUdpSender();
    ~CUdpSender();
    int localPort() const { return m_port; }
    bool sendTo(const std::string& ip, int port, const std::vector<uint8_t>& bytes);

private:
    int m_fd = -1;
    int m_port = 0;
};

// Three H.264 key frames (SPS, PPS, IDR), each followed by the start of the
// next frame so that it is complete, as RTP packets (payload type 96).
std::vector<std::vector<uint8_t>> h264KeyFramePackets(uint32_t ssrc);

// One RTP packet (payload type 96, marker set).
std::vector<uint8_t> rtpPacket(uint16_t seq, uint32_t timestamp, uint32_t ssrc, const std::vector<uint8_t>& payload);

} // namespace UdpClientTest
