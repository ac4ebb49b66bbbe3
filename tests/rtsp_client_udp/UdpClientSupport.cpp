/*
 * Supplies the test side of the client tests: a look into the UDP client's socket pairs, a second
 * network namespace for a server, raw sockets and hand-made RTP packets. A CPeerNamespace has to
 * be started before a CGstServer is built on it, because its process id goes into the command that
 * launches the server; it also has to outlive that server. The socket helpers report trouble
 * through their return values and leave the judgement to the test. h264KeyFramePackets builds its
 * stream from rtpPacket.
 */
#include "UdpClientSupport.h"

#include "support/WaitForZero.h"

#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

namespace UdpClientTest {

// ---- client

std::atomic<int> CTestUdpClient::s_live{0};

// Copies plain values under the socket mutex, so the caller keeps a snapshot with no pointers into
// the session.
std::vector<CTestUdpClient::PairView> CTestUdpClient::pairs()
{
    std::vector<PairView> out;
    Fundus::CGuard guard(m_sock_mutex);
    for (const auto& p : m_sock_pairs) {
        PairView v;
        v.addr = p.addr;
        v.rtpPort = p.rtp_port;
        v.rtcpPort = p.rtcp_port;
        v.rtpOpen = p.rtp_sock && p.rtp_sock->IsValid();
        // Existing and open are reported apart, so a test can tell a socket object that was closed
        // from one that was never made.
        v.rtcpExists = p.rtcp_sock != nullptr;
        v.rtcpOpen = p.rtcp_sock && p.rtcp_sock->IsValid();
        v.seq = p.seq;
        out.push_back(v);
    }
    return out;
}

// Asks the socket itself instead of trusting the pair's rtp_port field. An index past the end, a
// missing socket and a failed query all give 0.
int CTestUdpClient::boundRtpPort(size_t pair)
{
    Fundus::CGuard guard(m_sock_mutex);
    if (pair >= m_sock_pairs.size() || !m_sock_pairs[pair].rtp_sock)
        return 0;
    Tessel::CSockAddrStorage local;
    if (m_sock_pairs[pair].rtp_sock->GetLocalAddr(local) != 0)
        return 0;
    return local.GetPort();
}

uint64_t CTestUdpClient::droppedDatagrams() { return trans_chn_udp ? trans_chn_udp->droppedDatagrams() : 0; }

bool CTestUdpClient::waitAllGone(std::chrono::milliseconds timeout)
{
    return TestSupport::waitForZero(s_live, timeout);
}

// ---- gst-rtsp-server

namespace {

// Takes argv by value because posix_spawn wants writable strings, which must stay in place during
// the call. argv[0] has to be a path, since PATH is not searched. Returns the child's id, which
// the caller must reap, or -1.
int spawn(std::vector<std::string> argv, int stdoutFd)
{
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    // The argument array has to end with a null pointer.
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Acts in the child only: its standard output becomes the given descriptor. A negative value
    // leaves the output as inherited.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1, and pid is not to be relied on after a failure.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Goes through the shell, so a command may contain && and find its programs on PATH. True only for
// exit status 0.
bool run(const std::string& command) { return ::system(command.c_str()) == 0; }

} // namespace

// On failure why holds the reason. A process already started stays in m_pid, and the destructor
// ends it.
bool CPeerNamespace::start(const std::string& groupRoute, std::string& why)
{
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/nsenter", X_OK) != 0) {
        why = "unshare or nsenter missing";
        return false;
    }
    // The namespace lives as long as this process sleeps in it.
    m_pid = spawn({"/usr/bin/unshare", "-n", "/usr/bin/sleep", "600"}, -1);
    if (m_pid <= 0) {
        why = "cannot start a namespace";
        return false;
    }
    std::string self = "/proc/" + std::to_string(m_pid) + "/ns/net";
    auto end = std::chrono::steady_clock::now() + 10s;
    // readlink adds no terminator; the zeroed buffers and the size less one provide it.
    char mine[64] = {}, theirs[64] = {};
    (void)!::readlink("/proc/self/ns/net", mine, sizeof mine - 1);
    // The child is in the test's own namespace until unshare has done its work. The loop waits for
    // its link to differ from ours, as otherwise the far end of the veth pair would be put into
    // the wrong namespace.
    while (std::chrono::steady_clock::now() < end) {
        ssize_t n = ::readlink(self.c_str(), theirs, sizeof theirs - 1);
        if (n > 0 && std::string(theirs, static_cast<size_t>(n)) != mine)
            break;
        std::this_thread::sleep_for(10ms);
    }
    std::string pid = std::to_string(m_pid);
    std::string in = "nsenter -t " + pid + " -n ";
    // The order matters: the pair must exist before its addresses, and an interface must be up
    // before a route can use it. Commands for the peer run one at a time because the nsenter
    // prefix covers a single command; anything after && would run in the test's namespace.
    bool ok = run("ip link add flpeer0 type veth peer name flpeer1 netns " + pid) &&
              run("ip addr add 10.77.0.1/24 dev flpeer0 && ip link set flpeer0 up multicast on") &&
              run("ip route add " + groupRoute + " dev flpeer0") &&
              run(in + "ip link set lo up") && run(in + "ip addr add 10.77.0.2/24 dev flpeer1") &&
              run(in + "ip link set flpeer1 up multicast on") && run(in + "ip route add 224.0.0.0/4 dev flpeer1");
    if (!ok)
        why = "cannot join the namespaces (veth)";
    return ok;
}

CPeerNamespace::~CPeerNamespace()
{
    // Also protects the kill below: with -1 as the id it would signal every process this one may
    // signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    // Collecting the status keeps the killed child from staying behind as a zombie.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // The veth pair goes with the namespace.
}

namespace {

// nsenter enters the peer's network namespace and becomes the server.
std::vector<std::string> launcherFor(const CPeerNamespace* peer)
{
    if (!peer)
        return {};
    return {"/usr/bin/nsenter", "-t", std::to_string(peer->pid()), "-n"};
}

} // namespace

// The launcher and the address change together: inside the namespace the server has its own
// loopback, so the test must reach it by its veth address.
CGstServer::CGstServer(const std::string& media, const std::vector<std::string>& args, const CPeerNamespace* peer)
    : ClientTest::CGstServer(media, args, launcherFor(peer), peer ? CPeerNamespace::peerAddress() : "127.0.0.1")
{
}

// ---- UDP sender

CUdpSender::CUdpSender()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

CUdpSender::~CUdpSender()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Accepts only dotted IPv4 text, since names are not resolved. True means the whole datagram was
// handed to the system, not that it arrived.
bool CUdpSender::sendTo(const std::string& ip, int port, const std::vector<uint8_t>& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1)
        return false;
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

// ---- plain TCP

int tcpAccept(int listenFd, std::chrono::milliseconds timeout, std::string* peerIp, int* peerPort)
{
    // Polling first bounds the wait, which accept alone would not do on a blocking listener.
    // Timeout and error both give -1 and leave peerIp and peerPort untouched.
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        if (peerIp)
            *peerIp = text;
        if (peerPort)
            *peerPort = ntohs(addr.sin_port);
    }
    return fd;
}

int tcpConnect(const std::string& ip, int port, const std::string& fromIp)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding before connect fixes the source address, with port 0 leaving the port to the system.
    // Tests use this to appear as another host, such as 127.0.0.2.
    if (!fromIp.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromIp.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the data, so the loop carries on from done. MSG_NOSIGNAL turns a
// connection closed by the peer into a false result, where SIGPIPE would end the test program.
bool tcpSend(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string tcpReadFor(int fd, std::chrono::milliseconds time, size_t limit)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + time;
    while (out.size() < limit) {
        // The time left is worked out anew on each pass, so data arriving in small pieces cannot
        // stretch the total wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // The peer has closed or the read failed; what was collected so far is still returned.
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

void tcpClose(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Builds the fixed 12-byte RTP header, version 2 with no extension or contributing sources, and
// puts the payload after it.
std::vector<uint8_t> rtpPacket(uint16_t seq, uint32_t timestamp, uint32_t ssrc, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(12 + payload.size());
    p[0] = 0x80;
    p[1] = 0x80 | 96;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    // Writes both fields high byte first: timestamp 18000 is 0x4650 and becomes 00 00 46 50.
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    return p;
}

std::vector<std::vector<uint8_t>> h264KeyFramePackets(uint32_t ssrc)
{
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0xC0, 0x44};
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x00, 0x33};
    idr.resize(200, 0x5A);
    std::vector<uint8_t> next = {0x41, 0x9A, 0x02};
    next.resize(60, 0x11);
    // rtpPacket sets the marker on every packet, but it should end a picture. SPS and PPS go ahead
    // of the IDR with the same timestamp, so theirs is cleared.
    auto noMarker = [](std::vector<uint8_t> p) {
        p[1] &= 0x7F;
        return p;
    };
    std::vector<std::vector<uint8_t>> out;
    // Round 1 has sequence numbers 4 to 7, the key frame at timestamp 18000 and the following
    // slice at 27000. Numbers run on without a gap across rounds, and each call starts again from
    // 0.
    for (int round = 0; round < 3; ++round) {
        uint16_t seq = static_cast<uint16_t>(round * 4);
        uint32_t ts = 9000u * static_cast<uint32_t>(round * 2);
        out.push_back(noMarker(rtpPacket(seq, ts, ssrc, sps)));
        out.push_back(noMarker(rtpPacket(static_cast<uint16_t>(seq + 1), ts, ssrc, pps)));
        out.push_back(rtpPacket(static_cast<uint16_t>(seq + 2), ts, ssrc, idr));
        out.push_back(rtpPacket(static_cast<uint16_t>(seq + 3), ts + 9000, ssrc, next));
    }
    return out;
}

} // namespace UdpClientTest
