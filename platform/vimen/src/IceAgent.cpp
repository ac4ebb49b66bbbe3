#include "Components.h"
#include "StunWire.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <map>

namespace Vimen {

namespace {

using Clock = std::chrono::steady_clock;

// How long a task checks before it gives up, and the pacing of checks.
constexpr auto taskTimeout = std::chrono::seconds(30);
constexpr auto checkInterval = std::chrono::milliseconds(200);
constexpr int maxChecksPerPair = 40;
constexpr uint32_t prflxPriority = (110u << 24) | (65535u << 8) | 255u;

std::string text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be64(uint64_t v)
{
    return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

struct Pair {
    Tessel::CSockAddrStorage addr;
    IceCandidateEntry remote;
    bool succeeded = false;
    bool nominated = false;
    int checks = 0;
    Clock::time_point next = Clock::now();
};

// What a check in flight was sent as.
struct Pending {
    size_t pair;
    bool controlling;
    bool useCandidate;
};

bool sameAddress(const Tessel::CSockAddr& a, const Tessel::CSockAddr& b)
{
    return a.GetSockAddrLen() == b.GetSockAddrLen() &&
           std::memcmp(a.GetSockAddr(), b.GetSockAddr(), a.GetSockAddrLen()) == 0;
}

} // namespace

void CIceAgent::destroy()
{
    stopCheck(nullptr);
    delete this;
}

Fundus::CVersion CIceAgent::getVersion()
{
    return Fundus::CVersion("P2PICEAgent", 1, 0, 0, "", __DATE__);
}

bool CIceAgent::init(const IceAgentInitRecord&, const IceCallbackRecord& callback)
{
    m_callback = callback;
    return true;
}

bool CIceAgent::startCheck(int, Tessel::CSock* socket, const IceCandidateSet& local, const IceCandidateSet& remote,
                           uint64_t& taskId)
{
    if (!socket || m_thread.joinable() || !m_callback.proc)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_local = local;
        m_remote.clear();
        for (int i = 0; i < remote.count && i < maxCandidates; ++i)
            m_remote.push_back(remote.entries[i]);
        m_remoteUfrag = text(remote.ufrag, sizeof(remote.ufrag));
        m_remotePassword = text(remote.password, sizeof(remote.password));
        taskId = m_taskId = nextId();
    }
    m_stop = false;
    m_thread = std::thread([this, socket, id = taskId] { run(socket, id); });
    return true;
}

void CIceAgent::stopCheck(uint64_t*)
{
    m_stop = true;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool CIceAgent::addRemoteCandidates(uint64_t taskId, const IceCandidateSet& remote)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (taskId != m_taskId)
        return false;
    for (int i = 0; i < remote.count && i < maxCandidates; ++i)
        m_remote.push_back(remote.entries[i]);
    return true;
}

void CIceAgent::run(Tessel::CSock* sock, uint64_t taskId)
{
    auto* dgram = dynamic_cast<Tessel::CSockDgram*>(sock);
    std::string localUfrag, localPassword, remoteUfrag, remotePassword;
    IceCandidateEntry localEntry{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        localUfrag = text(m_local.ufrag, sizeof(m_local.ufrag));
        localPassword = text(m_local.password, sizeof(m_local.password));
        remoteUfrag = m_remoteUfrag;
        remotePassword = m_remotePassword;
        if (m_local.count > 0)
            localEntry = m_local.entries[0];
    }
    uint64_t tieBreaker = 0;
    Stun::randomBytes(&tieBreaker, sizeof(tieBreaker));
    const std::string tie = be64(tieBreaker);
    std::vector<Pair> pairs;
    size_t remotesTaken = 0;
    std::map<std::string, Pending> pending; // by transaction id
    // We start as the answerer, controlled; a peer in the same role is
    // settled by the tie-breakers (RFC 8445 7.3.1.1).
    bool controlling = false;
    int nominating = -1; // the one pair we nominate while controlling
    const auto deadline = Clock::now() + taskTimeout;

    auto pairFor = [&pairs](const Tessel::CSockAddr& addr) -> Pair* {
        for (auto& p : pairs)
            if (sameAddress(p.addr, addr))
                return &p;
        return nullptr;
    };
    auto switchRole = [&] {
        controlling = !controlling;
        nominating = -1;
        for (auto& p : pairs) {
            p.nominated = false;
            p.next = Clock::now();
        }
    };

    while (dgram && !m_stop && Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (; remotesTaken < m_remote.size(); ++remotesTaken) {
                const IceCandidateEntry& e = m_remote[remotesTaken];
                Pair p;
                p.addr = Tessel::CSockAddrStorage(text(e.address, sizeof(e.address)).c_str(),
                                                  static_cast<unsigned short>(e.port));
                p.remote = e;
                if (e.transport == CandidateTransport::udp && p.addr.IsValid() && !pairFor(p.addr))
                    pairs.push_back(p);
            }
        }
        if (controlling && nominating < 0) {
            for (size_t i = 0; i < pairs.size() && nominating < 0; ++i)
                if (pairs[i].succeeded)
                    nominating = static_cast<int>(i);
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& p = pairs[i];
            const bool nominate = controlling && static_cast<int>(i) == nominating;
            if (p.succeeded && !nominate)
                continue;
            if (p.checks >= maxChecksPerPair || Clock::now() < p.next)
                continue;
            Stun::Message check;
            check.type = Stun::bindingRequest;
            check.transactionId = Stun::newTransactionId();
            check.attributes.push_back({Stun::attrUsername, remoteUfrag + ":" + localUfrag});
            check.attributes.push_back({Stun::attrPriority, be32(prflxPriority)});
            check.attributes.push_back({controlling ? Stun::attrControlling : Stun::attrControlled, tie});
            if (nominate)
                check.attributes.push_back({Stun::attrUseCandidate, ""});
            const std::string bytes = Stun::encode(check, &remotePassword);
            dgram->SendTo(bytes.data(), bytes.size(), p.addr);
            pending[check.transactionId] = {i, controlling, nominate};
            ++p.checks;
            p.next = Clock::now() + checkInterval;
        }
        for (auto& p : pairs) {
            if (p.succeeded && p.nominated) {
                m_callback.proc(true, taskId, &localEntry, &p.remote, sock);
                return;
            }
        }
        pollfd pfd{dgram->GetHandle(), POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        char buf[1500];
        Tessel::CSockAddrStorage from;
        const int n = dgram->Recv(buf, sizeof(buf), from);
        if (n <= 0)
            continue;
        const std::string bytes(buf, static_cast<size_t>(n));
        Stun::Message msg;
        if (!Stun::decode(bytes, msg, nullptr))
            continue;
        if (msg.type == Stun::bindingRequest) {
            const std::string* user = msg.find(Stun::attrUsername);
            if (!user || *user != localUfrag + ":" + remoteUfrag || !Stun::decode(bytes, msg, &localPassword))
                continue;
            const std::string* theirRole = msg.find(controlling ? Stun::attrControlling : Stun::attrControlled);
            if (theirRole) {
                // Both in one role: the larger tie-breaker keeps controlling.
                const uint64_t theirs = Stun::readTieBreaker(*theirRole);
                if (controlling == (tieBreaker >= theirs)) {
                    Stun::Message refusal;
                    refusal.type = Stun::bindingError;
                    refusal.transactionId = msg.transactionId;
                    refusal.attributes.push_back(
                        {Stun::attrErrorCode, Stun::errorCode(Stun::errorRoleConflict, "Role Conflict")});
                    const std::string reply = Stun::encode(refusal, &localPassword);
                    dgram->SendTo(reply.data(), reply.size(), from);
                    continue;
                }
                switchRole();
            }
            Pair* p = pairFor(from);
            if (!p) {
                // A peer-reflexive candidate: the peer's address as we see it.
                char ip[64] = {};
                Pair np;
                np.addr = from;
                np.remote = makeEntry(CandidateType::prflx, prflxPriority, from.GetIpStr(ip, sizeof(ip)) ? ip : "",
                                      from.GetPort());
                pairs.push_back(np);
                p = &pairs.back();
            }
            if (!controlling && msg.find(Stun::attrUseCandidate))
                p->nominated = true;
            p->next = Clock::now(); // triggered check
            Stun::Message answer;
            answer.type = Stun::bindingSuccess;
            answer.transactionId = msg.transactionId;
            sockaddr_storage raw{};
            std::memcpy(&raw, from.GetSockAddr(), from.GetSockAddrLen());
            answer.attributes.push_back({Stun::attrXorMapped, Stun::xorAddress(raw, msg.transactionId)});
            const std::string reply = Stun::encode(answer, &localPassword);
            dgram->SendTo(reply.data(), reply.size(), from);
        } else if (msg.type == Stun::bindingSuccess || msg.type == Stun::bindingError) {
            auto it = pending.find(msg.transactionId);
            if (it == pending.end() || !Stun::decode(bytes, msg, &remotePassword))
                continue;
            const Pending sent = it->second;
            pending.erase(it);
            Pair& p = pairs[sent.pair];
            if (!sameAddress(p.addr, from))
                continue;
            if (msg.type == Stun::bindingError) {
                const std::string* code = msg.find(Stun::attrErrorCode);
                // Only a refusal of the role we still hold turns us round.
                if (code && Stun::readErrorCode(*code) == Stun::errorRoleConflict && sent.controlling == controlling)
                    switchRole();
                continue;
            }
            p.succeeded = true;
            if (sent.useCandidate && controlling)
                p.nominated = true;
        }
    }
    if (!m_stop)
        m_callback.proc(false, taskId, nullptr, nullptr, sock);
}

} // namespace Vimen
