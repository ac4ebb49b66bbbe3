// The host's tracer of a server session sees how the session ended: the
// close report carries the end code of every cause and the media bytes the
// session sent.
#include "FakeSvrSession.h"
#include "support/HostWatchers.h"
#include "support/LoopbackPair.h"

#include "Corsa/Events.h"
#include "Corsa/Session/MediaSession.h"
#include "Rtsp/Server/RtspSvrSession.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace RtspServerTest;

namespace {

class CTraceTestSession : public CRtspSvrSession {
public:
    using CRtspSvrSession::CRtspSvrSession;
    using CRtspSvrSession::m_mediaSession;
    using CRtspSvrSession::on_exception;
    using CRtspSvrSession::onOtherEvent;
    using CRtspSvrSession::onSdpEvent;
};

// A media session that has sent a known number of bytes.
class CSentBytesMedia : public Corsa::CMediaSession {
public:
    explicit CSentBytesMedia(uint64_t sent) : Corsa::CMediaSession(nullptr), m_sent(sent) {}
    int getOption(int id, void* value, int len) override
    {
        if (id != Corsa::mediaStatBytesSent || len < static_cast<int>(sizeof m_sent))
            return -1;
        std::memcpy(value, &m_sent, sizeof m_sent);
        return 0;
    }

private:
    uint64_t m_sent;
};

} // namespace

TEST(RtspSvrSessionEndTrace, CloseReportCarriesTheEndCodeAndTheBytesSent)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) {
        c.byteOption81 = 1; // session tracing on
        c.rtspAuthType = 0;
    });
    TestSupport::TraceLog log;
    TestSupport::CTraceSinkFactory sinks(log);

    struct Case {
        const char* name;
        std::function<void(CTraceTestSession&)> end;
        uint32_t code;
        uint64_t sent;
        bool withMedia;
    };
    const Case cases[] = {
        {"peer closed", [](CTraceTestSession& s) { s.on_exception((1 << 16) | 7); }, 0x020007, 1001, true},
        {"send error", [](CTraceTestSession& s) { s.on_exception((2 << 16) | 32); }, 0x030020, 2002, true},
        {"send timeout", [](CTraceTestSession& s) { s.on_exception(3 << 16); }, 0x040000, 3003, true},
        {"separator failed", [](CTraceTestSession& s) { s.on_exception((4 << 16) | 2); }, 0x320002, 4004, true},
        {"unknown exception", [](CTraceTestSession& s) { s.on_exception(9 << 16); }, 0, 5005, true},
        {"service stops", [](CTraceTestSession& s) { s.on_manager_event(0); }, 0x960000, 6006, true},
        {"stopped on request", [](CTraceTestSession& s) { s.on_manager_event(2); }, 0x9a0000, 7007, true},
        {"RTCP BYE", [](CTraceTestSession& s) { s.onOtherEvent(Corsa::mediaEventRtcpBye, nullptr); }, 0x050000,
         8008, true},
        {"play over", [](CTraceTestSession& s) { s.onSdpEvent(Corsa::streamEventPlayOver, nullptr); }, 0x680000,
         9009, true},
        {"no media yet", [](CTraceTestSession& s) { s.on_exception(1 << 16); }, 0x020000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(log.mutex);
            log.events.clear();
        }
        Memory::TSharedPtr<Tessel::CSockStream> server = std::make_shared<Tessel::CSockStream>();
        Tessel::CSockStream client;
        ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
        CRecordingManager manager;
        auto session = std::make_unique<CTraceTestSession>(&manager);
        const std::string preRead =
            "OPTIONS rtsp://127.0.0.1/cam/realmonitor?channel=1&subtype=0 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        ASSERT_EQ(session->init(server, preRead.data(), static_cast<int>(preRead.size()), nullptr), 0);
        if (c.withMedia)
            session->m_mediaSession = new CSentBytesMedia(c.sent);
        c.end(*session);
        ASSERT_TRUE(session->hasExited());
        EXPECT_EQ(session->exitCode(), c.code);

        std::lock_guard<std::mutex> guard(log.mutex);
        const Json::Value* close = nullptr;
        for (const auto& [event, report] : log.events)
            if (event == Ostrel::Flumen::ISessionTracer::TraceEventClose)
                close = &report;
        ASSERT_NE(close, nullptr);
        EXPECT_EQ((*close)["errorCode"].asUInt(), c.code);
        EXPECT_EQ((*close)["recvMediaBytes"].asUInt64(), c.sent);
    }
}
