#pragma once
// Shared helpers of the media-session tests: a connected stream-socket pair
// (one end for the channel, the raw end for the test), bounded waits and a
// peer that cuts what it reads with the RTSP separator.

#include "Corsa/MediaFrame.h"
#include "Corsa/Separator/RtspSeparator.h"
#include "Memory/SharedPtr.h"
#include "Tessel/SockStream.h"
#include "support/WaitUntil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000)
{
    return TestSupport::waitUntil(pred, timeoutMs);
}

// sock (Tessel, for the channel) and peer (a plain blocking descriptor).
struct SocketPair {
    Memory::TSharedPtr<Tessel::CSock> sock;
    int peer = -1;

    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        auto s = std::make_shared<Tessel::CSockStream>();
        s->Attach(fds[0]);
        sock = s;
        peer = fds[1];
    }
    ~SocketPair() { closePeer(); }
    void closePeer()
    {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    bool write(const std::string& s) const { return ::send(peer, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size(); }
    bool write(const std::vector<uint8_t>& s) const
    {
        return ::send(peer, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
    }
    // Reads what arrives within timeoutMs (0 bytes when nothing came).
    size_t read(std::vector<uint8_t>& out, int timeoutMs) const
    {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return 0;
        uint8_t buf[65536];
        ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        out.insert(out.end(), buf, buf + n);
        return static_cast<size_t>(n);
    }
};

// What one separator cuts from a byte string: tag -1 texts and media.
struct CutItem {
    int tag = 0;
    std::vector<uint8_t> bytes;
};

// Feeds bytes through a CRtspSeparator; false on a framing error.
class CPeerCutter {
public:
    bool feed(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            int room = 0;
            uint8_t* buf = m_sep.getBuffer(room);
            if (!buf || room <= 0) return false;
            size_t take = std::min(n, static_cast<size_t>(room));
            std::memcpy(buf, p, take);
            p += take;
            n -= take;
            int r = m_sep.separate(static_cast<unsigned>(take));
            while (true) {
                if (r < 0) return false;
                int count = 0;
                auto* frames = m_sep.getFrames(count);
                for (int i = 0; i < count; ++i) {
                    CutItem item;
                    item.tag = frames[i].tag;
                    item.bytes.assign(frames[i].frame.getBuffer(), frames[i].frame.getBuffer() + frames[i].frame.size());
                    items.push_back(std::move(item));
                }
                if (count == 0 || m_sep.isBufferEmpty()) break;
                r = m_sep.separate(0);
            }
        }
        return true;
    }
    std::vector<CutItem> items;

private:
    Corsa::CRtspSeparator m_sep;
};

inline Corsa::CMediaFrame frameOf(const std::string& s)
{
    Corsa::CMediaFrame f(s.size() + 1);
    f.append(s.data(), s.size());
    return f;
}

inline Corsa::CMediaFrame frameOf(const std::vector<uint8_t>& s, int type = 0)
{
    Corsa::CMediaFrame f(s.size() + 1);
    f.append(s.data(), s.size());
    f.setType(type);
    return f;
}

} // namespace SessionTest

#include <fstream>

namespace SessionTest {

// An even UDP port whose successor is free too (for a program to bind).
inline int freeUdpPortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        ::close(fd);
        if (!ok) continue;
        int port = ntohs(a.sin_port) & ~1;
        int fds[2];
        bool free = true;
        for (int i = 0; i < 2; ++i) {
            fds[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
            a.sin_port = htons(static_cast<uint16_t>(port + i));
            free = free && ::bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ::close(fds[0]);
        ::close(fds[1]);
        if (free && port > 1024) return port;
    }
    return 0;
}

// Whether some process has bound the UDP port (Linux /proc view).
inline bool udpPortBound(int port)
{
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream f(file);
        std::string line;
        while (std::getline(f, line))
            if (line.find(hex) != std::string::npos && line.find(hex) < 40) return true;
    }
    return false;
}

} // namespace SessionTest
