#pragma once

#include "Vimen/Vimen.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tessel {
class CSockDgram;
}

namespace Vimen {

// Ids of binding requests and check tasks, unique in the process.
uint64_t nextId();
// A candidate entry for an address text and port.
IceCandidateEntry makeEntry(int32_t type, uint32_t priority, const std::string& address, int port);

class CStunClient : public IStunClient {
public:
    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool init(const IceServerAddress& server, const IceCallbackRecord& callback) override;
    bool sendBindingRequest(int flags, const IceBindRecord& bind, uint64_t& requestId) override;

private:
    void run(Tessel::CSockDgram* sock, uint64_t id, std::string bindAddress);

    IceServerAddress m_server{};
    IceCallbackRecord m_callback{};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

class CIceAgent : public IICEAgent {
public:
    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool init(const IceAgentInitRecord& config, const IceCallbackRecord& callback) override;
    bool startCheck(int flags, Tessel::CSock* socket, const IceCandidateSet& local, const IceCandidateSet& remote,
                    uint64_t& taskId) override;
    void stopCheck(uint64_t* taskId) override;
    bool addRemoteCandidates(uint64_t taskId, const IceCandidateSet& remote) override;

private:
    void run(Tessel::CSock* sock, uint64_t taskId);

    IceCallbackRecord m_callback{};
    std::mutex m_mutex;
    IceCandidateSet m_local{};
    std::vector<IceCandidateEntry> m_remote; // grows with addRemoteCandidates
    std::string m_remoteUfrag;
    std::string m_remotePassword;
    uint64_t m_taskId = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace Vimen
