/*
 * Drives one ICE session from address discovery to a selected socket. init sends a binding
 * request; its result arrives in stun_binding_handler, which collects the local candidates and
 * then blocks until set_candidate has stored a first remote one. The same handler call moves the
 * state from idle to checking, posts the local lines to the owner and starts the check, whose
 * outcome comes to ice_agent_handler. m_mutex covers the candidate sets and credentials that both
 * sides use. The remote credentials must be set before the first set_candidate, which copies them
 * into the remote set.
 */
#include "WebRtc/Protocol/Ice/RtcIce.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Tessel/Sock.h"
#include "Util/LogRedact.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace Ostrel::Flumen {

namespace {

// The wait for the first remote candidate, 10 seconds, holds up the thread that delivers the
// binding result.
constexpr int remoteWaitMs = 10000;
// By CRtcIce::CandidateType and CRtcIce::Transport.
const char* const typeNames[] = {"host", "srflx", "prflx", "relay"};
const char* const transportNames[] = {"udp", "tcp"};

// Cuts a text that is too long and still ends it with a zero: a 5-byte field takes "abcdefg" as
// "abcd".
void copyText(char* field, size_t size, const std::string& value)
{
    std::snprintf(field, size, "%s", value.c_str());
}

// The field may be full with no terminating zero; strnlen keeps the read within size bytes.
std::string text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Without the cast to unsigned char, bytes above 0x7F could reach tolower as negative values, for
// which it is undefined.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads one word made of digits alone. stoul by itself would accept "-1" and "12ab", hence the
// check of each character. A refused word has still been consumed from the stream.
bool readUnsigned(std::istringstream& in, unsigned long& value)
{
    std::string word;
    if (!(in >> word) || word.empty() || word.size() > 10)
        return false;
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::stoul(word);
    return true;
}

} // namespace

const char* CRtcIce::candidate_type_name(int type)
{
    return type >= candidateHost && type <= candidateRelay ? typeNames[type] : "";
}

// Compared as written, unlike transport_id, so "HOST" gives -1. So does an empty name, which is
// how a candidate line without typ comes to fail in convert_candidate.
int CRtcIce::candidate_type_id(const std::string& name)
{
    for (int i = candidateHost; i <= candidateRelay; ++i)
        if (name == typeNames[i])
            return i;
    return -1;
}

const char* CRtcIce::transport_name(int transport)
{
    return transport >= transportUdp && transport <= transportTcp ? transportNames[transport] : "";
}

// Case is ignored: "UDP" and "udp" both give 0.
int CRtcIce::transport_id(const std::string& name)
{
    for (int i = transportUdp; i <= transportTcp; ++i)
        if (lower(name) == transportNames[i])
            return i;
    return -1;
}

// The caller must not delete the result: the destructor is private and runs from handle_close.
CRtcIce* CRtcIce::create(long ownerHandlerId)
{
    return new CRtcIce(ownerHandlerId);
}

std::atomic<int> CRtcIce::s_live{0};

CRtcIce::CRtcIce(long ownerHandlerId) : m_owner(ownerHandlerId)
{
    ++s_live;
}

CRtcIce::~CRtcIce()
{
    // Wake a binding result that still waits for a remote candidate; it
    // then leaves without touching anything.
    m_closing = true;
    // Posted after the flag is set: the woken thread reads m_closing right after its wait and
    // would otherwise go on towards a check.
    m_remoteReady.post();
    // The binding result may be starting the check on the agent right now:
    // its thread ends first, then the agent's (releasing a component ends
    // its thread).
    m_stunClient.reset();
    if (m_agent && m_state == RtcIceState::checking) {
        uint64_t task = m_taskId;
        m_agent->stopCheck(&task);
    }
    m_agent.reset();
    // Once the socket is handed over, the owner closes it, or post does when the owner has gone;
    // deleting it here too would be a double delete.
    if (!m_socketHandedOver)
        delete m_iceSocket;
    FLUMEN_LOG(logInfo, "[%p], Ice destoryed.\n", this);
    --s_live;
}

// Deletes the object, so no caller may use the pointer after this returns.
int CRtcIce::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

// Passes the record's address to the owner as a long. A negative result from Notify means that the
// record stayed here and has to be freed; a null record needs no clean-up.
void CRtcIce::post(unsigned msg, void* record)
{
    if (Notify(m_owner, msg, reinterpret_cast<long>(record)) >= 0 || !record)
        return;
    // The session has gone: nobody else will free the record (or close the
    // selected socket).
    if (msg == RtcIceMessage::selected) {
        auto* peer = static_cast<RtcIceSelectedPeer*>(record);
        delete peer->socket;
        delete peer;
    } else {
        // Every message other than selected is taken to carry RtcIceCandidates; a new message with
        // another record type needs its own branch, as the cast cannot notice the difference.
        delete static_cast<RtcIceCandidates*>(record);
    }
}

// Stops at the first step that fails; components created by then stay in their members until the
// destructor releases them. Port 0 is accepted, but the -1 that a default RtcIceConfig holds is
// not.
bool CRtcIce::init(const RtcIceConfig& config)
{
    if (config.listenPort < 0 || config.stunServerPort < 0 || config.listenAddr.empty() ||
        config.stunServerAddr.empty()) {
        FLUMEN_LOG(logError, "[%p], init ice failed, invalid config param, listen[%s:%d], stun[%s:%d].\n", this,
                   redactForLog(config.listenAddr, {64, false}).c_str(), config.listenPort,
                   redactForLog(config.stunServerAddr, {64, false}).c_str(), config.stunServerPort);
        return false;
    }
    m_stunClient = Component::createComponentObject<Vimen::IStunClient>(nullptr, Component::ClassID::local);
    if (!m_stunClient) {
        FLUMEN_LOG(logError, "[%p], vimen stun client has not created, create session failed\n", this);
        return false;
    }
    Vimen::IceServerAddress server{};
    copyText(server.address, sizeof(server.address), config.stunServerAddr);
    server.port = config.stunServerPort;
    Vimen::IceCallbackRecord stunCallback{};
    stunCallback.proc = Vimen::IceResultProc(&CRtcIce::stun_binding_handler, this);
    if (!m_stunClient->init(server, stunCallback)) {
        FLUMEN_LOG(logError, "[%p], vimen stun client init failed.\n", this);
        return false;
    }
    // The ICE agent exists before any binding result can want it.
    m_agent = Component::createComponentObject<Vimen::IICEAgent>(nullptr, Component::ClassID::local);
    if (!m_agent) {
        FLUMEN_LOG(logError, "[%p], vimen ice agent has not created, create session failed\n", this);
        return false;
    }
    Vimen::IceAgentInitRecord agentConfig{};
    Vimen::IceCallbackRecord agentCallback{};
    agentCallback.proc = Vimen::IceResultProc(&CRtcIce::ice_agent_handler, this);
    if (!m_agent->init(agentConfig, agentCallback)) {
        FLUMEN_LOG(logError, "[%p], vimen ice agent init failed.\n", this);
        return false;
    }
    Vimen::IceBindRecord bind{};
    copyText(bind.address, sizeof(bind.address), config.listenAddr);
    bind.port = config.listenPort;
    bind.one = 1;
    {
        // Held until the id is stored: the result may come at once, and
        // compares ids under the same lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t id = 0;
        if (!m_stunClient->sendBindingRequest(0, bind, id)) {
            FLUMEN_LOG(logError, "[%p], vimen stun client sendBindingRequest failed.\n", this);
            return false;
        }
        m_bindingId = id;
    }
    FLUMEN_LOG(logInfo, "[%p], vimen get nat addr started, stun server port[%d]\n", this, config.stunServerPort);
    return true;
}

// Changes just the fields that are present, so local and remote credentials may come in separate
// calls. The local pair is read when the check starts, the remote pair already when a candidate is
// converted.
int CRtcIce::set_ice_auth(const Json::Value& auth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auth.isMember("localUfrag"))
        m_localUfrag = auth["localUfrag"].asString();
    if (auth.isMember("localPwd"))
        m_localPassword = auth["localPwd"].asString();
    if (auth.isMember("remoteUfrag"))
        m_remoteUfrag = auth["remoteUfrag"].asString();
    if (auth.isMember("remotePwd"))
        m_remotePassword = auth["remotePwd"].asString();
    return 0;
}

// From "candidate:7 1 UDP 2000 ADDR 5000 typ host" this takes transport "udp", priority 2000,
// address ADDR, port 5000 and type "host"; foundation 7 and component 1 must be there but are not
// kept. out is written on success alone.
int CRtcIce::parse_candidate(const std::string& line, RtcCandidate& out)
{
    if (line.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid candidate string.\n", this);
        return -1;
    }
    // The word may stand anywhere and in any case, so a line that begins with "a=candidate:"
    // passes as well.
    if (lower(line).find("candidate") == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], locate candidate pretoken fail. \n", this);
        return -1;
    }
    // A .local name would need an mDNS lookup to become an address, and none is done here. To
    // set_candidate this is a parse failure like any other.
    if (line.find(".local") != std::string::npos) {
        FLUMEN_LOG(logInfo, "[%p], received mdns addr, drop it.\n", this);
        return -1;
    }
    // The first colon ends the prefix; the colons of an IPv6 address come later and stay in the
    // fields.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return -1;
    std::istringstream in(line.substr(colon + 1));
    std::string foundation, component, transport, address;
    unsigned long priority = 0, port = 0;
    if (!(in >> foundation)) {
        FLUMEN_LOG(logError, "[%p], parse foundation failed, get word failed. \n", this);
        return -1;
    }
    if (!(in >> component)) {
        FLUMEN_LOG(logError, "[%p], parse component-id failed, get word failed. \n", this);
        return -1;
    }
    // The reads follow the order of the words on the line and stop at the first bad one. Ten
    // digits can exceed 32 bits, so the range is checked before the cast below: 4294967295 passes,
    // 4294967296 does not.
    if (!(in >> transport) || transport.size() > 15 || !readUnsigned(in, priority) || priority > 0xFFFFFFFFul ||
        !(in >> address) || address.size() > 127 || !readUnsigned(in, port) || port > 65535)
        return -1;
    RtcCandidate c;
    c.transport = lower(transport);
    c.priority = static_cast<uint32_t>(priority);
    c.address = address;
    // Judged by the colon alone: a dotted address has none, and a host name would count as ipv4
    // too.
    c.addressKind = address.find(':') == std::string::npos ? RtcAddressKind::ipv4 : RtcAddressKind::ipv6;
    c.port = static_cast<int>(port);
    std::string word;
    // Attributes may come in any order, and a repeated one replaces the earlier value. Unknown
    // words are skipped singly, so "generation 0" takes two rounds. An overlong value is consumed
    // and leaves its field as it was.
    while (in >> word) {
        std::string value;
        if (word == "typ" && in >> value && value.size() <= 15) {
            c.type = value;
        } else if (word == "raddr" && in >> value && value.size() <= 127) {
            c.relatedAddress = value;
        } else if (word == "rport") {
            unsigned long rport = 0;
            if (readUnsigned(in, rport) && rport <= 65535)
                c.relatedPort = static_cast<int>(rport);
        } else if (word == "ufrag" && in >> value && value.size() <= 127) {
            c.ufrag = value;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], remote candidate.ufrag = %s, candidate.typ = %s\n", this,
               redactForLog(c.ufrag, {128, false}).c_str(), redactForLog(c.type, {16, false}).c_str());
    FLUMEN_LOG(logInfo, "[%p], remote candidate.addr = %s, candidate.port = %d\n", this,
               redactForLog(c.address, {128, false}).c_str(), c.port);
    out = c;
    return 0;
}

// Rebuilds set from zero. Candidates past maxCandidates are left out without an error, while one
// unknown type or transport fails the whole call; set is then partly filled and must not be used.
int CRtcIce::convert_candidate(const std::string& ufrag, const std::string& password,
                               const std::vector<RtcCandidate>& candidates, Vimen::IceCandidateSet& set)
{
    if (candidates.empty()) {
        FLUMEN_LOG(logError, "[%p], RTC: get candidate info failed, p2p_candidates info size is 0.\n", this);
        return -1;
    }
    std::memset(&set, 0, sizeof(set));
    for (const RtcCandidate& c : candidates) {
        if (set.count >= Vimen::maxCandidates)
            break;
        Vimen::IceCandidateEntry& e = set.entries[set.count];
        e.type = candidate_type_id(c.type);
        if (e.type < 0) {
            FLUMEN_LOG(logError, "[%p], RTC: get candidate info failed, addr type invalid.\n", this);
            return -1;
        }
        e.family = c.addressKind == RtcAddressKind::ipv4 ? Vimen::CandidateFamily::ipv4 : Vimen::CandidateFamily::other;
        e.transport = transport_id(c.transport);
        if (e.transport < 0) {
            FLUMEN_LOG(logError, "[%p], RTC: get candidate info failed, proto type invalid.\n", this);
            return -1;
        }
        e.port = c.port;
        copyText(e.address, sizeof(e.address), c.address);
        // Counted once the entry is complete, since count is also the index of the next free
        // entry.
        ++set.count;
    }
    copyText(set.ufrag, sizeof(set.ufrag), ufrag);
    copyText(set.password, sizeof(set.password), password);
    return 0;
}

// Appends to lines without clearing it; the binding handler clears its list first. A first host
// candidate over udp with priority 100, address A, port 5000 and ufrag u gives "candidate:0 1 udp
// 100 A 5000 typ host generation 0 ufrag u network-cost 999".
int CRtcIce::gen_str_candidate(const std::vector<RtcCandidate>& candidates, std::vector<std::string>& lines)
{
    if (candidates.empty())
        return -1;
    int foundation = 0;
    for (const RtcCandidate& c : candidates) {
        std::string line = "candidate:" + std::to_string(foundation++) + " 1 " + c.transport + " " +
                           std::to_string(c.priority) + " " + c.address + " " + std::to_string(c.port) + " typ " +
                           c.type;
        // A host candidate has an empty relatedAddress, which would leave raddr without a value.
        if (c.type == "srflx")
            line += " raddr " + c.relatedAddress + " rport " + std::to_string(c.relatedPort);
        line += " generation 0 ufrag " + c.ufrag + " network-cost 999";
        FLUMEN_LOG(logInfo, "[%p], RTC: generate candidate(%s).\n", this, line.c_str());
        lines.push_back(line);
    }
    return 0;
}

void CRtcIce::stun_binding_handler(bool ok, uint64_t id, Vimen::IceCandidateEntry* host,
                                   Vimen::IceCandidateEntry* srflx, Tessel::CSock* sock)
{
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ours = id == m_bindingId;
    }
    // Success without a socket counts as failure, because the check would have nothing to run on;
    // the delete below then gets a null pointer and does nothing.
    if (m_closing || !ok || !ours || !sock) {
        if (!m_closing)
            FLUMEN_LOG(logError, "[%p], RTC: stun binding failed, local tid[%llu], ret tid[%llu]\n", this,
                       static_cast<unsigned long long>(m_bindingId.load()), static_cast<unsigned long long>(id));
        // A socket bound for us that we will not use is ours to close.
        if (ok)
            delete sock;
        return;
    }
    // Stored before the entries are checked, so that the early returns below leave the socket to
    // the destructor.
    m_iceSocket = sock;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Either pointer may be null. host goes first and so gets the lower foundation number in
        // the generated lines.
        for (Vimen::IceCandidateEntry* entry : {host, srflx}) {
            if (!entry)
                continue;
            if (entry->type < candidateHost || entry->type > candidateRelay) {
                FLUMEN_LOG(logError, "[%p], RTC: stun binding handle failed, addr type invalid.\n", this);
                return;
            }
            if (entry->transport != transportUdp && entry->transport != transportTcp) {
                FLUMEN_LOG(logError, "[%p], RTC: stun binding handle failed, proto type invalid.\n", this);
                return;
            }
            RtcCandidate c;
            c.type = candidate_type_name(entry->type);
            c.transport = transport_name(entry->transport);
            c.address = text(entry->address, sizeof(entry->address));
            c.port = entry->port;
            c.priority = entry->priority;
            if (entry == srflx) {
                c.relatedAddress = text(entry->relatedAddress, sizeof(entry->relatedAddress));
                c.relatedPort = entry->relatedPort;
                FLUMEN_LOG(logInfo, "[%p], nat.type = %d\n", this, entry->type);
                FLUMEN_LOG(logInfo, "[%p], nat->info.ip = %s, nat->info.port = %d\n", this, c.address.c_str(), c.port);
            } else {
                FLUMEN_LOG(logInfo, "[%p], local.type = %d\n", this, entry->type);
                FLUMEN_LOG(logInfo, "[%p], local->info.ip = %s, local->info.port = %d\n", this, c.address.c_str(),
                           c.port);
            }
            // Each entry is kept twice: the candidate lines are made from m_localCandidates, the
            // check runs on m_localSet. Past maxCandidates just the list grows.
            m_localCandidates.push_back(c);
            if (m_localSet.count < Vimen::maxCandidates)
                m_localSet.entries[m_localSet.count++] = *entry;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], stun binding success, fd[%d], wait remote candidate.\n", this, sock->GetHandle());
    // m_mutex must be free here, as set_candidate needs it to store the candidate that ends this
    // wait. A timeout and the destructor end it too; m_closing and m_candidatesReady tell the
    // cases apart.
    m_remoteReady.wait(remoteWaitMs);
    if (m_closing)
        return;
    FLUMEN_LOG(logInfo, "[%p], remote candidate reached, prepare ice check.\n", this);
    auto* lines = new RtcIceCandidates();
    Vimen::IceCandidateSet local{};
    Vimen::IceCandidateSet remote{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int idle = RtcIceState::idle;
        // After a timeout with no candidate the flag is still false and no check starts. Once the
        // state is checking, set_candidate gives new candidates to the agent and no longer to
        // m_remoteSet.
        if (!m_candidatesReady || !m_state.compare_exchange_strong(idle, RtcIceState::checking)) {
            delete lines;
            return;
        }
        // Taken after the wait: the first remote candidate brings the mid
        // and line index, and the credentials are only sure to be known by
        // then (the binding may succeed before the SDP exchange ends).
        m_localSdpMid = m_remoteSdpMid;
        m_localSdpMLineIndex = m_remoteSdpMLineIndex;
        copyText(m_localSet.ufrag, sizeof(m_localSet.ufrag), m_localUfrag);
        copyText(m_localSet.password, sizeof(m_localSet.password), m_localPassword);
        for (RtcCandidate& c : m_localCandidates)
            c.ufrag = m_localUfrag;
        m_localLines.sdpMid = m_localSdpMid;
        m_localLines.sdpMLineIndex = m_localSdpMLineIndex;
        m_localLines.candidates.clear();
        gen_str_candidate(m_localCandidates, m_localLines.candidates);
        *lines = m_localLines;
        // Copied so that the steps below run without the lock: start_ice_check takes it itself,
        // and a std::mutex cannot be locked twice by one thread.
        local = m_localSet;
        remote = m_remoteSet;
    }
    // From here lines belongs to the owner, or post has already freed it; it must not be used
    // again.
    post(RtcIceMessage::candidates, lines);
    FLUMEN_LOG(logInfo, "[%p], RTC: start ice check.\n", this);
    if (start_ice_check(local, remote) != 0)
        FLUMEN_LOG(logError, "[%p], RTC: start ice check failed.\n", this);
}

// Routes one remote candidate by state: idle stores it for the coming check, checking gives it to
// the agent, connected just answers it. A missing or non-text candidate returns -1 without a
// message; one that cannot be parsed or converted returns -1 after an empty message.
int CRtcIce::set_candidate(const Json::Value& candidate)
{
    if (!candidate.isMember("candidate") || !candidate["candidate"].isString())
        return -1;
    RtcCandidate parsed;
    if (parse_candidate(candidate["candidate"].asString(), parsed) != 0) {
        post(RtcIceMessage::candidates, nullptr);
        FLUMEN_LOG(logError, "[%p], parse candidate string failed.\n", this);
        return -1;
    }
    Vimen::IceCandidateSet set{};
    int state = RtcIceState::idle;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (candidate.isMember("sdpMid") && candidate["sdpMid"].isString())
            m_remoteSdpMid = candidate["sdpMid"].asString();
        if (candidate.isMember("sdpMLineIndex") && candidate["sdpMLineIndex"].isInt())
            m_remoteSdpMLineIndex = candidate["sdpMLineIndex"].asInt();
        if (convert_candidate(m_remoteUfrag, m_remotePassword, {parsed}, set) != 0) {
            FLUMEN_LOG(logError, "[%p], RTC: transformat candidate info failed.\n", this);
            post(RtcIceMessage::candidates, nullptr);
            return -1;
        }
        // Decided under the lock that the binding result takes the sets
        // with, so that no candidate falls between the two.
        state = m_state;
        if (state == RtcIceState::idle) {
            // Read before the flag is set below. With candidates A and then B, A replaces the
            // whole set, credentials included, and count is 1; B goes to entries[1] and count
            // becomes 2.
            first = !m_candidatesReady;
            // Candidates that come while the check waits to start all join it.
            if (first)
                m_remoteSet = set;
            else if (m_remoteSet.count < Vimen::maxCandidates)
                m_remoteSet.entries[m_remoteSet.count++] = set.entries[0];
            // Set after the set is filled and before the semaphore is posted, so the woken thread
            // finds both in place.
            m_candidatesReady = true;
        }
    }
    if (state == RtcIceState::idle) {
        // The first one is answered with the local candidates when the
        // check starts; the signalling session waits for an answer to
        // every later one.
        if (first)
            m_remoteReady.post();
        else
            post(RtcIceMessage::candidates, nullptr);
        return 0;
    }
    // Uses the state read under the lock. A refusal by the agent is logged, yet the candidate is
    // still answered and the call returns 0.
    if (state == RtcIceState::checking && add_ice_candidates(set) != 0)
        FLUMEN_LOG(logError, "[%p], RTC: add remote candidates failed.\n", this);
    post(RtcIceMessage::candidates, nullptr);
    return 0;
}

// Lends m_iceSocket to the agent; this object still owns it until a successful result hands it
// over. The caller's sets are emptied once the check has started and left as they were on failure.
int CRtcIce::start_ice_check(Vimen::IceCandidateSet& local, Vimen::IceCandidateSet& remote)
{
    if (!m_agent) {
        FLUMEN_LOG(logError, "[%p], RTC: start ice connection check failed, ice agent is null.\n", this);
        return -1;
    }
    // Held until the id is stored, as for the binding request.
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t task = 0;
    if (!m_agent->startCheck(0, m_iceSocket, local, remote, task)) {
        FLUMEN_LOG(logError, "[%p], RTC: start ice connection check failed, tid[%llu].\n", this,
                   static_cast<unsigned long long>(task));
        return -1;
    }
    m_taskId = task;
    local.count = 0;
    remote.count = 0;
    return 0;
}

// Follows the same rule as start_ice_check: count goes to 0 when the agent has taken the
// candidates and is kept otherwise.
int CRtcIce::add_ice_candidates(Vimen::IceCandidateSet& remote)
{
    if (!m_agent) {
        FLUMEN_LOG(logError, "[%p], RTC: add remote candidates failed, ice agent is null.\n", this);
        return -1;
    }
    if (!m_agent->addRemoteCandidates(m_taskId, remote)) {
        FLUMEN_LOG(logError, "[%p], RTC: add remote candidates failed, tid[%llu].\n", this,
                   static_cast<unsigned long long>(m_taskId.load()));
        return -1;
    }
    remote.count = 0;
    return 0;
}

// Takes the outcome of the check and turns a success into the selected message. The local entry is
// ignored, since the owner is told the remote address and the socket alone.
void CRtcIce::ice_agent_handler(bool ok, uint64_t taskId, Vimen::IceCandidateEntry*, Vimen::IceCandidateEntry* remote,
                                Tessel::CSock* sock)
{
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ours = taskId == m_taskId;
    }
    if (m_closing)
        return;
    // remote is read below, so a success without it is treated as a failure.
    if (!ok || !ours || !remote) {
        FLUMEN_LOG(logError, "[%p], RTC: ice connection check failed, local tid[%llu], cb tid[%llu].\n", this,
                   static_cast<unsigned long long>(m_taskId.load()), static_cast<unsigned long long>(taskId));
        return;
    }
    // m_socketHandedOver speaks of m_iceSocket alone; passing on a different socket would make the
    // destructor skip the wrong one.
    if (sock != m_iceSocket) {
        FLUMEN_LOG(logError, "[%p], RTC: check connection failed, sock is invalid.\n", this);
        return;
    }
    // Set before the message goes out, so the owner finds connected when it handles selected, and
    // the destructor no longer asks the agent to stop.
    m_state = RtcIceState::connected;
    FLUMEN_LOG(logInfo, "[%p], RTC: check connection successed, fd[%d].\n", this, sock->GetHandle());
    auto* peer = new RtcIceSelectedPeer();
    peer->port = remote->port;
    peer->address = text(remote->address, sizeof(remote->address));
    peer->socket = sock;
    // Must come before post, which deletes the socket itself when the owner has gone; the
    // destructor then has to leave it alone.
    m_socketHandedOver = true;
    post(RtcIceMessage::selected, peer);
}

} // namespace Ostrel::Flumen
