// SETUP: transports, packet forms, refusals and the SETUP that waits for
// its source.
#include "HandlerFixture.h"

#include "Component/Component.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/KeyExchangeComponents.h"

#include <algorithm>

#include <memory>

namespace HandlerTest {
namespace {

const std::string url = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// SETUP run straight on the handler with a recording media session.
class SetupDirect : public ::testing::Test {
protected:
    // Tests that swap in a new session and media object call this again to join the two. With the
    // source marked ready, a SETUP is carried out at once instead of being parked.
    void SetUp() override
    {
        session->attachSdp(twoTrackSdp);
        session->useMediaSession(media);
        session->m_sourceReady = true;
    }
    // Returns the handler's own result, 0 or -1. The parser has to accept the text with 200 even
    // for tracks that are refused later, so a -1 comes from the handler and not from parsing.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    int setup(int track, const std::string& transport)
    {
        const std::string text = requestText("SETUP", url + "/trackID=" + std::to_string(track), 3,
                                             "Transport: " + transport + "\r\n");
        EXPECT_EQ(session->parseOnly(3, rtspSetup, text), 200);
        return session->deal_setup_request();
    }
    // Needs a SETUP that left a reply record, since back() on an empty list is undefined.
    const RtspTransportInfo& replyTransport() { return session->m_rtspInfo->setupReplies.back().transport; }

    // Declared before the session, so it is constructed first and destroyed last.
    HandlerSettings settings;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>();
    CFakeMediaSession* media = new CFakeMediaSession(); // the session destroys it
};

// The client asks for 6-7, but the reply and the media session get the server's own pair, 2 * 1
// and 2 * 1 + 1 for track 1. The client's 6 is only remembered in the track.
TEST_F(SetupDirect, InterleavedUsesServerChannelsOfTheTrack)
{
    ASSERT_EQ(setup(1, "RTP/AVP/TCP;unicast;interleaved=6-7"), 0);
    EXPECT_EQ(replyTransport().serverRtpPort, 2u);
    EXPECT_EQ(replyTransport().serverRtcpPort, 3u);
    EXPECT_EQ(session->m_mediaTracks[1].clientRtp, 6);
    ASSERT_EQ(media->configs.size(), 1u);
    EXPECT_EQ(media->configs[0].track, 1);
    EXPECT_EQ(media->configs[0].ch1, 2);
    EXPECT_EQ(media->configs[0].packetForm, Corsa::formRtp);
    EXPECT_EQ(media->configs[0].direction, Corsa::MediaConfigInfoRequest::directionSend);
    EXPECT_EQ(session->updatedTracks, std::vector<int>{1});
    EXPECT_EQ(replyTransport().ssrc, 0x11223344u);
    EXPECT_FALSE(session->exited());
}

// Both of the first two words count: OX/AVP and OX/RTP give different forms, and RTP/AVP gives
// plain RTP.
TEST_F(SetupDirect, PrivateProfileWordPicksThePacketForm)
{
    struct Case {
        const char* transport;
        int form;
    } cases[] = {
        {"OX/AVP/TCP;unicast;interleaved=0-1", Corsa::formPrivateInterleaved},
        {"OX/RTP/TCP;unicast;interleaved=0-1", Corsa::formRtpPrivate},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", Corsa::formRtp},
    };
    for (const Case& c : cases) {
        // Replacing the session destroys the old one together with its media object, so media must
        // point to a new one before SetUp hands it over.
        session = std::make_unique<CTestSession>();
        media = new CFakeMediaSession();
        SetUp();
        ASSERT_EQ(setup(0, c.transport), 0) << c.transport;
        EXPECT_EQ(session->m_packetType, c.form) << c.transport;
    }
}

// TS and PS in RTP carry every track in one stream: one SETUP configures
// each track of the SDP on the media session.
TEST_F(SetupDirect, MixedFormsConfigureEveryTrack)
{
    for (int form : {Corsa::formTsOverRtp, Corsa::formPsOverRtp}) {
        session = std::make_unique<CTestSession>();
        media = new CFakeMediaSession();
        SetUp();
        // Set after SetUp because the session is new in each round. The Transport header names
        // plain RTP, so the form can only come from the URL's information.
        session->m_urlInfo.packetType = form;
        ASSERT_EQ(setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1"), 0) << form;
        EXPECT_EQ(session->m_packetType, form);
        ASSERT_EQ(media->configs.size(), 2u) << form;
        EXPECT_EQ(media->configs[0].track, 0);
        EXPECT_EQ(media->configs[1].track, 1);
        EXPECT_EQ(media->configs[1].packetForm, form);
    }
}

// The refusal comes before anything reaches the media session, and it ends the whole session, not
// just this request.
TEST_F(SetupDirect, TrackOutsideTheTableIsRefused)
{
    EXPECT_EQ(setup(8, "RTP/AVP/TCP;unicast;interleaved=0-1"), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x330000u);
    EXPECT_TRUE(media->configs.empty());
}

// Track 5 is accepted as back channel below, so 3 is a usable index; what it lacks is a
// description in the SDP. The outcome is the same as for an index outside the table.
TEST_F(SetupDirect, TrackTheSdpDoesNotDescribeIsRefused)
{
    EXPECT_EQ(setup(3, "RTP/AVP/TCP;unicast;interleaved=0-1"), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x330000u);
    EXPECT_TRUE(media->configs.empty());
}

// A client may not direct the media to some other host: the destination has to be the address it
// is connected from.
TEST_F(SetupDirect, UdpDestinationOtherThanThePeerIsRefused)
{
    EXPECT_EQ(setup(0, "RTP/AVP;unicast;client_port=5000-5001;destination=192.0.2.7"), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x330000u);
    EXPECT_TRUE(media->configs.empty());
}

// The server's port numbers are not known beforehand, so only their relation is checked: RTCP is
// RTP plus one.
TEST_F(SetupDirect, UdpGetsLocalPortsAndKeepsClientPorts)
{
    ASSERT_EQ(setup(0, "RTP/AVP;unicast;client_port=5000-5001;destination=127.0.0.1"), 0);
    EXPECT_GT(replyTransport().serverRtpPort, 0u);
    EXPECT_EQ(replyTransport().serverRtcpPort, replyTransport().serverRtpPort + 1);
    EXPECT_EQ(session->m_mediaTracks[0].clientRtpPort, 5000);
    EXPECT_EQ(session->m_mediaTracks[0].clientRtcpPort, 5001);
    EXPECT_TRUE(session->m_mediaTracks[0].rtpSock != nullptr);
}

TEST_F(SetupDirect, BackChannelWithoutVoiceRightIsForbidden)
{
    session->m_isTalk = true;
    session->m_noVoiceRight = true;
    EXPECT_EQ(setup(5, "RTP/AVP/TCP;unicast;interleaved=10-11"), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_TRUE(media->configs.empty());
}

// The direction is seen from the server: on the back channel the client sends, so the media
// session receives.
TEST_F(SetupDirect, BackChannelIsConfiguredToReceive)
{
    session->m_isTalk = true;
    ASSERT_EQ(setup(5, "RTP/AVP/TCP;unicast;interleaved=10-11"), 0);
    ASSERT_EQ(media->configs.size(), 1u);
    EXPECT_EQ(media->configs[0].direction, Corsa::MediaConfigInfoRequest::directionReceive);
    EXPECT_NE(media->configs[0].sdp.text.find("trackID=5"), std::string::npos);
}

TEST_F(SetupDirect, SavpSetupTakesTheKeysOfTheTrack)
{
    // Registers the component that the next statement creates by its class ID, so it has to come
    // first.
    initFlumenCryptoSvrKeyComponent();
    session->m_keyExchange = Component::createComponentObject<ISvrKeyExchange>(
        nullptr, Component::ClassID("Local.CryptoSvrKey"), std::string("rtsps://127.0.0.1/x"));
    ASSERT_FALSE(session->m_keyExchange.empty());
    session->m_urlInfo.srtpMode = 2;
    Corsa::SrtpKeyConfig expected{};
    expected.trackIndex = 0;
    // Read before the SETUP, to compare the keys' own SSRC with the one in the reply. trackIndex
    // is filled in beforehand to name the track wanted.
    ASSERT_EQ(session->m_keyExchange->getKeyConfig(&expected, sizeof(expected)), 0);
    ASSERT_EQ(setup(0, "RTP/SAVP;unicast;client_port=5000-5001"), 0);
    EXPECT_NE(std::find(media->options.begin(), media->options.end(), 15), media->options.end());
    EXPECT_EQ(media->srtpTracks, std::vector<int>{0});
    // An SSRC in the key configuration wins; when that is 0, the reply carries the same 0x11223344
    // as without SRTP.
    EXPECT_EQ(replyTransport().ssrc, expected.ssrc != 0 ? expected.ssrc : 0x11223344u);
    // The authentication tag takes room from every packet.
    EXPECT_EQ(media->configs.at(0).maxPacket, settings.config.rtpMaxLen - 10);
}

// An MTU of 1500 leaves 1456 bytes for a packet, 44 less.
TEST_F(SetupDirect, MtuSettingSizesThePackets)
{
    settings.config.mtu = 1500;
    settings.publish();
    ASSERT_EQ(setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1"), 0);
    EXPECT_EQ(media->configs.at(0).maxPacket, 1456);
}

TEST_F(SetupDirect, SessionAliveSettingRearmsTheKeepAlive)
{
    settings.config.sessionAlive.enable = 1;
    settings.config.sessionAlive.channel = 0x2; // channel 0 (bit channel + 1)
    settings.config.sessionAlive.subtype = 0x1;
    // Like channel and subtype this is a bit mask, with one bit for each packet form.
    settings.config.sessionAlive.packetType = 1u << Corsa::formRtp;
    settings.config.sessionAlive.timeout = 30;
    settings.config.sessionAlive.interval = 5;
    settings.publish();
    // Channel 1 would need bit 2 (0x4), which the mask 0x2 lacks, so the usual timeout stays.
    // Channel 0 further down needs bit 1, which is set, and gets 30.
    session->m_urlInfo.channel = 1; // another channel: no session-alive timer
    session->m_urlInfo.subtype = 0;
    ASSERT_EQ(setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1"), 0);
    EXPECT_EQ(session->m_rtspInfo->setupReplies.back().timeout, settings.config.keepAliveSeconds);
    session->m_urlInfo.channel = 0;
    ASSERT_EQ(setup(1, "RTP/AVP/TCP;unicast;interleaved=2-3"), 0);
    EXPECT_EQ(session->m_rtspInfo->setupReplies.back().timeout, 30);
}

// Here the media session refuses, not the handler's own checks, and the exit code is 0 instead of
// 0x330000.
TEST_F(SetupDirect, RefusedConfigurationEndsTheSession)
{
    media->configResult = -1;
    EXPECT_EQ(setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1"), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0u);
}

TEST_F(SetupDirect, WaitsForTheSourceWithoutReplying)
{
    session->m_sourceReady = false;
    // 0 here means parked, not done: nothing is configured until the event comes.
    EXPECT_EQ(setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1"), 0);
    EXPECT_TRUE(session->m_setupPending);
    EXPECT_TRUE(media->configs.empty());
    // The source-ready event runs the parked SETUP.
    Corsa::TransformatParameterEx none;
    EXPECT_EQ(session->onSdpEvent(12, &none), 0);
    EXPECT_FALSE(session->m_setupPending);
    EXPECT_EQ(media->configs.size(), 1u);
}

struct TransportCase {
    int transType;
    int form;
    uint8_t mask;
    int expected;
};

// Three sorts of rows: those the mask decides (kind 0 form 2 gives 0 under 0xFF and 1 under 0x1),
// those that give 1 even under a full mask (kind 1 form 1), and one that gives 0 under an empty
// mask (kind 4 form 7).
TEST_F(SetupDirect, TransportCheckFollowsTheMask)
{
    const TransportCase cases[] = {
        {0, 1, 0xFF, 0}, {0, 2, 0xFF, 0},  {0, 18, 0xFF, 0}, {0, 7, 0xFF, 1}, {0, 1, 0x2, 1}, {0, 2, 0x1, 1},
        {5, 5, 0x2, 0},  {1, 5, 0x4, 0},   {1, 2, 0x4, 1},   {1, 2, 0x8, 0},  {1, 1, 0xFF, 1}, {4, 7, 0x0, 0},
        {2, 2, 0xFF, 1}, {1, 15, 0x8, 0},
    };
    for (const TransportCase& c : cases) {
        settings.config.byteOption36 = c.mask;
        settings.publish();
        EXPECT_EQ(session->checkTansportSupport(c.transType, c.form, session->m_sdpParser), c.expected)
            << "kind " << c.transType << " form " << c.form << " mask " << int(c.mask);
    }
}

// No destination at all is accepted. A host name is not resolved: "localhost" is refused although
// it commonly means the peer's address.
TEST(SetupPeer, DestinationMustBeThePeer)
{
    HandlerSettings settings;
    CTestSession session;
    session.setPeer("127.0.0.1", 40000);
    EXPECT_TRUE(session.isPeerDestination(""));
    EXPECT_TRUE(session.isPeerDestination("127.0.0.1"));
    EXPECT_FALSE(session.isPeerDestination("127.0.0.2"));
    EXPECT_FALSE(session.isPeerDestination("localhost"));
    EXPECT_FALSE(session.isPeerDestination("::1"));
}

// The same through the request road: the SETUP waits for the source and is
// answered once it is ready.
TEST(SetupRoad, ParkedSetupIsAnsweredWhenTheSourceIsReady)
{
    HandlerSettings settings;
    {
        // Set before the session exists, so its DESCRIBE already finds a source that is not ready.
        // The block gives the mutex back before the requests run.
        std::lock_guard<std::mutex> lock(script().mutex);
        script().readyAtOnce = false;
    }
    auto session = std::make_unique<CTestSession>();
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    ASSERT_EQ(session->reply(0).rfind("RTSP/1.0 200", 0), 0u);
    session->request(requestText("SETUP", url + "/trackID=1", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n"));
    // Shows that the SETUP is really held back; this check takes the full 200 ms when it passes.
    EXPECT_FALSE(session->waitReplies(2, std::chrono::milliseconds(200)));
    reportSourceReady();
    ASSERT_TRUE(session->waitReplies(2));
    const std::string reply = session->reply(1);
    // The late answer must carry the CSeq of the parked request, and the server's channels 2-3
    // instead of the 4-5 asked for.
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("interleaved=2-3"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Session: "), std::string::npos);
}

} // namespace
} // namespace HandlerTest
