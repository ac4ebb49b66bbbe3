// rtmps through nginx's stream TLS front: the server's certificate must
// chain to the configured trust file and name the URL's host, unless the
// check is turned off explicitly.
#include "RtmpClientTestSupport.h"

#include "Component/Component.h"
#include "Flumen/IRtmpPullClient.h"
#include "Flumen/RtmpPushClient.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace RtmpClientTest;
using namespace Ostrel::Flumen;
namespace Msg = Ostrel::Flumen::RtmpClientMessage;

namespace {

// Runs a push and a pull client over rtmps for each row of a table and compares the outcome with
// the row's expectation. Two nginx servers, one per front certificate, serve the whole table,
// while the clients, their owners and the sink are new for each row. Trust file and verification
// flag are set before init, and outcome then turns the messages an owner receives into one result.
// In rows that succeed, the push also feeds a clip that the pull has to receive.
struct TlsCase {
    const char* name;
    const char* frontCert; // the certificate nginx presents
    const char* caFile;    // the client's trust file, "" for none
    bool noVerify;
    bool succeeds;
};

const TlsCase tlsCases[] = {
    {"trusted", "good", "good", false, true},
    {"other CA", "good", "other", false, false},
    {"wrong host name", "name", "name", false, false},
    {"check off", "name", "", true, true},
};

// 0x3001 or 0x3000, whichever comes first; 0 when neither.
unsigned int outcome(COwner& owner)
{
    const auto start = Clock::now();
    while (msSince(start) < 15000) {
        // Waiting in slices of 50 ms lets a failure be noticed soon after it arrives, not only
        // when the 15 s are over.
        if (owner.waitFor(Msg::ready, 50))
            return Msg::ready;
        if (owner.count(Msg::failed))
            return Msg::failed;
    }
    return 0;
}

} // namespace

TEST(RtmpClientTls, PushAndPullCheckTheServerCertificate)
{
    if (!nginxPresent() || !Host::programAvailable("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "nginx, its modules or openssl missing";
    TestSupport::CTempFolder dir("rtmps");
    ASSERT_TRUE(makeCertificate(dir, "good", "IP:127.0.0.1"));
    // Carries the same address as "good", so the "other CA" row can fail only on the chain and not
    // on the host name.
    ASSERT_TRUE(makeCertificate(dir, "other", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertificate(dir, "name", "DNS:localhost"));
    TestSupport::CTempFolder goodDir("rtmps-good"), nameDir("rtmps-name");
    const std::string rtmp = "application live { live on; }";
    CNginx good(goodDir, rtmp, dir.file("good.crt"), dir.file("good.key"));
    CNginx name(nameDir, rtmp, dir.file("name.crt"), dir.file("name.key"));
    ASSERT_TRUE(good.ready()) << good.log();
    ASSERT_TRUE(name.ready()) << name.log();
    initFlumenRtmpPushClientComponent();
    initFlumenRtmpPullClientComponent();
    for (const TlsCase& c : tlsCases) {
        SCOPED_TRACE(c.name);
        CNginx& nginx = std::string(c.frontCert) == "good" ? good : name;
        // The path ends in the certificate's name, and both clients of a row use this one URL, so
        // the pull plays what the push publishes.
        const std::string url = "rtmps://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/live/" + c.frontCert;
        const std::string ca = *c.caFile ? dir.file(std::string(c.caFile) + ".crt") : "";
        const uint8_t off = c.noVerify ? 1 : 0;

        COwner pushOwner;
        CRtmpPushClient* push = CRtmpPushClient::create();
        ASSERT_NE(push, nullptr);
        // With no trust file in the row the option is left unset; an empty path is not passed.
        if (!ca.empty()) {
            ASSERT_EQ(push->setConfig(RtmpPushClientConfig::caFile, ca.data(), static_cast<int>(ca.size())), 0);
        }
        ASSERT_EQ(push->setConfig(RtmpPushClientConfig::noVerify, &off, 1), 0);
        ASSERT_EQ(push->init(url.c_str(), pushOwner.GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true), 0);
        // The push is settled before the pull is created, so in a good row the stream has its
        // publisher when the player connects.
        EXPECT_EQ(outcome(pushOwner), c.succeeds ? Msg::ready : Msg::failed);

        COwner pullOwner;
        CFrameSink sink; // outlives the pull, which calls it until its close
        auto pull = Component::createComponentObject<IRtmpPullClient>(IRtmpPullClient::IFactory::iid(), "Local");
        ASSERT_TRUE(pull);
        if (!ca.empty()) {
            ASSERT_EQ(pull->setConfig(RtmpPullClientConfig::caFile, ca.data(), static_cast<int>(ca.size())), 0);
        }
        ASSERT_EQ(pull->setConfig(RtmpPullClientConfig::noVerify, &off, 1), 0);
        ASSERT_EQ(pull->init(url.c_str(), pullOwner.GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true), 0);
        EXPECT_EQ(outcome(pullOwner), c.succeeds ? Msg::ready : Msg::failed);
        if (c.succeeds) {
            // What the push sends over TLS reaches the player over TLS.
            ASSERT_EQ(pull->play(IRtmpPullClient::FrameProc(&CFrameSink::onFrame, &sink)), 0);
            std::vector<Corsa::CMediaFrame> frames;
            // Without the clip only the media part is left out; both connection outcomes have been
            // checked by then.
            if (loadClip("h264_aac.mp4", frames)) {
                ASSERT_EQ(push->addMedia(RtmpPushMedia::video, nullptr), 0);
                ASSERT_EQ(push->addMedia(RtmpPushMedia::audio, nullptr), 0);
                // Sixty frames, audio and video together, are plenty for the ten video frames
                // awaited below.
                frames.resize(60);
                CPacedFeeder feeder(push, frames);
                feeder.start();
                EXPECT_TRUE(sink.waitVideo(10, 10000)) << nginx.log();
                // The feeder works on push, so it has to stop before push is closed.
                feeder.stop();
            }
        }
        push->close();
        // Closed inside the loop body, while sink and pullOwner still exist.
        EXPECT_EQ(pull->close(), 0);
    }
}
