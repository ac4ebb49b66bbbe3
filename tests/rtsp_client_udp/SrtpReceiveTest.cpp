// SRTP streams pulled over UDP: keys from the DESCRIBE answer (SDES
// "crypto" lines of a scripted server; MIKEY and SDES of our own server over
// RTSP on TLS; a MIKEY message per media line of gst-rtsp-server), the media
// session unprotecting what arrives, and keys that are not the sender's
// ending the session instead of handing on garbage.
#include "UdpClientSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Encrypt/KeyExchange/MikeySvrKey.h"

#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/OXFrame.h"
#include "Flumen/KeyExchangeComponents.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace UdpClientTest;
using namespace Ostrel::Flumen;

namespace {

// The sender's SSRC. The MIKEY record, the packets and the "ssrc=1234ABCD" of the SETUP answer
// must all agree on it, because SRTP derives each packet's keystream from the SSRC too.
constexpr uint32_t kSsrc = 0x1234ABCD;

// Gives a repeatable key and salt: seed 3 yields 3, 10, 17 and so on, modulo 256. Two different
// seeds differ in every byte, so one key can never pass for the other.
std::vector<uint8_t> masterKey(uint8_t seed)
{
    std::vector<uint8_t> key(Corsa::CSrtpSession::kMasterKeyAndSaltSize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}

std::string sdesSdp(const std::vector<uint8_t>& key)
{
    // Zero-filled so that the text is terminated. Key and salt of this suite are 30 bytes, which
    // make 40 base64 characters and leave room in the 64.
    char inlineKey[64] = {};
    Utils::base64Encode(inlineKey, sizeof inlineKey, key.data(), static_cast<int>(key.size()));
    return std::string("v=0\r\n"
                       "o=- 1 1 IN IP4 127.0.0.1\r\n"
                       "s=Test\r\n"
                       "c=IN IP4 0.0.0.0\r\n"
                       "t=0 0\r\n"
                       "a=control:*\r\n"
                       "m=video 0 RTP/SAVP 96\r\n"
                       "a=rtpmap:96 H264/90000\r\n"
                       "a=fmtp:96 packetization-mode=1\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") +
           inlineKey + "\r\na=control:trackID=0\r\n";
}

// A "key-mgmt" value: the MIKEY message that gives key to the video sender.
std::string mikeyValue(const std::vector<uint8_t>& key)
{
    // Lets the library's own server side build the message, from a key record and a small SDP with
    // one video line. An empty string means that a step failed, which callers must check.
    CMikeySvrKey server("rtsp://127.0.0.1/live?channel=1&srtpmode=1");
    Corsa::SrtpKeyConfig record{};
    // Index 0 is the only media line added to the SDP below.
    record.trackIndex = 0;
    record.encryptType = Corsa::srtpAesCm128HmacSha1_80;
    record.keyLen = static_cast<int32_t>(key.size());
    std::memcpy(record.key, key.data(), key.size());
    record.ssrc = kSsrc;
    if (server.setKeyConfig(&record, sizeof record) != 0)
        return {};
    // This SDP only serves to receive the attribute; the tests put the value into the text that
    // mikeySdp() writes, at session or at line level.
    Corsa::CSdpParser sdp;
    sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 0);
    sdp.addAttributeToMedia(0, "control", "trackID=0");
    if (server.initSdpInfo(sdp) != 0)
        return {};
    return sdp.getSessionAttribute("key-mgmt");
}

// One SRTP video line; MIKEY keys of the session and of the line as given.
std::string mikeySdp(const std::string& sessionKeys, const std::string& lineKeys)
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n";
    // Position decides the level: a key-mgmt line before the first m= line belongs to the session,
    // one after it to that media line. An empty argument leaves its line out, but the profile
    // stays RTP/SAVP either way.
    if (!sessionKeys.empty())
        sdp += "a=key-mgmt:" + sessionKeys + "\r\n";
    sdp += "m=video 0 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    if (!lineKeys.empty())
        sdp += "a=key-mgmt:" + lineKeys + "\r\n";
    return sdp + "a=control:trackID=0\r\n";
}

// "client_port=a" of a Transport value.
int clientRtpPort(const std::string& transport)
{
    size_t at = transport.find("client_port=");
    // 12 is the length of "client_port=", and atoi stops at the dash: "client_port=5000-5001"
    // gives 5000. Without the field the result is 0, which sendProtected() refuses.
    return at == std::string::npos ? 0 : atoi(transport.c_str() + at + 12);
}

// A scripted server that gives the key of its SDP in the DESCRIBE answer and
// then sends key frames protected with sendKey (which may not be that key).
class SrtpFakeServer : public ::testing::Test {
protected:
    // Runs once, before any client of the suite is created.
    static void SetUpTestSuite() { initFlumenRtspClientSrtpComponent(); }

    void TearDown() override
    {
        // The order matters: the session holds pointers into frames and reports to owner, so it
        // must be closed and gone before the fixture's members are destroyed. The server goes last
        // because a closing session may still talk to it.
        if (client)
            client->close();
        EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
        server.reset();
    }

    void pull(const std::vector<uint8_t>& sdpKey) { pullSdp(sdesSdp(sdpKey)); }

    void pullSdp(const std::string& sdp)
    {
        // Announced as server_port, so that the media comes from the port the client was told.
        const int senderPort = sender.localPort();
        // The SDP and the port are captured by value, as the handler outlives this call. It
        // reaches the fixture only to store setupTransport.
        server = std::make_unique<CFakeServer>([sdp, senderPort, this](const CFakeServer::Request& r) -> std::string {
            if (r.method == "DESCRIBE")
                return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
            if (r.method == "SETUP") {
                std::string t = headerValue(r.text, "Transport");
                // Written by the server's handler and read by the test after the wait for
                // MSG_RTSP_PLAY, by which time the SETUP has been answered.
                setupTransport = t;
                int port = clientRtpPort(t);
                // Gives the client its own ports back: from "client_port=5000-5001" it takes 5000
                // and writes "5000-5001" again, followed by the sender's pair and the SSRC in hex.
                return reply(r, "200 OK",
                             "Session: 12345678;timeout=60\r\nTransport: RTP/SAVP/UDP;unicast;client_port=" +
                                 std::to_string(port) + "-" + std::to_string(port + 1) +
                                 ";server_port=" + std::to_string(senderPort) + "-" + std::to_string(senderPort + 1) +
                                 ";ssrc=1234ABCD\r\n");
            }
            if (r.method == "PLAY")
                return reply(r, "200 OK", "Session: 12345678\r\nRange: npt=0.000-\r\n");
            return reply(r, "200 OK", "Session: 12345678\r\n");
        });
        client = new CTestUdpClient(0);
        ASSERT_EQ(client->init(server->url().c_str(), owner.GetID(), -1, false, CTestUdpClient::MsgProc()), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        // Attached between READY and play(), so that the first frame already finds its receiver.
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    }

    // rounds bursts of three key frames, each packet protected with key.
    void sendProtected(const std::vector<uint8_t>& key, int rounds)
    {
        // One SRTP session serves all rounds, so the packet index runs on from burst to burst as
        // it would with a real sender.
        Corsa::CSrtpSession srtp;
        ASSERT_EQ(srtp.setOutboundKey(1, key.data(), key.size(), kSsrc, 0), 0);
        const int port = clientRtpPort(setupTransport);
        // A port of 0 means that no SETUP with a client_port was seen.
        ASSERT_GT(port, 0);
        for (int round = 0; round < rounds; ++round)
            for (auto packet : h264KeyFramePackets(kSsrc)) {
                // Every packet of every round with a sequence number of its own.
                uint16_t seq = static_cast<uint16_t>((packet[2] << 8 | packet[3]) + round * 16);
                // An RTP header keeps the sequence number in bytes 2 and 3, high byte first. Round
                // 2 adds 32, so number 5 goes out as 37; a burst of up to 16 consecutive numbers
                // does not overlap the next. A repeated number could be dropped by the receiver as
                // a replay.
                packet[2] = static_cast<uint8_t>(seq >> 8);
                packet[3] = static_cast<uint8_t>(seq);
                int len = static_cast<int>(packet.size());
                // Protecting works in place and appends the authentication tag, so the buffer is
                // first enlarged by the largest trailer. len goes in as the plain length and comes
                // back as the protected one, to which the packet is then cut.
                packet.resize(packet.size() + Corsa::CSrtpSession::kMaxTrailer);
                ASSERT_EQ(srtp.protectRtp(packet.data(), len, static_cast<int>(packet.size())), 0);
                packet.resize(static_cast<size_t>(len));
                sender.sendTo("127.0.0.1", port, packet);
            }
    }

    CUdpSender sender;
    std::string setupTransport;
    std::unique_ptr<CFakeServer> server;
    COwner owner;
    CFrameCollector frames;
    // Created with new and never deleted here: after close() the object goes away by itself, which
    // TearDown waits for.
    CTestUdpClient* client = nullptr;
};

TEST_F(SrtpFakeServer, SdesKeysOfTheDescribeAnswerUnprotectTheMedia)
{
    const auto key = masterKey(3);
    pull(key);
    // The client must ask for the secure profile in its SETUP, not only use the key it was given.
    EXPECT_NE(setupTransport.find("RTP/SAVP"), std::string::npos) << setupTransport;
    sendProtected(key, 1);
    // One round holds three key frames; two are enough here, so the test does not depend on the
    // last one being completed.
    ASSERT_TRUE(frames.waitCount(0, 2, 5s));
    auto got = frames.frames(0);
    EXPECT_EQ(got.front().getType(), 'I');
    // The key frame's slice reached the owner in the clear.
    const Corsa::CMediaFrame& first = got.front();
    std::string bytes(reinterpret_cast<const char*>(first.getBuffer()), first.size());
    // The explicit length keeps the zero byte, which would otherwise end the text after three
    // bytes. 0x65 has 5 in its low five bits, the NAL type of an IDR slice.
    EXPECT_NE(bytes.find(std::string("\x65\x88\x84\x00\x33", 5)), std::string::npos);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// The SDP announces the key of seed 3 while the packets are protected with that of seed 90, so
// their authentication tags cannot match.
TEST_F(SrtpFakeServer, KeysThatAreNotTheSendersGiveNoFramesAndFail)
{
    pull(masterKey(3));
    sendProtected(masterKey(90), 4);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspCodeAuthExhausted)) << std::hex << code;
    // Nothing may come out before the failure either: packets that do not authenticate are
    // dropped, not passed on as damaged frames.
    EXPECT_TRUE(frames.frames(0).empty());
    // Further bad packets must not repeat the message; the session fails once.
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 1);
}

// gst-rtsp-server keys each stream with a random key of its own and
// announces each in a MIKEY message on the stream's media line: both tracks
// decrypt, and none is refused as keyed wrongly.
TEST(SrtpGstServer, EachMediaLineIsKeyedByItsOwnMessage)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!CGstServer::available())
        FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
    initFlumenRtspClientSrtpComponent();
    CGstServer server(clip, {"--udp-only", "--srtp"});
    ASSERT_TRUE(server.running());
    COwner owner;
    CFrameCollector frames;
    auto* client = new CTestUdpClient(0);
    // Asks for 4 << 20 = 4194304 bytes. UDP does not resend, so a datagram that finds the buffer
    // full is lost and its frame with it.
    client->mediaTransportSettings().udp_recv_buf = 4 << 20;
    ASSERT_EQ(client->init(server.url().c_str(), owner.GetID(), -1, false, CTestUdpClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
    ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(client->play(-1), 0);
    EXPECT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    // Both tracks must deliver: if one key were used for both, the other track's packets would
    // fail their authentication.
    EXPECT_TRUE(frames.waitCount(0, 25, 20s));
    EXPECT_TRUE(frames.waitCount(1, 25, 20s));
    auto video = frames.frames(0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().getType(), 'I');
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    // owner and frames are locals of this test, so the session must be closed and gone before the
    // function returns.
    client->close();
    EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
}

// The keys of a media line's own MIKEY message win over the session's; the
// session's key the lines that have none.
struct MikeyLineCase {
    const char* name;
    uint8_t sessionSeed; // 0: no session message
    uint8_t lineSeed;    // 0: no message of the line
    // The key that the media is really protected with, and thus the one the client has to choose.
    uint8_t senderSeed;
};

class SrtpMikeyLines : public SrtpFakeServer, public ::testing::WithParamInterface<MikeyLineCase> {};

TEST_P(SrtpMikeyLines, TheLinesOwnKeysUnprotectItsMedia)
{
    const MikeyLineCase& c = GetParam();
    const std::string sessionKeys = c.sessionSeed ? mikeyValue(masterKey(c.sessionSeed)) : "";
    const std::string lineKeys = c.lineSeed ? mikeyValue(masterKey(c.lineSeed)) : "";
    // mikeyValue() returns an empty string when it fails, which mikeySdp() would take for "no
    // message". The check keeps a broken setup from passing as another case.
    ASSERT_TRUE(c.sessionSeed == 0 || !sessionKeys.empty());
    ASSERT_TRUE(c.lineSeed == 0 || !lineKeys.empty());
    pullSdp(mikeySdp(sessionKeys, lineKeys));
    sendProtected(masterKey(c.senderSeed), 1);
    ASSERT_TRUE(frames.waitCount(0, 2, 5s));
    EXPECT_EQ(frames.frames(0).front().getType(), 'I');
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// In the first case the session offers key 5 and the line key 9 while the sender uses 9, so a
// client that took the session's key would get no frames. In the second the line has no message
// and key 5 must be inherited.
INSTANTIATE_TEST_SUITE_P(Keys, SrtpMikeyLines,
                         ::testing::Values(MikeyLineCase{"LineOverSession", 5, 9, 9},
                                           MikeyLineCase{"SessionForALineWithout", 5, 0, 5},
                                           MikeyLineCase{"LineAlone", 0, 9, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line says RTP/SAVP but no key comes with it, so the client must fail before READY. The
// server is scripted here because pullSdp() insists on reaching READY and PLAY.
TEST_F(SrtpFakeServer, NoMikeyMessageForAnyLineIsRefusedAtDescribe)
{
    const std::string sdp = mikeySdp("", "");
    server = std::make_unique<CFakeServer>([sdp](const CFakeServer::Request& r) -> std::string {
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
        return reply(r, "200 OK", "Session: 12345678\r\n");
    });
    client = new CTestUdpClient(0);
    ASSERT_EQ(client->init(server->url().c_str(), owner.GetID(), -1, false, CTestUdpClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s));
    EXPECT_EQ(owner.count(MSG_RTSP_READY), 0);
}

#ifdef FLUMEN_HOST_BINARY

// The clip's video as an Annex-B byte stream (what every slice must be part of).
bool clipAnnexB(const std::string& clip, const std::string& out)
{
    std::string output;
    // The stream is copied, not encoded again, so its slices keep their exact bytes; the filter
    // only replaces the MP4 length fields with start codes.
    return Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", clip, "-map",
                             "0:v:0", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", out},
                            output, 60000) == 0;
}

// The slice NAL units (types 1 and 5) of an Annex-B payload.
std::vector<std::string> slices(const std::string& payload)
{
    // For 00 00 00 01 67 AA 00 00 00 01 65 BB the first start code is found at 1 and the next at
    // 7. The first unit is cut back from 7 to 6, is 67 AA of type 7, and is skipped; the second,
    // 65 BB of type 5, is kept.
    std::vector<std::string> out;
    size_t at = payload.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        size_t begin = at + 3;
        size_t next = payload.find(std::string("\0\0\1", 3), begin);
        size_t end = next == std::string::npos ? payload.size() : next;
        // A four-byte start code leaves a zero at the end of the unit before it.
        while (next != std::string::npos && end > begin && payload[end - 1] == '\0')
            --end;
        // Two start codes in a row leave an empty unit, which has no type byte to read.
        if (end > begin) {
            int type = payload[begin] & 0x1F;
            if (type == 1 || type == 5)
                out.push_back(payload.substr(begin, end - begin));
        }
        at = next;
    }
    return out;
}

struct OwnServerCase {
    const char* name;
    // Goes into the URL's srtpmode and, after an "S", into the name the host is started with.
    const char* srtpMode; // of the URL: 1 MIKEY message in the SDP, 3 SDES lines
};

class SrtpOwnServer : public ::testing::TestWithParam<OwnServerCase> {
protected:
    static void SetUpTestSuite() { initFlumenRtspClientSrtpComponent(); }
    void TearDown() override
    {
        // The test sets client to null once it has closed it, so this closes only a session left
        // over from an early return.
        if (client)
            client->close();
        EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    }

    COwner owner;
    CFrameCollector frames;
    CTestUdpClient* client = nullptr;
};

TEST_P(SrtpOwnServer, FramesMatchTheSource)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    TestSupport::CTempFolder folder("flumen-srtp-pull");
    std::string annexB;
    ASSERT_TRUE(clipAnnexB(clip, folder.file("clip.h264")));
    ASSERT_TRUE(TestSupport::readFile(folder.file("clip.h264"), annexB));

    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, std::string("S") + GetParam().srtpMode, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    // The rtsps scheme matters for the keys as well: SDES lines carry them readable in the SDP, so
    // only TLS around the RTSP connection protects them.
    const std::string url = "rtsps://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.tlsPort()) +
                            "/cam/realmonitor?channel=1&subtype=0&srtpmode=" + GetParam().srtpMode;
    std::string pem = host.tlsIdentityPath();
    client = new CTestUdpClient(0);
    client->mediaTransportSettings().udp_recv_buf = 4 << 20;
    ASSERT_EQ(client->init(url.c_str(), owner.GetID(), 3, {}, pem.data(), false, CTestUdpClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
    ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    EXPECT_TRUE(frames.waitCount(0, 50, 20s));
    EXPECT_TRUE(frames.waitCount(1, 20, 20s));

    auto video = frames.frames(0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().getType(), 'I');
    size_t checked = 0;
    for (auto& f : video) {
        const uint8_t* buf = f.getBuffer();
        const auto len = static_cast<uint32_t>(f.size());
        ASSERT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(buf, len, true), 0);
        // The payload starts after the fixed header and an extension whose length is a byte of
        // that header: an extension of 8 bytes moves the start to headerSize + 8.
        const size_t head = Corsa::OXLayout::headerSize + buf[Corsa::OXLayout::offExtLength];
        // The lengths are unsigned, so without this check a frame that is too short would make the
        // subtraction below wrap to a huge size.
        ASSERT_GE(len, head + Corsa::OXLayout::trailerSize);
        std::string payload(reinterpret_cast<const char*>(buf) + head, len - head - Corsa::OXLayout::trailerSize);
        auto units = slices(payload);
        EXPECT_FALSE(units.empty());
        for (const std::string& unit : units) {
            // Searches the clip's whole stream for the slice, byte for byte. A wrongly decrypted
            // or missing packet inside a slice breaks the match, while a frame lost as a whole
            // does not.
            EXPECT_NE(annexB.find(unit), std::string::npos) << "a slice of " << unit.size() << " bytes is not the clip's";
            ++checked;
        }
    }
    // Guards against a loop that compared nothing: there must be at least as many slices as
    // frames.
    EXPECT_GE(checked, video.size());
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    // The session is closed and gone before the host stops, so the host's end is not taken for a
    // failed stream. The null pointer keeps TearDown from closing it a second time.
    client->close();
    client = nullptr;
    EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Keying, SrtpOwnServer,
                         ::testing::Values(OwnServerCase{"MikeyMessageInTheSdp", "1"},
                                           OwnServerCase{"SdesOverTls", "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

} // namespace
