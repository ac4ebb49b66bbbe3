#pragma once

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Flumen/IRtcSession.h"
#include "Fundus/Semaphore.h"
#include "Tessel/NetHandler.h"
#include "Vimen/Vimen.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

struct RtcIceConfig {
    int stunServerPort = -1;
    std::string stunServerAddr;
    int listenPort = -1;
    std::string listenAddr;
};

// RtcCandidate::addressKind.
namespace RtcAddressKind {
inline constexpr int ipv4 = 4;
inline constexpr int ipv6 = 6;
} // namespace RtcAddressKind

struct RtcCandidate {
    std::string type;      // "host", "srflx", "prflx", "relay"
    std::string transport; // "udp", "tcp"
    std::string address;
    int port = 0;
    int addressKind = RtcAddressKind::ipv4;
    std::string relatedAddress;
    int relatedPort = 0;
    std::string ufrag;
    uint32_t priority = 0;
};

// Message 10's record: the pair that won. The receiver owns the record and
// the socket (a Tessel::CSockDgram made with new, no longer read by Vimen).
struct RtcIceSelectedPeer {
    int port = -1;
    std::string address;
    Tessel::CSock* socket = nullptr;
};

// Messages to the owner handler; the parameter is the address of a record
// the receiver then owns and deletes (or 0).
namespace RtcIceMessage {
inline constexpr unsigned selected = 10;   // RtcIceSelectedPeer*
inline constexpr unsigned candidates = 11; // RtcIceCandidates*, or 0: a remote candidate taken or refused
} // namespace RtcIceMessage

namespace RtcIceState {
inline constexpr int idle = 0;
inline constexpr int checking = 1;
inline constexpr int connected = 2;
} // namespace RtcIceState

// Full ICE for one session through the peer-to-peer components: learns the
// server-reflexive address, turns results into candidate lines and the
// browser's lines into candidate sets, runs the check and reports the
// winning socket. Ended through the reactor's close (deletes itself).
class FLUMEN_INTERNAL CRtcIce : public Tessel::CNetHandler {
public:
    static CRtcIce* create(long ownerHandlerId);

    bool init(const RtcIceConfig& config);
    int set_ice_auth(const Json::Value& auth);
    int set_candidate(const Json::Value& candidate);

    int parse_candidate(const std::string& line, RtcCandidate& out);
    int convert_candidate(const std::string& ufrag, const std::string& password,
                          const std::vector<RtcCandidate>& candidates, Vimen::IceCandidateSet& set);
    int gen_str_candidate(const std::vector<RtcCandidate>& candidates, std::vector<std::string>& lines);
    int start_ice_check(Vimen::IceCandidateSet& local, Vimen::IceCandidateSet& remote);
    int add_ice_candidates(Vimen::IceCandidateSet& remote);
    void stun_binding_handler(bool ok, uint64_t id, Vimen::IceCandidateEntry* host, Vimen::IceCandidateEntry* srflx,
                              Tessel::CSock* sock);
    void ice_agent_handler(bool ok, uint64_t taskId, Vimen::IceCandidateEntry* local, Vimen::IceCandidateEntry* remote,
                           Tessel::CSock* sock);

    // Name tables, usable both ways: an unknown number gives "", an unknown
    // name -1. Their numbers are Vimen's candidate types and transports.
    enum CandidateType : int { candidateHost = 0, candidateSrflx = 1, candidatePrflx = 2, candidateRelay = 3 };
    enum Transport : int { transportUdp = 0, transportTcp = 1 };
    static const char* candidate_type_name(int type);
    static int candidate_type_id(const std::string& name);
    static const char* transport_name(int transport);
    static int transport_id(const std::string& name);

    int state() const { return m_state.load(); }
    // Wrappers not yet deleted (they delete themselves on a reactor thread,
    // after their components' threads ended).
    static const std::atomic<int>& live() { return s_live; }
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    explicit CRtcIce(long ownerHandlerId);
    ~CRtcIce() override;
    void post(unsigned msg, void* record);

    long m_owner;
    std::atomic<uint64_t> m_taskId{0};
    std::atomic<uint64_t> m_bindingId{0};
    std::string m_localPassword, m_localUfrag, m_remotePassword, m_remoteUfrag;
    Fundus::CSemaphore m_remoteReady{0};
    Tessel::CSock* m_iceSocket = nullptr;
    bool m_socketHandedOver = false;
    Component::TComPtr<Vimen::IICEAgent> m_agent;
    Component::TComPtr<Vimen::IStunClient> m_stunClient;
    std::atomic<bool> m_candidatesReady{false};
    std::atomic<int> m_state{RtcIceState::idle};
    std::atomic<bool> m_closing{false};
    // Guards the texts and sets shared between the session's thread and the
    // components' threads.
    std::mutex m_mutex;
    std::string m_localSdpMid;
    int m_localSdpMLineIndex = -1;
    Vimen::IceCandidateSet m_localSet{};
    std::string m_remoteSdpMid;
    int m_remoteSdpMLineIndex = -1;
    Vimen::IceCandidateSet m_remoteSet{};
    std::vector<RtcCandidate> m_localCandidates;
    RtcIceCandidates m_localLines;

    static std::atomic<int> s_live;
};

} // namespace Ostrel::Flumen
