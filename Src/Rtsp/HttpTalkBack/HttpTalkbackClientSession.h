#pragma once

#include "AuthCenter/RtspClientAuthen.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/ITalkback.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

class CSessionAliveTimer;
class CTalkTransport;

// The station's end of HTTP talkback ("Talkback"): connects, asks to talk,
// answers one Digest challenge, then sends the host's audio and hands the
// device's audio to the host, with "OPTIONS" keep-alives.
//
// Threads: host calls on host threads; the connect, the keep-alive and the
// transport's callbacks on reactor threads (the transport's may differ from
// the client's). The talk lock orders put against the answer and close;
// the host's procedure is called and cleared under the procedure lock, so
// after close no call of it is running or starts. The object is deleted
// on its own reactor thread once it, its keep-alive timer and its
// transport have all let go (message 1 from each).
class FLUMEN_INTERNAL CHttpTalkbackClientSession : public ITalkback, public Tessel::CNetHandler {
public:
    class FLUMEN_INTERNAL CFactory : public ITalkback::IFactory {
    public:
        ~CFactory() override;
        const char* getClassID() override { return "Local"; }
        Component::IUnknown* create() override;
    };

    // Resources that must report before the object goes.
    enum Resource : uint32_t {
        resourceHandler = 0x1,   // the client itself (destroy)
        resourceTimer = 0x2,     // the keep-alive timer's closing report
        resourceTransport = 0x4, // the transport's deletion
    };

    static constexpr long connectTimeoutUs = 5000000;
    static constexpr unsigned int msgRelease = 1;
    static constexpr unsigned int msgAliveFailed = 2;

    CHttpTalkbackClientSession();

    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool close() override;
    bool start(const char* ip, int port, int option) override;
    bool attach(const FrameProc& proc) override;
    bool put(const signed char* data, uint64_t length) override;
    bool setAuthorization(const char* user, const char* password) override;
    bool setconfig(HttpTalkClientConfig kind, const void* value, int length) override;

    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // Largest audio frame put accepts: what a talkback peer's receive
    // buffer can take in one packet.
    static uint64_t maxPutLength();

private:
    ~CHttpTalkbackClientSession() override;

    // Connect completion under the socket lock; failed: tell the host.
    int connected(int fd, bool& failed);
    bool setupTransport(const Memory::TSharedPtr<Tessel::CSock>& sock);
    int send_request();
    int sendText(const std::string& text);
    // The request with its Authorization header (unchanged when none can be made).
    std::string add_digest_auth(const std::string& request);
    void startAliveTimer(const std::string& answer);
    void onAliveTimer();
    // Hands frame (empty: the talk failed or ended) to the host's procedure.
    void deliver(const Stream::CMediaFrame& frame);
    void fail() { deliver(Stream::CMediaFrame()); }
    bool isOwnSocket(int fd);
    // A fault on our socket: logs faultLog, leaves the reactor and fails the
    // session. -1 for another descriptor.
    int dropOnFault(int fd, const char* faultLog);

    // Transport callbacks.
    void on_recv_cmd(const Corsa::CMediaFrame& frame);
    void on_recv_audio(int channel, const Corsa::CMediaFrame& frame);
    void on_exception(int code);

    CTalkTransport* m_transport = nullptr;
    std::atomic<long> m_transportId{0};
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    // m_sock and m_transport; held while the transport is used from a
    // host or timer thread, so close can take it away safely.
    Fundus::CRecursiveMutex m_sockMutex;
    bool m_transportClosed = false;

    // Called and cleared under this lock (recursive: the procedure may call close).
    Fundus::CRecursiveMutex m_procMutex;
    FrameProc m_proc;

    Fundus::CMutex m_talkMutex;
    uint32_t m_talking = 0;
    bool m_closed = false;

    Fundus::CMutex m_authMutex; // the authorizer and the challenges
    CRtspClientAuthen m_authorizer;
    int32_t m_authTries = 0;
    std::list<std::string> m_challenges;
    uint32_t m_sendBufferSize = 0;
    uint32_t m_recvBufferSize = 0;
    std::string m_trustFile;
    uint32_t m_aliveTimeoutMs = 0;
    std::atomic<uint64_t> m_lastRecvMs{0};
    CSessionAliveTimer* m_aliveTimer = nullptr;
    std::atomic<long> m_aliveTimerId{0};
    bool m_aliveFailed = false;

    Fundus::CMutex m_resourceMutex;
    uint32_t m_resources = 0;
    std::atomic<bool> m_destroyed{false};
};

} // namespace Ostrel::Flumen
