// An RTMP server session after a good start: the harness does the client's
// handshake and "connect" (the server's answers read as a client would),
// then the input is the chunk stream that follows (commands, control
// messages, media) and reaches the session through its own transport
// channel, read on the reactor thread as a socket's bytes would be.
//
// The first byte picks the application (bit 7: "vod", recordings from a
// host stub that describes one and sends no frames, else "live") and how
// many bytes each arrival brings (bits 0-6); the rest is the chunk stream,
// at the default chunk size of 128 unless it changes it.
#include "FuzzDrive.h"
#include "FuzzSession.h"
#include "Flumen/IRtmpStreams.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Server/RtmpSvrSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

FuzzSession::CReactorTurn* g_turn = nullptr;

// A recording the host describes at once (H.264 and AAC, four seconds) and
// never sends a frame of; it takes every pause, seek and speed.
class CRecording : public IRtmpVodStream {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FuzzRecording", 1, 0, 0, "", ""); }
    bool setSdpProc(const SdpProc& proc) override
    {
        m_sdp = proc;
        return true;
    }
    bool start(const FrameProc&) override
    {
        if (!m_sdp.empty())
            m_sdp(true, "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=r\r\nt=0 0\r\na=control:*\r\na=range:npt=0-4.0\r\n"
                        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,"
                        "aO8PyA==\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
                        "a=control:trackID=1\r\na=fmtp:97 streamtype=5;mode=AAC-hbr;config=1190;sizeLength=13\r\n");
        return true;
    }
    bool stop(const FrameProc&) override { return true; }
    bool restart() override { return true; }
    bool pause() override { return true; }
    bool resume() override { return true; }
    bool setSpeed(float) override { return true; }
    bool getTime(Fundus::CTime&) override { return true; }
    bool seekByTime(const Fundus::CTime&) override { return true; }
    bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = Fundus::CTime(2026, 1, 1, 0, 0, 0);
        end = Fundus::CTime(2026, 1, 1, 0, 0, 4);
        return true;
    }
    bool isPlayCompleted() override { return false; }

private:
    SdpProc m_sdp;
};

class CRecordingFactory : public IRtmpVodStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string&) override { return new CRecording(); }
};

// The manager deletes ended sessions later; here the harness does.
class CManager : public IRtmpSessionManager {
public:
    int collect(CRtmpSvrSession*) override
    {
        ended = true;
        return 0;
    }
    void signalCloseSession() override {}
    void closeBy(CRtmpSvrSession*, uint64_t) override {}
    // Each input's session counts against a server's bound of its own, as
    // a fresh server's would.
    std::shared_ptr<CRtmpHeldBytes> heldBytes() override { return m_held; }
    std::atomic<bool> ended{false};

private:
    std::shared_ptr<CRtmpHeldBytes> m_held = std::make_shared<CRtmpHeldBytes>();
};

// What the server sent, kept for the client's half of the handshake.
struct Sent {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    size_t size()
    {
        std::lock_guard<std::mutex> g(mutex);
        return bytes.size();
    }
};

constexpr uint32_t channelCount = CRtmpSvrSession::channelCount;
constexpr uint32_t commandChannel = 3;
constexpr size_t s0s1s2Size = 1 + 2 * 1536;

// Hands the stream's armed bytes over and waits (bounded) until the
// session has read them or has ended.
bool deliver(FuzzSession::CMemoryStream& stream, CManager& manager, bool all)
{
    stream.arm(all);
    return g_turn->settleUntil([&] { return manager.ended || stream.caughtUp(); }, 2000);
}

// C0+C1, then C2 for the server's S0+S1, then connect to the application.
bool startSession(FuzzSession::CMemoryStream& stream, CManager& manager, Sent& sent, const std::string& app)
{
    CRtmpReqParser client;
    Corsa::CMediaFrame c0c1;
    if (client.performhandshake(nullptr, 0, c0c1) != 0)
        return false;
    stream.append(c0c1.getBuffer(), c0c1.size());
    deliver(stream, manager, true);
    if (!g_turn->settleUntil([&] { return manager.ended || sent.size() >= s0s1s2Size; }, 2000) || manager.ended)
        return false;
    std::vector<uint8_t> s0s1;
    {
        std::lock_guard<std::mutex> g(sent.mutex);
        s0s1.assign(sent.bytes.begin(), sent.bytes.begin() + 1 + 1536);
    }
    Corsa::CMediaFrame c2;
    if (client.performhandshake(s0s1.data(), static_cast<uint32_t>(s0s1.size()), c2) != 0)
        return false;
    stream.append(c2.getBuffer(), c2.size());
    static RtmpOutChannel channels[channelCount];
    for (auto& c : channels)
        c = RtmpOutChannel();
    Variant cmd;
    cmd["app"] = app;
    cmd["tcUrl"] = "rtmp://127.0.0.1/" + app;
    Variant args;
    args.SetIsArray(true);
    args.PushToArray(cmd);
    Corsa::CMediaFrame connect(4096);
    if (client.get_invokeconnect(channels, channelCount, connect, commandChannel, 0, 0, false, 1, args) != 0)
        return false;
    stream.append(connect.getBuffer(), connect.size());
    return deliver(stream, manager, true) && !manager.ended;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    FuzzSession::oneReactorThread();
    static CRecordingFactory recordings;
    recordings.registerFactory(IRtmpVodStream::IFactory::iid());
    g_turn = new FuzzSession::CReactorTurn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = size_t(data[0] & 0x7F) * 32 + 1;
    const std::string app = data[0] & 0x80 ? "vod" : "live";
    auto stream = std::make_shared<FuzzSession::CMemoryStream>(Tessel::CSock::SOCK_TYPE_SSL_ASYNC);
    if (!stream->withReadinessDescriptor())
        return 0;
    stream->load(nullptr, 0, step);
    Sent sent;
    stream->onSend = [&sent](const char* bytes, size_t len) {
        std::lock_guard<std::mutex> g(sent.mutex);
        if (sent.bytes.size() < s0s1s2Size)
            sent.bytes.insert(sent.bytes.end(), bytes, bytes + len);
    };
    CManager manager;
    auto* session = new CRtmpSvrSession(&manager);
    Memory::TSharedPtr<Tessel::CSock> sock(stream);
    RtmpSessionConfig config;
    if (session->init(sock, &config) == 0 && startSession(*stream, manager, sent, app)) {
        stream->append(data + 1, size - 1);
        while (!manager.ended && !stream->drained())
            if (!deliver(*stream, manager, false))
                break;
        stream->end();
        g_turn->settleUntil([&] { return manager.ended.load(); }, 2000);
    }
    // As the manager does: end it if it has not ended itself, then delete it.
    session->destroy_session();
    g_turn->settle();
    stream->onSend = nullptr;
    delete session;
    g_turn->settle();
    return 0;
}
