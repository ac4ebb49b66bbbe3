#pragma once
// Helpers of the UDP transmitter suites: the clip's frames with the media
// entries that describe them, UDP sockets the tests hand to transmitters,
// and a host data callback that keeps what arrives.

#include "support/PrivateFrames.h"
#include "support/ServedHost.h"

#include "Flumen/MediaRelay.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "Flumen/UdpTransmit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace RelayTest {

// A UDP socket on 127.0.0.1 with a port of the system's choice.
struct UdpSocket {
    int fd = -1;
    unsigned short port = 0;
    explicit UdpSocket(unsigned short want = 0)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(want);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    int sendTo(unsigned short to, const void* data, size_t n) const
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(to);
        return static_cast<int>(::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    // Hands the descriptor on (a transmitter attaches and closes it).
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
    ~UdpSocket()
    {
        if (fd >= 0) ::close(fd);
    }
};

// A UDP port that was free a moment ago, for a peer program to bind.
inline unsigned short freeUdpPort()
{
    UdpSocket s;
    return s.port;
}

// An even UDP port that was free a moment ago together with the one above
// it, for a peer program that takes its RTCP port next to its RTP port;
// claimed for this process, so that no parallel test is handed it; 0 when
// none could be had.
inline unsigned short freeUdpPortPair()
{
    const int port = TestSupport::freeEvenUdpPorts(2);
    return port > 0 ? static_cast<unsigned short>(port) : 0;
}

// Whether something has bound UDP port on any address (from /proc/net/udp).
inline bool udpBound(unsigned short port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string slot, local;
        s >> slot >> local;
        if (local.size() > 5 && local.substr(local.size() - 5) == want) return true;
    }
    return false;
}

// The clip's frames and the descriptions its first frames give.
struct ClipMedia {
    std::vector<Corsa::CMediaFrame> frames;
    Ostrel::Flumen::VideoEncodeInfo video;
    Ostrel::Flumen::AudioEncodeInfo audio;

    bool load(const std::string& path, std::string& error)
    {
        if (!TestSupport::readMediaFrames(path, frames, error)) return false;
        Ostrel::Flumen::CSdpMaker maker;
        audio.tracks[0].configured = 1;
        for (auto& f : frames) {
            if (f.getType() == 'I' && !video.valid) maker.init_video_encode_info(f, video);
            if (f.getType() == 'A' && !audio.valid) maker.init_audio_encode_info(f, audio);
        }
        if (!video.valid || !audio.valid) error = "no encode info";
        return video.valid && audio.valid;
    }
    size_t count(bool wantAudio) const
    {
        return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const Corsa::CMediaFrame& f) {
            return (f.getType() == 'A') == wantAudio;
        }));
    }
    // An SDP for a receiver of our RTP: video (pt 96) on one port, audio (pt 97) on another.
    std::string sdp(unsigned short videoPort, unsigned short audioPort)
    {
        Ostrel::Flumen::CSdpMaker maker;
        maker.init();
        Ostrel::Flumen::SdpParam v, a;
        v.payloadType = 96;
        v.port = videoPort;
        a.payloadType = 97;
        a.port = audioPort;
        maker.init_video_sdp_ext(video, v);
        maker.init_audio_sdp_ext(audio, a);
        maker.getSdpParser()->addConnectionToSession("127.0.0.1", 0, 0, "IN", 4);
        return maker.getSdpParser()->getStream();
    }
};

// One RTP media entry of a transmitter.
struct RtpEntry {
    Ostrel::Flumen::RtpPackConfig rtp;
    Ostrel::Flumen::MediaConfig entry;
    Ostrel::Flumen::UdpSockInfo sock;
    RtpEntry(int direction, int mediaType, void* encodeInfo, int pt)
    {
        using namespace Ostrel::Flumen;
        rtp.pt = pt;
        entry.direction = direction;
        entry.srcType = direction == RelayDirection::out ? RelayFormat::privateFrame : RelayFormat::interleavedRtp;
        entry.dstType = direction == RelayDirection::out ? RelayFormat::interleavedRtp : RelayFormat::privateFrame;
        entry.mediaType = mediaType;
        entry.encodeInfo = encodeInfo;
        entry.packConfig = &rtp;
        entry.packConfigLen = relayPackConfigSize;
        entry.packType = RelayPackType::rtp;
    }
    // The entry's own socket: an attached descriptor, or a local port.
    void useSocket(int fd, const std::string& remoteIp, int remotePort, bool connect = true)
    {
        sock.localAddress = "127.0.0.1";
        sock.localPort = -1;
        sock.fd = fd;
        sock.remoteAddress = remoteIp;
        sock.remotePort = remotePort;
        sock.connect = connect;
        entry.udpSock = &sock;
    }
};

// The host's side of a transmitter: every frame its data callback got.
struct UdpHost {
    std::mutex mutex;
    std::vector<Corsa::CMediaFrame> frames;
    std::vector<std::pair<std::string, int>> senders;
    void onData(int, const Corsa::CMediaFrame& frame, Ostrel::Flumen::RelayTransportInfo* info, Ostrel::Flumen::RelayUserInfo)
    {
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(frame);
        if (info && info->kind == Ostrel::Flumen::RelayTransportKind::remoteAddr && info->info) {
            auto* r = static_cast<const Ostrel::Flumen::RelayRemoteAddr*>(info->info);
            senders.emplace_back(r->ip ? r->ip : "", r->port);
        }
    }
    size_t count(bool wantAudio)
    {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const Corsa::CMediaFrame& f) {
            return (f.getType() == 'A') == wantAudio;
        }));
    }
    std::vector<Corsa::CMediaFrame> take()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
};

} // namespace RelayTest
