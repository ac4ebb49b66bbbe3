// The UDT and QUIC RTSP listeners are host components: the service looks
// them up when a start asks for them, gives them the settings, starts them,
// hands them the connections of their transport and stops them.
#include "Rtsp/Server/ITransportSvr.h"
#include "Rtsp/Server/RtspServiceLoader.h"

#include "Fundus/Version.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace Ostrel::Flumen;

// Records what the service asks of it; lives for the whole process, since
// the service keeps the component once found.
class CRecordingUdtSvr : public IOxtsSvr {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TestUdtSvr", 1, 0, 0, "", ""); }
    bool start(const Tessel::CSockAddrStorage& addr) override
    {
        calls.push_back("start " + std::to_string(addr.GetPort()));
        return refuse ? false : true;
    }
    bool setConfig(const RtspSvrSessionConfig&) override
    {
        calls.push_back("setConfig");
        return true;
    }
    bool setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>&) override
    {
        calls.push_back("setCgiConfig");
        return true;
    }
    bool stop(bool force, bool) override
    {
        calls.push_back(force ? "stop force" : "stop");
        return true;
    }
    bool addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                       const Corsa::AddSessionOption*) override
    {
        calls.push_back(std::string("connect ") + (data ? data : "") + " " + std::to_string(socket->GetType()));
        return true;
    }
    int GetStatisticInfo(Json::Value& out, bool) override
    {
        out["Sessions"] = 3;
        return 0;
    }
    std::vector<std::string> calls;
    bool refuse = false;
};

class CUdtSvrFactory : public IOxtsSvr::IFactory {
public:
    explicit CUdtSvrFactory(CRecordingUdtSvr& svr) : m_svr(svr) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_svr; }

private:
    CRecordingUdtSvr& m_svr;
};

TEST(TransportSvrComponents, UdtListenerIsTheHostsComponent)
{
    CRtspServiceLoader& service = rtspServiceLoader();
    // Without the component nothing starts; a bad port never looks.
    EXPECT_FALSE(service.startOxtsSvr(9000));
    EXPECT_FALSE(service.startQuicSvr(9000, Json::Value()));

    // Never deleted: the service holds the component until the process ends.
    static CRecordingUdtSvr& svr = *new CRecordingUdtSvr();
    static CUdtSvrFactory& factory = *new CUdtSvrFactory(svr);
    ASSERT_TRUE(factory.registerFactory(IOxtsSvr::IFactory::iid()));
    EXPECT_FALSE(service.startOxtsSvr(0));
    EXPECT_TRUE(svr.calls.empty());
    ASSERT_TRUE(service.startOxtsSvr(9000));
    ASSERT_EQ(svr.calls.size(), 3u);
    EXPECT_EQ(svr.calls[0], "setConfig");
    EXPECT_EQ(svr.calls[1], "setCgiConfig");
    EXPECT_EQ(svr.calls[2], "start 9000");
    EXPECT_TRUE(service.hasListener(IRtspService::listenerUdt));
    Json::Value stats;
    EXPECT_EQ(service.statistics(IRtspService::listenerUdt, stats, false), 0);
    EXPECT_EQ(stats["Sessions"].asInt(), 3);

    // A UDT connection the host hands over goes to its listener.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Memory::TSharedPtr<Tessel::CSock> udt(new Tessel::CSockStream(Tessel::CSock::SOCK_TYPE_UDT));
    ASSERT_EQ(udt->Attach(pair[0]), 0);
    const char request[] = "OPTIONS rtsp://a/ RTSP/1.0\r\n\r\n";
    EXPECT_EQ(service.addNewConnect(udt, request, static_cast<int>(sizeof request - 1), nullptr), 0);
    ASSERT_EQ(svr.calls.size(), 4u);
    EXPECT_EQ(svr.calls[3], std::string("connect ") + request + " 5");
    ::close(pair[1]);

    service.stopListener(IRtspService::listenerUdt, true, false);
    EXPECT_EQ(svr.calls.back(), "stop force");
    // A listener that cannot start on either address fails the start.
    svr.refuse = true;
    svr.calls.clear();
    EXPECT_FALSE(service.startOxtsSvr(9001));
    EXPECT_EQ(svr.calls.back(), "start 9001");
    svr.refuse = false;
}

} // namespace
