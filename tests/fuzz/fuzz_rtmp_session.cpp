// An RTMP server session after a good start: the harness does the client's
// handshake and "connect" (the server's answers read as a client would),
// then the input is the chunk stream that follows (commands, control
// messages, media) and reaches the session through its own transport
// channel, read on the reactor thread as a socket's bytes would be.
//
// The first byte picks how many bytes each arrival brings; the rest is the
// chunk stream, at the default chunk size of 128 unless it changes it.
#include "FuzzDrive.h"
#include "FuzzSession.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Server/RtmpSvrSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

FuzzSession::CReactorTurn* g_turn = nullptr;

// The manager deletes ended sessions later; here the harness does.
class CManager : public IRtmpSessionManager {
public:
    int collect(CRtmpSvrSession*) override
    {
        ended = true;
        return 0;
    }
    void signalCloseSession() override {}
    std::atomic<bool> ended{false};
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

// C0+C1, then C2 for the server's S0+S1, then connect to "live".
bool startSession(FuzzSession::CMemoryStream& stream, CManager& manager, Sent& sent)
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
    cmd["app"] = std::string("live");
    cmd["tcUrl"] = std::string("rtmp://127.0.0.1/live");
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
    g_turn = new FuzzSession::CReactorTurn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = size_t(data[0]) * 32 + 1;
    auto stream = std::make_shared<FuzzSession::CMemoryStream>();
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
    if (session->init(sock, &config) == 0 && startSession(*stream, manager, sent)) {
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
