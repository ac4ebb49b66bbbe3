#pragma once

// Stand-in for the RTC session: registers with the manager, and once bound
// answers STUN on a socket of its own connected to the peer, as the real
// session does.
#include "Tessel/NetHandler.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "WebRtc/Protocol/Stun/RtcStun.h"
#include "WebRtc/Server/RtcManagedSession.h"
#include "WebRtc/Server/RtcSessionManager.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class TestRtcSession : public Ostrel::Flumen::IRtcManagedSession,
                       public Tessel::CNetHandler,
                       Ostrel::Flumen::IRtcStunCallback {
public:
    TestRtcSession(std::string user, std::string password);
    // Ends the handler and waits for its close (bounded).
    bool finish();

    std::string getUserName() override { return m_user; }
    std::string getLocalPassword() override { return m_password; }
    int addConnect(const char* data, int len, const Tessel::CSockAddr& local, const Tessel::CSockAddr& from) override;
    void onManagerEvent(int event, void* data) override;
    bool getMediaStatistic(int& type, uint64_t& bytesSent) override;

    int handle_input(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    bool waitBound(int ms);
    std::atomic<int> closeEvents{0};
    std::atomic<int> answers{0}; // STUN answers sent
    std::atomic<int> bindings{0};
    // Media statistics the manager reads: type < 0 means no media session.
    std::atomic<int> mediaType{-1};
    std::atomic<uint64_t> bytesSent{0};
    int failConnect = 0;

private:
    int on_stun_send(const char* data, unsigned len) override;

    std::string m_user;
    std::string m_password;
    Ostrel::Flumen::CRtcStun m_stun;
    std::shared_ptr<Tessel::CSockDgram> m_sock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
};
