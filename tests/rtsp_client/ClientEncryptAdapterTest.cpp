// A session with stream encryption needs the decrypting adapter after PLAY:
// without one, or with one that refuses its parameters, the PLAY answer
// ends the session instead of starting the stream.
#include "ClientTestSupport.h"

#include "MediaAdapter/ClientEncryptCreater.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "Flumen/MediaAdapterComponents.h"

#include "Component/Component.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

const std::string plainSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=enc\r\nt=0 0\r\n"
                             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track0\r\n";

std::string transportOf(const std::string& text)
{
    size_t at = text.find("\r\nTransport: ");
    return text.substr(at + 13, text.find("\r\n", at + 2) - at - 13);
}

std::string answer(const CFakeServer::Request& r)
{
    if (r.method == "DESCRIBE")
        return reply(r, "200 OK", "Content-Type: application/sdp\r\n", plainSdp);
    if (r.method == "SETUP")
        return reply(r, "200 OK", "Transport: " + transportOf(r.text) + "\r\nSession: 9\r\n");
    return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\nSession: 9\r\n");
}

bool adapterComponentRegistered()
{
    return !Component::createComponentObject<IClientEncryptCreater>(nullptr, Component::ClassID::local).empty();
}

void playEncrypted(long expectedCode, uint32_t expectedCause)
{
    CFakeServer server(answer);
    COwner owner;
    auto* client = new CTestClient();
    PWQTEncryptConfig config{};
    config.Level = 1;
    config.keyType = 1;
    client->setSessionEncrypt(config);
    ASSERT_EQ(client->init(server.url().c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    long code = -1;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_EQ(code, expectedCode);
    EXPECT_EQ(client->getErrorCode(), expectedCause);
    EXPECT_EQ(owner.count(MSG_RTSP_PLAY), 0);
    client->close();
    EXPECT_TRUE(CTestClient::waitAllGone(10s));
}

TEST(EncryptAdapter, MissingAdapterComponentEndsTheSession)
{
    if (adapterComponentRegistered())
        GTEST_SKIP() << "the adapter component is registered in this process";
    playEncrypted(0, rtspClientCause(1000));
}

TEST(EncryptAdapter, AdapterRefusingItsParametersEndsTheSession)
{
    initFlumenOXEncryptClientComponent();
    // The description carries no key message for the adapter.
    playEncrypted(static_cast<long>(rtspCodeSendFailed), rtspClientCause(1000));
}

} // namespace
