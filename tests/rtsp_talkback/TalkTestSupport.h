#pragma once
// An RTSP listener in the test process that serves HTTP talkback, with the
// sample host's accounts, its file-writing talk decoder and a device audio
// encoder the test feeds by hand; and a raw talkback connection for the
// cases no real client produces.

#include "components/auth/HostAccounts.h"
#include "components/sources/TalkbackDecoder.h"
#include "support/TestMedia.h"

#include "Media/IDevAudioEnc.h"
#include "Memory/Packet.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ostrel::Flumen {
class CRtspSvr;
class CSslSvr;
}

namespace TalkTest {

using Bytes = std::vector<uint8_t>;

// Polls condition every millisecond for at most timeoutMs.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// One '$' packet: channel byte, 32-bit length, payload.
Bytes packet(uint8_t channel, const Bytes& payload);
// A private audio frame (type 'A') holding payload.
Memory::CPacket audioPacket(const Bytes& payload);

// The device's talk-stream encoder of audio input 0: the packets the test
// pushes go to every procedure a session started. Input 1 has none.
class CTestAudioEnc : public Media::IDevAudioEnc {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool start(PacketProc proc) override;
    bool stop(PacketProc proc) override;
    void push(Memory::CPacket packet);
    size_t started();

private:
    std::mutex m_mutex; // held while delivering, so stop waits for a delivery
    std::vector<PacketProc> m_procs;
};

class CTestAudioEncFactory : public Media::IDevAudioEnc::IFactory {
public:
    explicit CTestAudioEncFactory(CTestAudioEnc& encoder) : m_encoder(encoder) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int channel, int streamType) override;

private:
    CTestAudioEnc& m_encoder;
};

class CTalkServer {
public:
    static constexpr const char* talker = "talker";     // may talk
    static constexpr const char* mute = "mute";         // may watch, not talk
    static constexpr const char* password = "t4lk-pw";

    CTalkServer();
    // The Digest kinds the device offers: MD5 and SHA-256.
    static Json::Value digestCaps();
    ~CTalkServer();
    // False (with a test failure) when the listener cannot start.
    bool start();
    void stop();

    int port() const { return m_port; }
    // A TLS listener beside the plain one, with a certificate for
    // 127.0.0.1 made now; its port, -1 when it cannot start. certificate:
    // where the certificate (the client's trust file) is.
    int startTls(std::string& certificate);
    CTestAudioEnc& encoder() { return m_encoder; }
    // Takes the host's talk decoder away, or gives it back.
    void setDecoderPresent(bool present);
    Host::CHostAccounts& accounts() { return m_accounts; }
    // What the decoder wrote, and how many frames.
    std::string decoded();
    int decodedFrames();
    // Waits until no talkback session is left (they end after their connection).
    bool waitSessionsGone(int timeoutMs = 10000);

private:
    TestSupport::CTempFolder m_folder{"flumen-talk"};
    Host::CHostAccounts m_accounts{"TestDevice", digestCaps()};
    Host::CTalkbackDecoder m_decoder{m_folder.file("talk.raw")};
    Host::CTalkbackDecoderFactory m_decoderFactory{m_decoder};
    CTestAudioEnc m_encoder;
    CTestAudioEncFactory m_encoderFactory{m_encoder};
    Ostrel::Flumen::RtspSvrSessionConfig m_previous;
    Ostrel::Flumen::CRtspSvr* m_server = nullptr;
    Ostrel::Flumen::CSslSvr* m_tls = nullptr;
    int m_port = -1;
    bool m_registered = false;
};

// The talk request of the protocol, with an Authorization header when given.
std::string talkRequest(const std::string& method, const std::string& authorization = std::string());
// The Authorization value a client answers challenge with.
std::string digestAnswer(const std::string& challenge, const std::string& user, const std::string& password);
// The first "WWW-Authenticate: " value of an answer.
std::string challengeOf(const std::string& answer);

// A plain TCP talkback connection driven byte by byte.
class CRawTalk {
public:
    bool connect(int port);
    // Takes a connection accepted elsewhere (the fake server's side).
    void adopt(std::unique_ptr<Tessel::CSockStream> sock);
    bool send(const std::string& text);
    bool send(const Bytes& bytes);
    // The next header block ("...\r\n\r\n") from the peer, passing over audio
    // packets before it; empty on time-out or close.
    std::string readMessage(int timeoutMs = 10000);
    // True when the server closed the connection within timeoutMs.
    bool closedByPeer(int timeoutMs = 10000);
    // POST, answer the challenge: the final answer's status line.
    std::string login(const std::string& user, const std::string& password);
    void close();
    // Bytes after the last message read.
    std::string& pending() { return m_pending; }
    bool fill(int timeoutMs);

private:

    std::unique_ptr<Tessel::CSockStream> m_sock;
    std::string m_pending;
    bool m_closed = false;
};

// A listening socket on a loopback port for a scripted talk server.
class CFakeTalkServer {
public:
    bool open();
    int port() const { return m_port; }
    // The next client connection, within timeoutMs.
    bool accept(CRawTalk& connection, int timeoutMs = 10000);

private:
    Tessel::CSockAcceptor m_acceptor;
    int m_port = -1;
};

} // namespace TalkTest
