#include "TalkTestSupport.h"

#include "AuthCenter/RtspClientAuthen.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/IHttpTalkbackSvrSession.h"
#include "Flumen/ITalkback.h"
#include "Media/IAudioDec.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspSvr.h"
#include "system/ChildProcess.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Tessel/SockAddr.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace TalkTest {

using namespace Ostrel::Flumen;

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

// Builds a talk packet: '$', the channel, the payload length as four bytes with the highest first,
// then the payload. For 300 bytes on channel 0 the head is 24 00 00 00 01 2C, and the packet is
// 306 bytes long.
Bytes packet(uint8_t channel, const Bytes& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes out(6 + payload.size());
    out[0] = '$';
    out[1] = channel;
    out[2] = uint8_t(n >> 24);
    out[3] = uint8_t(n >> 16);
    out[4] = uint8_t(n >> 8);
    out[5] = uint8_t(n);
    std::copy(payload.begin(), payload.end(), out.begin() + 6);
    return out;
}

// Wraps the bytes as a media frame marked as audio, the form in which CTestAudioEnc::push() passes
// them to the sessions.
Memory::CPacket audioPacket(const Bytes& payload)
{
    Corsa::CMediaFrame frame(payload.size());
    frame.append(payload.data(), payload.size());
    frame.setType(Corsa::FrameType::audio);
    return frame.getPacket();
}

Fundus::CVersion CTestAudioEnc::getVersion() { return Fundus::CVersion("CTestAudioEnc", 1, 0, 0, "", ""); }

// Registers a callback without looking for duplicates: the same one started twice is called twice
// per packet and needs two stops.
bool CTestAudioEnc::start(PacketProc proc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_procs.push_back(proc);
    return true;
}

// Removes one matching registration and returns at once, since erase() invalidates the iterator.
// False means that the callback was not registered.
bool CTestAudioEnc::stop(PacketProc proc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_procs.begin(); it != m_procs.end(); ++it) {
        if (*it == proc) {
            m_procs.erase(it);
            return true;
        }
    }
    return false;
}

// Calls the callbacks with the lock held, so stop() cannot return while a packet is being
// delivered. A callback must not call start(), stop() or started() from the same thread: the mutex
// is not recursive and would deadlock.
void CTestAudioEnc::push(Memory::CPacket packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (PacketProc& proc : m_procs)
        proc(0, packet);
}

size_t CTestAudioEnc::started()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_procs.size();
}

// Hands out the factory's own encoder, the same object for each matching call, so it lives as long
// as the factory. Another channel or stream type gets null.
Component::IUnknown* CTestAudioEncFactory::create(int channel, int streamType)
{
    return channel == 0 && streamType == 5 ? &m_encoder : nullptr;
}

Json::Value CTalkServer::digestCaps()
{
    Json::Value caps(Json::arrayValue);
    caps.append("HttpDigest");
    caps.append("DigestSHA2_256");
    return caps;
}

// The two accounts share a password and differ in the Voice_01 right. With the voice filter on
// that right decides between 200 and 403; a test that turns the filter off lets both in. The
// accounts are complete before they are registered.
CTalkServer::CTalkServer()
{
    m_accounts.credentials().add(talker, password, {"Monitor_01", "Voice_01"});
    m_accounts.credentials().add(mute, password, {"Monitor_01"});
    m_accounts.userManager().setVoiceFilter(true);
    m_accounts.registerAll();
}

// stop() may have run already and does nothing twice. The accounts go last, after it has waited
// for the sessions that may still consult them.
CTalkServer::~CTalkServer()
{
    stop();
    m_accounts.unregisterAll();
}

bool CTalkServer::start()
{
    initFlumenHttpTalkbackSvrComponent();
    initFlumenHttpTalkClientComponent();
    EXPECT_TRUE(m_decoderFactory.registerFactory(Media::IAudioDec::IFactory::iid()));
    EXPECT_TRUE(m_encoderFactory.registerFactory(Media::IDevAudioEnc::IFactory::iid()));
    // Set before the first step that can fail, so stop() removes the factories even after a
    // start() that returned false.
    m_registered = true;
    // Kept because the session configuration is shared beyond this server; stop() puts it back
    // when it takes the listener down.
    m_previous = sharedSessionConfig();
    m_server = CRtspSvr::create();
    if (!m_server) {
        ADD_FAILURE() << "no RTSP listener";
        return false;
    }
    m_server->setConfig(RtspSvrSessionConfig());
    if (m_server->start(Tessel::CSockAddrStorage("127.0.0.1", 0)) != 0) {
        ADD_FAILURE() << "the listener does not start";
        return false;
    }
    Tessel::CSockAddrStorage bound;
    if (m_server->getLocalAddr(bound) != 0) {
        ADD_FAILURE() << "no listening address";
        return false;
    }
    m_port = bound.GetPort();
    return true;
}

// Creates a self-signed certificate and opens a second listener that uses it. The subjectAltName
// holds the IP address because the client connects by address and not by name. Returns the port,
// or -1 if a step fails; certificate holds the path either way, and a half-started listener is
// left to stop().
int CTalkServer::startTls(std::string& certificate)
{
    certificate = m_folder.file("cert.pem");
    const std::string key = m_folder.file("key.pem");
    std::string output;
    if (Host::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                          certificate},
                         output, 60000) != 0)
        return -1;
    m_tls = CSslSvr::create();
    if (!m_tls)
        return -1;
    SslSvrConfig config;
    config.cacertPath = certificate;
    config.privkeyPath = key;
    if (m_tls->start(config, Tessel::CSockAddrStorage("127.0.0.1", 0)) != 0)
        return -1;
    Tessel::CSockAddrStorage bound;
    return m_tls->getLocalAddr(bound) == 0 ? bound.GetPort() : -1;
}

// Listeners go first so that no new session can begin, then the sessions are awaited, then the
// factories go. Each part is guarded and cleared, so a test's TearDown and the destructor can both
// call this.
void CTalkServer::stop()
{
    if (m_tls) {
        m_tls->stop(true, true);
        m_tls->Close();
        m_tls = nullptr;
    }
    if (m_server) {
        m_server->stop(true, true);
        m_server->Close();
        m_server = nullptr;
        replaceSharedSessionConfig(m_previous);
    }
    // The sessions still use the host's components until they are gone.
    EXPECT_TRUE(waitSessionsGone());
    if (m_registered) {
        m_encoderFactory.unregisterFactory(Media::IDevAudioEnc::IFactory::iid());
        m_decoderFactory.unregisterFactory(Media::IAudioDec::IFactory::iid());
        m_registered = false;
    }
}

// Meant for use between start() and stop(). It leaves m_registered alone, so a test that removes
// the decoder should put it back.
void CTalkServer::setDecoderPresent(bool present)
{
    if (present)
        EXPECT_TRUE(m_decoderFactory.registerFactory(Media::IAudioDec::IFactory::iid()));
    else
        EXPECT_TRUE(m_decoderFactory.unregisterFactory(Media::IAudioDec::IFactory::iid()));
}

// Everything recorded since the start, without borders between frames. Wait for decodedFrames()
// first, or the last bytes may be missing.
std::string CTalkServer::decoded()
{
    std::string bytes;
    TestSupport::readFile(m_folder.file("talk.raw"), bytes);
    return bytes;
}

// 0 stands both for a decoder that was never opened and for one that has received nothing.
int CTalkServer::decodedFrames()
{
    Host::CFileAudioDecDevice* device = m_decoder.device();
    return device ? device->framesWritten() : 0;
}

// Counts the sessions of the whole process, over TCP and TLS alike.
bool CTalkServer::waitSessionsGone(int timeoutMs)
{
    return waitFor([] { return CHttpTalkbackSvrSession::liveSessions() == 0; }, timeoutMs);
}

// Client tests compare this text byte for byte with what the client sends, so the spelling and
// spacing of each header count. An empty authorization leaves that header out altogether.
std::string talkRequest(const std::string& method, const std::string& authorization)
{
    std::string text = method +
                       " /videotalk HTTP/1.1\r\nHOST: Talk Server/1.0\r\nUser-Agent:Talk Client\r\nConnection: "
                       "keep-alive\r\nCache-Control: no-cache\r\nContent-Type: Auido/PrivateFrame\r\n";
    if (!authorization.empty())
        text += "Authorization: " + authorization + "\r\n";
    return text + "\r\n";
}

// Method and URI go into the digest, and both are fixed here: the value fits a POST to /videotalk
// and no other request.
std::string digestAnswer(const std::string& challenge, const std::string& user, const std::string& password)
{
    CRtspClientAuthen client;
    client.SetUserInfo(user, password);
    client.SetWWWAuthenticateValue(challenge);
    client.SetMethodName("POST");
    client.SetUri("/videotalk");
    std::string value;
    client.GetAuthorization(value);
    return value;
}

// Returns the value of the first such header up to its line end, or an empty string if there is
// none. The name with its colon and space has 18 characters, so for a value of 8 the line ends 26
// behind at, and 26 - 18 gives the length.
std::string challengeOf(const std::string& answer)
{
    const std::string name = "WWW-Authenticate: ";
    const size_t at = answer.find(name);
    if (at == std::string::npos)
        return {};
    const size_t end = answer.find("\r\n", at);
    return answer.substr(at + name.size(), end - at - name.size());
}

// Buffer and end mark are cleared, so one object can be used for several connections in turn.
bool CRawTalk::connect(int port)
{
    m_sock = std::make_unique<Tessel::CSockStream>();
    m_pending.clear();
    m_closed = false;
    return m_sock->ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 5000) >= 0;
}

bool CRawTalk::send(const std::string& text)
{
    return m_sock && m_sock->Send_n(text.data(), text.size(), 5000000) == static_cast<int>(text.size());
}

bool CRawTalk::send(const Bytes& bytes)
{
    return m_sock && m_sock->Send_n(bytes.data(), bytes.size(), 5000000) == static_cast<int>(bytes.size());
}

// Takes in one portion of up to 4096 bytes and returns true as soon as something came. The clock
// is looked at after reading, so even a time-out of 0 tries once. Needs a socket, from connect()
// or adopt().
bool CRawTalk::fill(int timeoutMs)
{
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed) {
        const int n = m_sock->Recv(buffer, sizeof buffer);
        if (n > 0) {
            m_pending.append(buffer, static_cast<size_t>(n));
            return true;
        }
        // A negative result counts as the end of the connection, 0 as nothing there yet. The mark
        // stays set until the next connect() or adopt(), and bytes received earlier can still be
        // read.
        if (n < 0) {
            m_closed = true;
            return false;
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Returns the next head including its blank line and keeps what follows for the next call. An
// empty string means that the time ran out or the connection ended before a head was complete.
std::string CRawTalk::readMessage(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Audio packets in front of the message are passed over.
        while (m_pending.size() >= 6 && m_pending[0] == '$') {
            const auto* head = reinterpret_cast<const uint8_t*>(m_pending.data());
            // The head bytes 24 00 00 00 00 A0 give a length of 160, so 166 bytes are removed. The
            // casts come before the shifts, so a high first byte does not overflow an int.
            const size_t length = (size_t(head[2]) << 24) | (size_t(head[3]) << 16) | (size_t(head[4]) << 8) | head[5];
            if (m_pending.size() < 6 + length)
                break;
            m_pending.erase(0, 6 + length);
        }
        // With an unfinished audio packet in front nothing is searched, because its payload could
        // contain the same four bytes by chance.
        const size_t end = !m_pending.empty() && m_pending[0] == '$' ? std::string::npos : m_pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string message = m_pending.substr(0, end + 4);
            m_pending.erase(0, end + 4);
            return message;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // fill() returns after any portion, so the remaining time is worked out anew each round
        // and the limit holds for the whole message.
        if (left.count() <= 0 || !fill(static_cast<int>(left.count())))
            return {};
    }
}

// Reads until the end mark is set. Data that arrives meanwhile goes to the buffer and does not
// count as an answer.
bool CRawTalk::closedByPeer(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fill(static_cast<int>(left.count()));
    }
    return true;
}

// Asks without credentials to obtain the challenge, then answers it. Returns the second answer's
// status line without the line end, such as "HTTP/1.1 403 Forbidden", or an empty string if a step
// failed.
std::string CRawTalk::login(const std::string& user, const std::string& password)
{
    if (!send(talkRequest("POST")))
        return {};
    const std::string challenge = challengeOf(readMessage());
    if (challenge.empty() || !send(talkRequest("POST", digestAnswer(challenge, user, password))))
        return {};
    const std::string answer = readMessage();
    return answer.substr(0, answer.find("\r\n"));
}

// Takes over an accepted socket and starts with the same clean state as connect().
void CRawTalk::adopt(std::unique_ptr<Tessel::CSockStream> sock)
{
    m_sock = std::move(sock);
    m_pending.clear();
    m_closed = false;
}

bool CFakeTalkServer::open()
{
    if (m_acceptor.Open(Tessel::CSockAddrStorage("127.0.0.1", 0)) != 0)
        return false;
    Tessel::CSockAddrStorage bound;
    if (m_acceptor.GetLocalAddr(bound) != 0)
        return false;
    m_port = bound.GetPort();
    return true;
}

// Tries to accept until it works or the time is up. The connection passed in is changed only on
// success.
bool CFakeTalkServer::accept(CRawTalk& connection, int timeoutMs)
{
    auto sock = std::make_unique<Tessel::CSockStream>();
    if (!waitFor([&] { return m_acceptor.Accept(*sock) == 0; }, timeoutMs))
        return false;
    connection.adopt(std::move(sock));
    return true;
}

// Can be called repeatedly. Without a socket send() returns false; connect() makes a new one.
void CRawTalk::close()
{
    if (m_sock)
        m_sock->Close();
    m_sock.reset();
}

} // namespace TalkTest
