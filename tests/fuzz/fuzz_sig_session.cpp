// A WebRTC signalling connection from its raw bytes: requests (preflight,
// the offer POST, candidates, the answer, close) go through the session's
// own receive path on the reactor thread, in reads whose size comes from
// the input, and the RTC sessions they make run against a host stream.
//
// The first byte picks how many bytes each readable event brings (bits 0-5)
// and the login the server asks for (bits 6-7). A follow-up POST has to name the session: eight '@'
// in bytes not read yet become the local ICE user fragment of the answer
// once the session has sent it, so seeds keep their Content-Length.
#include "FuzzDrive.h"
#include "FuzzSession.h"
#include "support/RtcHostStub.h"
#include "WebRtc/Server/Signalling/RtcSigSvrSession.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

using namespace Ostrel::Flumen;

namespace {

FuzzSession::CReactorTurn* g_turn = nullptr;

constexpr char placeholder[] = "@@@@@@@@";
constexpr size_t ufragSize = sizeof placeholder - 1;

// The session id of a reply is "<local ufrag>:<remote ufrag>".
void takeUfrag(FuzzSession::CMemoryStream& stream, const char* text, size_t len)
{
    static const char key[] = "\"sessionid\":\"";
    const std::string reply(text, len);
    const size_t at = reply.find(key);
    if (at == std::string::npos || reply.size() < at + sizeof key - 1 + ufragSize)
        return;
    const char* ufrag = reply.c_str() + at + sizeof key - 1;
    if (std::memchr(ufrag, ':', ufragSize) || std::memchr(ufrag, '"', ufragSize))
        return;
    stream.editUnread([&](uint8_t* p, size_t n) {
        for (size_t i = 0; i + ufragSize <= n; ++i)
            if (std::memcmp(p + i, placeholder, ufragSize) == 0)
                std::memcpy(p + i, ufrag, ufragSize);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    FuzzSession::oneReactorThread();
    if (!TestSupport::RtcHostStub::start())
        return 1;
    g_turn = new FuzzSession::CReactorTurn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int logins[] = {0, 0, 1, 2}; // none twice as often: past the login to the RTC session
    const size_t step = size_t(data[0] & 0x3F) * 64 + 7;
    SigSvrSettings settings;
    settings.authType = logins[data[0] >> 6];
    auto stream = std::make_shared<FuzzSession::CMemoryStream>();
    stream->load(data + 1, size - 1, step);
    FuzzSession::CMemoryStream* raw = stream.get();
    std::atomic<int> replies{0};
    stream->onSend = [raw, &replies](const char* text, size_t len) {
        ++replies;
        takeUfrag(*raw, text, len);
    };
    auto list = std::make_shared<CSigSessionList>();
    Memory::TSharedPtr<Tessel::CSock> sock(stream);
    auto* session = new CRtcSigSvrSession(sock, list, settings);
    list->add(session, settings);
    // The session is alive while it is listed: it leaves the list just
    // before it is deleted.
    auto alive = [&] { return list->size() > 0; };
    // The browser waits for the answer to each request before it sends the
    // next, and some answers come from the RTC session's own threads: the
    // harness cuts the requests too, and waits (bounded) for their answers.
    CSigRequestFramer framer(settings.maxBody);
    size_t framed = 0;
    int expected = 0;
    bool framing = true;
    auto awaitReplies = [&] {
        if (framing && stream->read() > framed) {
            int r = framer.feed(reinterpret_cast<const char*>(stream->data()) + framed, stream->read() - framed);
            framed = stream->read();
            for (; r != SigFrameResult::more; r = framer.next()) {
                ++expected;
                if (r != SigFrameResult::complete) {
                    framing = false;
                    break;
                }
            }
        }
        g_turn->settleUntil([&] { return !alive() || stream->closedByOwner() || replies >= expected; }, 2000);
    };
    // Read as the reactor would on each readable event; then the browser goes.
    while (alive() && !stream->closedByOwner() && !stream->drained()) {
        stream->arm();
        g_turn->run([&] {
            if (alive())
                session->handle_input(0);
        });
        awaitReplies();
    }
    stream->end();
    g_turn->run([&] {
        if (alive())
            session->handle_input(0);
    });
    g_turn->settle();
    g_turn->run([&] {
        if (alive())
            session->close();
    });
    for (int rounds = 0; rounds < 1000 && alive(); ++rounds)
        g_turn->settle(1);
    if (alive())
        __builtin_trap(); // a session that never ends
    stream->onSend = nullptr;
    return 0;
}
