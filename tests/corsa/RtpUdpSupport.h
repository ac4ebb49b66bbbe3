#pragma once
// Loopback UDP for the tests that trade RTP with ffmpeg.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace RtpTest {

class UdpSocket {
public:
  UdpSocket() { m_fd = socket(AF_INET, SOCK_DGRAM, 0); }
  ~UdpSocket() { close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  void close()
  {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool bind(uint16_t port = 0)
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    int big = 8 * 1024 * 1024;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return true;
  }
  uint16_t port() const { return m_port; }
  bool sendTo(uint16_t port, std::span<const uint8_t> data)
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }
  // Bytes received, 0 on time-out.
  int recv(std::vector<uint8_t>& buf, int timeoutMs)
  {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return 0;
    buf.resize(65536);
    ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
    if (n <= 0) return 0;
    buf.resize(static_cast<size_t>(n));
    return static_cast<int>(n);
  }

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// An even port whose successor is free too, for an RTP / RTCP pair that
// another program will bind. The probe sockets are closed on return.
inline uint16_t freePortPair()
{
  for (int attempt = 0; attempt < 50; ++attempt) {
    UdpSocket a;
    if (!a.bind(0)) continue;
    uint16_t p = a.port() & ~1;
    a.close();
    UdpSocket rtp, rtcp;
    if (rtp.bind(p) && rtcp.bind(static_cast<uint16_t>(p + 1))) return p;
  }
  return 0;
}

// Waits until some process has bound the UDP port (Linux /proc view).
inline bool waitForUdpListener(uint16_t port, int timeoutMs)
{
  char hex[8];
  snprintf(hex, sizeof hex, ":%04X", port);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      // "  sl  local_address rem_address ..." -> local is the second field.
      auto first = line.find(':');
      if (first == std::string::npos) continue;
      auto local = line.substr(first + 2, 13);
      if (local.find(hex) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace RtpTest
