#pragma once

// A stand-in for the RTC session on one loopback UDP socket: STUN goes to
// the ICE-lite responder, DTLS to the passive DTLS transport, answers go
// back to the last sender. Runs its own thread; the test waits on it.
#include "WebRtc/Protocol/Dtls/RtcDtls.h"
#include "WebRtc/Protocol/Stun/RtcStun.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>

namespace Ostrel::Flumen {
class CRtcDtlsCertificate;
}

class PeerLink : Ostrel::Flumen::IRtcStunCallback, Ostrel::Flumen::IRtcDtlsCallback {
public:
    explicit PeerLink(Ostrel::Flumen::CRtcDtlsCertificate* certificate);
    ~PeerLink() override;

    int port() const { return m_port; }
    void setIce(const std::string& expectedUser, const std::string& password);
    // Read once, at the first DTLS datagram (the peer may write it late).
    void setRemoteFingerprint(std::function<std::string()> provider);

    // Bounded waits on what the link saw.
    bool waitHandshake(int ms);
    bool waitAlert(int ms);
    int stunAnswers();
    std::string peerKey();
    std::string localKey();
    std::string alert();
    // The application data the DTLS transport decrypted, run together.
    std::string applicationData();
    bool waitApplicationData(size_t bytes, int ms);

private:
    int on_stun_send(const char* data, unsigned len) override;
    int on_dtls_handshake_done() override;
    int on_dtls_send(const char* data, unsigned len) override;
    int on_dtls_alert(std::string type, std::string description) override;
    int on_dtls_application_data(const char* data, unsigned len) override;
    void run();
    int sendToPeer(const char* data, unsigned len);
    bool waitFor(int ms, const std::function<bool()>& ready);

    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_peer{};
    bool m_havePeer = false;
    Ostrel::Flumen::CRtcStun m_stun;
    Ostrel::Flumen::CRtcDtls m_dtls;
    std::function<std::string()> m_fingerprint;
    bool m_fingerprintSet = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_answers = 0;
    std::string m_peerKey;
    std::string m_localKey;
    std::string m_alert;
    std::string m_applicationData;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
