#include "PeerLink.h"

#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace Ostrel::Flumen;

PeerLink::PeerLink(CRtcDtlsCertificate* certificate) : m_stun(this), m_dtls(this, certificate)
{
    m_dtls.initialize();
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

PeerLink::~PeerLink()
{
    m_stop = true;
    m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
}

void PeerLink::setIce(const std::string& expectedUser, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stun.set_ice_info(expectedUser, password);
}

void PeerLink::setRemoteFingerprint(std::function<std::string()> provider)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fingerprint = std::move(provider);
}

void PeerLink::run()
{
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peer = from;
        m_havePeer = true;
        const int kind = classifyRtcPacket(reinterpret_cast<unsigned char*>(buf), static_cast<size_t>(n));
        if (kind == RtcPacketKind::stun) {
            const uint32_t ip = from.sin_addr.s_addr;
            m_stun.set_peer_address(reinterpret_cast<const unsigned char*>(&ip), 4, ntohs(from.sin_port),
                                    RtcStunFamily::ipv4);
            if (m_stun.on_stun(buf, static_cast<int>(n)) == 0)
                ++m_answers;
        } else if (kind == RtcPacketKind::dtls) {
            if (!m_fingerprintSet && m_fingerprint) {
                m_dtls.set_remote_fingerprint("sha-256", m_fingerprint());
                m_fingerprintSet = true;
            }
            m_dtls.on_dtls(buf, static_cast<int>(n));
        }
        m_changed.notify_all();
    }
}

int PeerLink::sendToPeer(const char* data, unsigned len)
{
    if (!m_havePeer)
        return -1;
    return static_cast<int>(sendto(m_fd, data, len, 0, reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)));
}

int PeerLink::on_stun_send(const char* data, unsigned len)
{
    return sendToPeer(data, len);
}

int PeerLink::on_dtls_send(const char* data, unsigned len)
{
    return sendToPeer(data, len);
}

int PeerLink::on_dtls_handshake_done()
{
    m_done = true;
    return m_dtls.get_srtp_key(m_peerKey, m_localKey);
}

int PeerLink::on_dtls_alert(std::string type, std::string description)
{
    m_alert = type + "/" + description;
    return 0;
}

int PeerLink::on_dtls_application_data(const char* data, unsigned len)
{
    m_applicationData.append(data, len);
    return 0;
}

bool PeerLink::waitFor(int ms, const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

bool PeerLink::waitHandshake(int ms)
{
    return waitFor(ms, [this] { return m_done; });
}

bool PeerLink::waitAlert(int ms)
{
    return waitFor(ms, [this] { return !m_alert.empty(); });
}

int PeerLink::stunAnswers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

std::string PeerLink::peerKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerKey;
}

std::string PeerLink::localKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_localKey;
}

std::string PeerLink::alert()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alert;
}

std::string PeerLink::applicationData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationData;
}

bool PeerLink::waitApplicationData(size_t bytes, int ms)
{
    return waitFor(ms, [this, bytes] { return m_applicationData.size() >= bytes; });
}
