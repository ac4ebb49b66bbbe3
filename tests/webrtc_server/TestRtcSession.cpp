/*
 * Plays a media session for the server tests: it takes over a peer on its first STUN request and
 * answers that peer's later requests itself. addConnect opens a socket connected to the peer and
 * feeds the first request to the responder, whose answer leaves through on_stun_send; later
 * datagrams take the same way from handle_input. m_mutex guards the socket and the closed flag,
 * and m_changed wakes the tests waiting on them. finish must succeed before the object is
 * destroyed.
 */
#include "TestRtcSession.h"

#include "WebRtc/Protocol/Stun/RtcStunPacket.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"

#include <chrono>

using namespace Ostrel::Flumen;

TestRtcSession::TestRtcSession(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)), m_stun(this)
{
    m_stun.set_ice_info(m_user, m_password);
}

int TestRtcSession::addConnect(const char* data, int len, const Tessel::CSockAddr& local,
                               const Tessel::CSockAddr& from)
{
    // Counted before anything can fail, so refused attempts show up too.
    ++bindings;
    if (failConnect)
        return -1;
    auto sock = std::make_shared<Tessel::CSockDgram>();
    if (sock->Open(local, true) < 0 || sock->SetRemote(from) < 0)
        return -1;
    unsigned char bytes[16];
    size_t room = sizeof(bytes);
    uint16_t port = 0;
    // room goes in as the buffer size and comes back as the address length, 4 or 16, which picks
    // the family below.
    if (sockAddrToBytes(from, bytes, &room, &port) < 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sock = sock;
        m_stun.set_peer_address(bytes, static_cast<unsigned char>(room), port,
                                room == 4 ? RtcStunFamily::ipv4 : RtcStunFamily::ipv6);
        // Runs with the lock held and calls on_stun_send on the same thread, so that method must
        // not lock the mutex again.
        m_stun.on_stun(data, len);
    }
    RegisterSock(sock.get(), MASK_READ);
    m_changed.notify_all();
    return 0;
}

int TestRtcSession::handle_input(int)
{
    char buf[2000];
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sock)
        return 0;
    const int n = m_sock->Recv(buf, sizeof(buf));
    if (n > 0)
        m_stun.on_stun(buf, n);
    return 0;
}

int TestRtcSession::on_stun_send(const char* data, unsigned len)
{
    if (!m_sock)
        return -1;
    ++answers; // before the peer can see the answer
    return m_sock->Send(data, len);
}

void TestRtcSession::onManagerEvent(int, void*)
{
    ++closeEvents;
}

bool TestRtcSession::getMediaStatistic(int& type, uint64_t& sent)
{
    // A negative media type means there is nothing to report, and the outputs stay untouched.
    if (mediaType < 0)
        return false;
    type = mediaType;
    sent = bytesSent;
    return true;
}

bool TestRtcSession::waitBound(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_sock != nullptr; });
}

int TestRtcSession::handle_close(Tessel::CNetHandler*)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sock)
        RemoveSock(m_sock.get());
    m_closed = true;
    m_changed.notify_all();
    return 0;
}

bool TestRtcSession::finish()
{
    // Called without the lock, because handle_close takes it. If the close has already happened,
    // the wait returns at once.
    Close();
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_closed; });
}
