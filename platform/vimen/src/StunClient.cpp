#include "Components.h"
#include "StunWire.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Vimen {

namespace {
// RFC 5389 7.2.1: 7 requests, RTO doubling from 500 ms (shortened: loopback
// and LAN servers answer at once), about 8 s in all.
constexpr int firstRtoMs = 250;
constexpr int maxRequests = 6;
constexpr uint32_t hostPriority = (126u << 24) | (65535u << 8) | 255u;
constexpr uint32_t srflxPriority = (100u << 24) | (65535u << 8) | 255u;
} // namespace

uint64_t nextId()
{
    static std::atomic<uint64_t> id{0};
    return ++id;
}

IceCandidateEntry makeEntry(int32_t type, uint32_t priority, const std::string& address, int port)
{
    IceCandidateEntry e{};
    e.type = type;
    e.priority = priority;
    std::snprintf(e.address, sizeof(e.address), "%s", address.c_str());
    e.port = port;
    e.family = address.find(':') == std::string::npos ? CandidateFamily::ipv4 : CandidateFamily::other;
    e.transport = CandidateTransport::udp;
    return e;
}

void CStunClient::destroy()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    delete this;
}

Fundus::CVersion CStunClient::getVersion()
{
    return Fundus::CVersion("P2PStunClient", 1, 0, 0, "", __DATE__);
}

bool CStunClient::init(const IceServerAddress& server, const IceCallbackRecord& callback)
{
    if (!server.address[0] || server.port <= 0 || server.port > 65535)
        return false;
    m_server = server;
    m_callback = callback;
    return true;
}

bool CStunClient::sendBindingRequest(int, const IceBindRecord& bind, uint64_t& requestId)
{
    if (m_thread.joinable() || !m_server.address[0])
        return false;
    const std::string address(bind.address, strnlen(bind.address, sizeof(bind.address)));
    auto* sock = new Tessel::CSockDgram();
    if (sock->Open(address.c_str(), static_cast<unsigned short>(bind.port), true) < 0) {
        delete sock;
        return false;
    }
    requestId = nextId();
    m_thread = std::thread([this, sock, id = requestId, address] { run(sock, id, address); });
    return true;
}

void CStunClient::run(Tessel::CSockDgram* sock, uint64_t id, std::string bindAddress)
{
    const std::string serverText(m_server.address, strnlen(m_server.address, sizeof(m_server.address)));
    Tessel::CSockAddrStorage server(serverText.c_str(), static_cast<unsigned short>(m_server.port));
    Tessel::CSockAddrStorage local;
    sock->GetLocalAddr(local);
    char text[64] = {};
    if (bindAddress.empty() || bindAddress == "0.0.0.0" || bindAddress == "::")
        bindAddress = local.GetIpStr(text, sizeof(text)) ? text : "";
    IceCandidateEntry host = makeEntry(CandidateType::host, hostPriority, bindAddress, local.GetPort());

    Stun::Message request;
    request.type = Stun::bindingRequest;
    request.transactionId = Stun::newTransactionId();
    const std::string bytes = Stun::encode(request, nullptr);
    bool ok = false;
    IceCandidateEntry srflx{};
    int rto = firstRtoMs;
    for (int sent = 0; server.IsValid() && sent < maxRequests && !ok && !m_stop; ++sent, rto *= 2) {
        sock->SendTo(bytes.data(), bytes.size(), server);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rto);
        while (!ok && !m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p{sock->GetHandle(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[1500];
            Tessel::CSockAddrStorage from;
            const int n = sock->Recv(buf, sizeof(buf), from);
            Stun::Message response;
            if (n <= 0 || !Stun::decode(std::string(buf, static_cast<size_t>(n)), response, nullptr) ||
                response.type != Stun::bindingSuccess || response.transactionId != request.transactionId)
                continue;
            const std::string* mapped = response.find(Stun::attrXorMapped);
            std::string ip;
            int port = 0;
            if (mapped && Stun::readXorAddress(*mapped, response.transactionId, ip, port)) {
                srflx = makeEntry(CandidateType::srflx, srflxPriority, ip, port);
                std::snprintf(srflx.relatedAddress, sizeof(srflx.relatedAddress), "%s", host.address);
                srflx.relatedPort = host.port;
                ok = true;
            }
        }
    }
    if (m_stop) {
        delete sock;
        return;
    }
    if (!ok) {
        // The socket never reached the user: it stays ours to free.
        m_callback.proc(false, id, &host, nullptr, nullptr);
        delete sock;
        return;
    }
    m_callback.proc(true, id, &host, &srflx, sock);
}

} // namespace Vimen
