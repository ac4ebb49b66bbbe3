#include "HttpOxClipFixture.h"

#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Flumen/InitFlumen.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Tessel/SockAddr.h"

using namespace Ostrel::Flumen;

namespace HttpOxTest {

void HttpOxClipTest::SetUp()
{
    if (!Host::programAvailable("python3")) {
        FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    }
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::string error;
    if (clip.empty() || !TestSupport::readMediaFrames(clip, m_source.frames, error)) {
        FLUMEN_SKIP_OR_FAIL() << "test media missing " << error;
    }
    registerUnicastMediaSessionFactory();
    m_source.sdp = clipSdp;
    m_source.loop = true;
}

void HttpOxClipTest::startComponent(bool digest, unsigned short port, int& listening)
{
    initFlumenHttpOxSvrComponent();
    CHttpOxSvr::instance(); // installs the default procedures
    CHttpOxConfig& config = CHttpOxConfig::instance();
    config.resetForTest();
    uint32_t login = digest ? 1 : 0;
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigAuthType, &login, sizeof login));
    Corsa::LiveSourceCreateProc live = m_source.proc();
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigLiveSourceProc, &live, sizeof live));
    ASSERT_TRUE(CHttpOxSvr::instance().startServer(httpOxServerTcp, port, Json::Value()));
    m_componentStarted = true;
    listening = CHttpOxSvr::instance().impl()->listenPort();
    ASSERT_GT(listening, 0);
}

void HttpOxClipTest::stopComponent()
{
    if (m_componentStarted) CHttpOxSvr::instance().stopSvr(true);
    m_componentStarted = false;
    Corsa::LiveSourceCreateProc hostLive(&CHttpLiveStreamSource::create);
    CHttpOxConfig::instance().setConfig(HttpOxSvrConfigLiveSourceProc, &hostLive, sizeof hostLive);
    CHttpOxConfig::instance().resetForTest();
}

int HttpOxClipTest::connectLoopback(Tessel::CSockStream& sock, int port)
{
    return sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 5000);
}

} // namespace HttpOxTest
