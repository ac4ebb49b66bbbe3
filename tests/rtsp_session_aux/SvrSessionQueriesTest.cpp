/*
 * Checks the questions a server session answers about itself and the requests it sends to its
 * client: flow reports, key, encoding and adaptation settings, SRTP and video keys, and mixed
 * transport. The tests set session members directly, call one method, and compare its output with
 * what the fakes recorded. Fakes for the observer, key exchange and Vk exchange live on the test's
 * stack, and two of them are reached through factories that stay registered for one scope. Fake
 * media sessions are allocated with new, because the session destroys the one it holds. Fakes are
 * declared before the factories and sessions that use them, so they are destroyed after them.
 */
#include "AuxTestSession.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/IRtspSessionObserver.h"
#include "SecurityUnit/IVkExchange.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace Ostrel::Flumen;
using AuxTest::CAuxTestSession;
using AuxTest::CSettingsGuard;

namespace {

// A media session whose counters and options the test sets.
class CFakeMediaSession : public Corsa::CMediaSession {
public:
    CFakeMediaSession() : Corsa::CMediaSession(nullptr) {}
    int GetStatisticInfo(int& kind, uint64_t& a, uint64_t& b) override
    {
        // Keeps the requested kind so a test can check which statistic was asked for; the second
        // counter is always 0.
        lastKind = kind;
        a = sentBytes;
        b = 0;
        return 0;
    }
    int setOption(int id, const void* value, int len) override
    {
        // Keeps the raw bytes under the id, replacing an earlier value, so len must be the exact
        // byte count of value.
        options[id].assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + len);
        return 0;
    }
    int getOption(int id, void* value, int len) override
    {
        auto it = options.find(id);
        // An option that was not set, or one larger than the caller's buffer, gives -1 and leaves
        // the buffer alone. A larger buffer is filled only up to the stored size.
        if (it == options.end() || static_cast<int>(it->second.size()) > len)
            return -1;
        std::memcpy(value, it->second.data(), it->second.size());
        return 0;
    }
    int getSrtpKeyConfig(int track, Corsa::SrtpKeyConfig& config) override
    {
        // Makes the value depend on the track, so a key can be traced to its media: track 1 gives
        // 0x1001. The other fields are left as the caller passed them.
        config.ssrc = 0x1000u + static_cast<uint32_t>(track);
        return 0;
    }
    int configMedia(const Corsa::MediaConfigInfoRequest& request, Corsa::MediaConfigInfoResponse& response) override
    {
        // Recorded before the result is decided, so the list also contains a track that fails.
        configured.push_back(request.track);
        response.ssrc = 0x100u + static_cast<uint32_t>(request.track);
        return request.track == failTrack ? -1 : 0;
    }
    uint64_t sentBytes = 0;
    int lastKind = -1;
    std::vector<int> configured;
    // The track for which configMedia fails; -1 matches no real track.
    int failTrack = -1;
    std::map<int, std::vector<uint8_t>> options;
};

class CFakeObserver : public IRtspSessionObserver {
public:
    // Does nothing because the test owns the object on its stack and it must not be deleted.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeObserver", 1, 0, 0, "", ""); }
    int notifyFlowInfo(FlowInfo& info) override
    {
        // One report adds one entry to each of the four lists, so the same index in them belongs
        // to the same report. The texts are copied, with null stored as empty, so they do not
        // depend on the life of info's pointers.
        bytes.push_back(info.bytes);
        peers.push_back(info.peer ? info.peer : "");
        urls.push_back(info.url ? info.url : "");
        lastFlags.push_back(info.last);
        return 0;
    }
    std::vector<uint64_t> bytes;
    std::vector<std::string> peers;
    std::vector<std::string> urls;
    std::vector<uint8_t> lastFlags;
};

class CObserverFactory : public IRtspSessionObserver::IFactory {
public:
    // Registration lasts as long as this object, so a test turns the observer on by declaring the
    // factory and off by leaving the scope. The observer is held by reference and must outlive it.
    explicit CObserverFactory(CFakeObserver& observer) : m_observer(observer)
    {
        registerFactory(IRtspSessionObserver::IFactory::iid());
    }
    ~CObserverFactory() override { unregisterFactory(IRtspSessionObserver::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    // Hands out the same object on each call, so the test can read afterwards what the session
    // reported.
    Component::IUnknown* create() override { return &m_observer; }

private:
    CFakeObserver& m_observer;
};

class CFakeKeyExchange : public ISvrKeyExchange {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeKeys", 1, 0, 0, "", ""); }
    // Leaves the SDP untouched and returns the preset result, which lets a test make this step
    // fail.
    int initSdpInfo(Corsa::CSdpParser& sdp) override { return sdpAnswer; }
    int setKeyConfig(const void* config, int length) override
    {
        // The configuration arrives as an untyped pointer, so the length is the one check that it
        // really is an SrtpKeyConfig before it is copied.
        if (length != static_cast<int>(sizeof(Corsa::SrtpKeyConfig)))
            return -1;
        Corsa::SrtpKeyConfig key;
        std::memcpy(&key, config, sizeof key);
        keys.push_back(key);
        return 0;
    }
    std::vector<Corsa::SrtpKeyConfig> keys;
    int sdpAnswer = 0;
};

class CFakeVkExchange : public SecurityUnit::IVkExchange {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeVk", 1, 0, 0, "", ""); }
    bool setPublicKeyInfo(const SecurityUnit::VkKeyInfo& info) override
    {
        // Uses the given length rather than a terminator, so stray characters such as a trailing
        // line break would show up in the comparison.
        publicKey.assign(reinterpret_cast<const char*>(info.data), static_cast<size_t>(info.length));
        return acceptKey;
    }
    bool getEncKeyInfo(SecurityUnit::VkKeyInfo& info) override
    {
        // Writes four bytes whatever keyLength says, so a test can claim a length of 900 without
        // supplying that many. The caller's buffer must hold at least four.
        std::memcpy(info.data, "\x01\x02\x03\x04", 4);
        info.length = keyLength;
        return true;
    }
    std::string publicKey;
    bool acceptKey = true;
    int keyLength = 4;
};

class CVkFactory : public SecurityUnit::IVkExchange::IFactory {
public:
    explicit CVkFactory(CFakeVkExchange& vk) : m_vk(vk) { registerFactory(iid()); }
    ~CVkFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_vk; }
    Component::IUnknown* create(const void* config) override
    {
        // Counts only this overload, so the counter also shows that the exchange was created with
        // a configuration.
        ++creations;
        return &m_vk;
    }
    int creations = 0;

private:
    CFakeVkExchange& m_vk;
};

} // namespace

TEST(SessionQueriesTest, FlowReportsAddUpToTheTotal)
{
    CFakeObserver observer;
    CObserverFactory registration(observer);
    CAuxTestSession session;
    auto* media = new CFakeMediaSession();
    // The session destroys this object, so media may be used only while the session exists.
    session.m_mediaSession = media;
    session.m_urlInfo.content = "cam/realmonitor?channel=1&subtype=0";
    session.setPeerAddress(Tessel::CSockAddrStorage("10.0.0.5", 5000));
    media->sentBytes = 1000;
    session.notifyMediaFlow(0);
    // The counter is a running total while each report carries the increase: 1000 first, then 2500
    // - 1000 = 1500. The argument of notifyMediaFlow arrives as the report's last flag.
    media->sentBytes = 2500;
    session.notifyMediaFlow(1);
    ASSERT_EQ(observer.bytes.size(), 2u);
    EXPECT_EQ(observer.bytes[0] + observer.bytes[1], 2500u);
    EXPECT_EQ(observer.bytes[1], 1500u);
    EXPECT_EQ(observer.lastFlags, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(observer.peers[0], "10.0.0.5:5000");
    EXPECT_EQ(observer.urls[0], "cam/realmonitor?channel=1&subtype=0");
    EXPECT_EQ(media->lastKind, 2);
    EXPECT_EQ(session.m_lastReportedBytes.load(), 2500u);
}

TEST(SessionQueriesTest, PeerTextOfIpv6InBrackets)
{
    CAuxTestSession session;
    // Without a peer address the text is empty, not a lone colon and port.
    EXPECT_EQ(session.peerEndpointText(), "");
    session.setPeerAddress(Tessel::CSockAddrStorage("2001:db8::1", 554));
    EXPECT_EQ(session.peerEndpointText(), "[2001:db8::1]:554");
    // An IPv4 address mapped into IPv6 is written as plain IPv4, without brackets.
    session.setPeerAddress(Tessel::CSockAddrStorage("::ffff:10.0.0.5", 80));
    EXPECT_EQ(session.peerEndpointText(), "10.0.0.5:80");
}

TEST(SessionQueriesTest, FlowCalculationByStreamKindAndRemoteness)
{
    struct Case {
        uint32_t mask;
        int urlType;
        bool talk;
        const char* peer;
        bool on;
    };
    // Talk needs mask bit 1, urlType 0 needs 2 and urlType 1 needs 4, so mask 3 is not enough for
    // urlType 1. With mask 7 the stream kind always matches, and those rows stay off because the
    // peer is a loopback address or equals the local address 10.0.0.9.
    const Case cases[] = {
        {2, 0, false, "10.0.0.5", true},  {2, 0, true, "10.0.0.5", false}, {1, 0, true, "10.0.0.5", true},
        {4, 1, false, "10.0.0.5", true},  {3, 1, false, "10.0.0.5", false}, {7, 0, false, "127.0.0.1", false},
        {7, 0, false, "::1", false},      {7, 0, false, "10.0.0.9", false}, {0, 0, false, "10.0.0.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " mask " + std::to_string(c.mask));
        RtspSvrSessionConfig config;
        config.mediaFlowCalc.streamTypeMask = c.mask;
        CSettingsGuard settings(config);
        CAuxTestSession session;
        auto* media = new CFakeMediaSession();
        session.m_mediaSession = media;
        session.m_isTalk = c.talk;
        session.m_localAddressText = "10.0.0.9";
        session.setPeerAddress(Tessel::CSockAddrStorage(c.peer, 5000));
        session.configureFlowCalc(c.urlType);
        EXPECT_EQ(session.m_flowCalc, c.on);
        // The media session must be told through option 1 exactly when the calculation is on; the
        // map holds an id at most once, so count is 0 or 1.
        EXPECT_EQ(media->options.count(1) == 1, c.on);
    }
}

TEST(SessionQueriesTest, KeyInformation)
{
    CAuxTestSession session;
    CSvrSessionBase::SessionKeyInfo info;
    // Without a media session there is no key information, even though the URL data could be read.
    EXPECT_LT(session.get_SessionKeyInfo(info), 0);
    auto* media = new CFakeMediaSession();
    session.m_mediaSession = media;
    session.m_urlInfo.urlType = 0;
    session.m_urlInfo.channel = 3;
    session.m_urlInfo.subtype = 1;
    ASSERT_EQ(session.get_SessionKeyInfo(info), 0);
    EXPECT_EQ(info.channel, 3);
    EXPECT_EQ(info.subtype, 1);
    // Converted to the base class first, because a void pointer keeps the bare address and the
    // base part need not start where the derived object does.
    EXPECT_EQ(info.session, static_cast<void*>(static_cast<CSvrSessionBase*>(&session)));
    // Playback: the source tells.
    session.m_urlInfo.urlType = 1;
    // The channel sits in the upper 32 bits and the subtype in the lower 32, here 5 and 2. The URL
    // data still says 3 and 1, so the results below can come only from option 11.
    const uint64_t source = (uint64_t{5} << 32) | 2u;
    media->setOption(11, &source, sizeof source);
    ASSERT_EQ(session.get_SessionKeyInfo(info), 0);
    EXPECT_EQ(info.channel, 5);
    EXPECT_EQ(info.subtype, 2);
}

TEST(SessionQueriesTest, EncodeAndAdaptationSettingsOfTheSessionStream)
{
    RtspSvrSessionConfig config;
    // An entry is found by its first two values, channel and subtype. Channel 1 with subtype 1
    // selects the second one, giving flag 0 and value1 512.
    config.encode.entries.push_back({1, 0, true, 4096, 1});
    config.encode.entries.push_back({1, 1, false, 512, 0});
    CSettingsGuard settings(config);
    CAuxTestSession session;
    session.m_urlInfo.channel = 1;
    session.m_urlInfo.subtype = 1;
    CSvrSessionBase::SessionEncodeConfig encode;
    EXPECT_EQ(session.get_SessionEncodeConfig(encode), 0);
    EXPECT_EQ(encode.flag, 0);
    EXPECT_EQ(encode.value1, 512u);
    // No entry has subtype 3: the call still returns 0 and leaves the caller's struct as it was,
    // which the preset 77 makes visible.
    session.m_urlInfo.subtype = 3;
    CSvrSessionBase::SessionEncodeConfig unchanged;
    unchanged.value1 = 77;
    EXPECT_EQ(session.get_SessionEncodeConfig(unchanged), 0);
    EXPECT_EQ(unchanged.value1, 77u);

    auto pliant = std::make_shared<CPliantAdaptorConfig>();
    pliant->count = 2;
    // The table is indexed by channel, so channel 1 uses flags[1]. Subtype 0 reads main, subtype 1
    // reads extra[0] and subtype 2 reads extra[1], hence the expected 1, 0, 1.
    pliant->flags.resize(2);
    pliant->flags[1].main = true;
    pliant->flags[1].extra[0] = false;
    pliant->flags[1].extra[1] = true;
    // The configuration is shared beyond this session, so the old one is kept and put back at the
    // end. The checks in between are EXPECT, which do not leave the function, so the last line is
    // reached even when one fails.
    const auto previous = sharedPliantAdaptorConfig();
    replaceSharedPliantAdaptorConfig(pliant);
    // Neither 0 nor 1, so a result that was not written can be told from a real answer.
    uint8_t enabled = 9;
    session.m_urlInfo.subtype = 0;
    session.get_SessionVrqConfig(enabled);
    EXPECT_EQ(enabled, 1);
    session.m_urlInfo.subtype = 1;
    session.get_SessionVrqConfig(enabled);
    EXPECT_EQ(enabled, 0);
    session.m_urlInfo.subtype = 2;
    session.get_SessionVrqConfig(enabled);
    EXPECT_EQ(enabled, 1);
    enabled = 9;
    session.m_urlInfo.channel = 2; // beyond the table
    session.get_SessionVrqConfig(enabled);
    EXPECT_EQ(enabled, 9);
    replaceSharedPliantAdaptorConfig(previous);
}

TEST(SessionQueriesTest, ServerRequestsToTheClient)
{
    CAuxTestSession session;
    session.m_rtspInfo->url = "rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0";
    session.m_rtspInfo->session = "12345";
    // The starting number is read rather than assumed; the two requests must then carry first and
    // first + 1.
    const uint32_t first = session.m_serverCSeq;
    ASSERT_EQ(session.sendParameterCmd(rtspSetParameter, "OffLine:File Over\r\n"), 0);
    ASSERT_EQ(session.sendParameterCmd(rtspGetParameter, "Ping", {{"X-Extra", "1", 'l'}}), 0);
    // Only the two parameter methods are accepted here. The refused call sends nothing and uses up
    // no sequence number, which is why two messages are found and the counter ends at first + 2.
    EXPECT_LT(session.sendParameterCmd(rtspPlay, "x"), 0);
    ASSERT_EQ(session.sent.size(), 2u);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(session.sent[0].rfind("SET_PARAMETER rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0 RTSP/1.0", 0),
              0u);
    EXPECT_NE(session.sent[0].find("Content-Type: text/parameters"), std::string::npos);
    EXPECT_NE(session.sent[0].find("OffLine:File Over"), std::string::npos);
    EXPECT_NE(session.sent[0].find("CSeq: " + std::to_string(first)), std::string::npos);
    EXPECT_EQ(session.sent[1].rfind("GET_PARAMETER ", 0), 0u);
    EXPECT_NE(session.sent[1].find("X-Extra: 1"), std::string::npos);
    EXPECT_NE(session.sent[1].find("CSeq: " + std::to_string(first + 1)), std::string::npos);
    EXPECT_EQ(session.m_serverCSeq, first + 2);
}

// The offline notice with the session's trace: the notice line and the
// trace make one body that its Content-Length frames, with no chunked
// framing beside it; the trace after the notice line is the report's text.
TEST(SessionQueriesTest, OffLineNoticeWithTraceHasOneFraming)
{
    // Has to come before the state object is requested by its class id below.
    initFlumenSvrStatComponent();
    CAuxTestSession session;
    session.m_report.state =
        Component::createComponentObject<ISessionState>(nullptr, Component::ClassID("Flumen::CSvrSessState"));
    ASSERT_FALSE(session.m_report.state.empty());
    session.m_rtspInfo->url = "rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0";
    session.m_traceLevel = CRtspUrlParser::traceNormal;
    // Gives the state an exit event, so that the trace read back next is not empty.
    ASSERT_TRUE(session.m_report.state->setExitStat("end", 5, "gone"));
    std::string trace;
    // Read before sending, so the body can be compared with the exact text that the state reports.
    ASSERT_TRUE(session.m_report.state->getEventInfo(ISessionState::eventExit, trace, -1));
    ASSERT_FALSE(trace.empty());

    ASSERT_TRUE(session.sendOffLine(true));
    ASSERT_EQ(session.sent.size(), 1u);
    const std::string& notice = session.sent[0];
    const size_t blank = notice.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << notice;
    // Adding 2 keeps the line break of the last header, so each header can be matched together
    // with its ending. The body starts after all four characters of the separator.
    const std::string head = notice.substr(0, blank + 2);
    const std::string body = notice.substr(blank + 4);
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_NE(head.find("Private-Type: TraceInfo\r\n"), std::string::npos) << head;
    // The length is taken from the bytes really found after the blank line, so it must cover the
    // notice line and the trace together.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << notice;
    EXPECT_EQ(body, "OffLine:TraceInfo\r\n" + trace);
}

TEST(SessionQueriesTest, SrtpKeysForTheSdp)
{
    const char* sdpText = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                          "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n"
                          "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\n";
    RtspSvrSessionConfig config;
    config.srtpEncrypt.enctype = 2;
    config.srtpEncrypt.keylen = 30;
    // Fills exactly the 30 bytes announced by keylen, so checking key[29] later shows that the
    // last byte was copied too.
    std::memset(config.srtpEncrypt.key, 0xAB, 30);
    CSettingsGuard settings(config);

    CFakeKeyExchange keys;
    CAuxTestSession session;
    Corsa::CSdpParser sdp;
    ASSERT_EQ(sdp.attach(sdpText), 0);
    EXPECT_LT(session.initSrtpSdpInfo(sdp), 0); // no media session, no keys
    session.m_mediaSession = new CFakeMediaSession();
    // The session now points to a stack object. keys is declared before the session and its
    // destroy does nothing, so the object stays valid for as long as the session can use it.
    session.m_keyExchange = Component::TComPtr<ISvrKeyExchange>(&keys, nullptr);
    Component::CComponentHelper::addRef(&keys);

    session.m_urlInfo.srtpMode = 2; // "srtpmode=3": the configured key
    ASSERT_EQ(session.initSrtpSdpInfo(sdp), 0);
    // One key is set per media section, in SDP order. The second has track 1 and ssrc 0x1000 + 1,
    // so the ssrc comes from the media session while type and key come from the settings.
    ASSERT_EQ(keys.keys.size(), 2u);
    EXPECT_EQ(keys.keys[1].trackIndex, 1);
    EXPECT_EQ(keys.keys[1].ssrc, 0x1001u);
    EXPECT_EQ(keys.keys[0].encryptType, 2);
    EXPECT_EQ(keys.keys[0].keyLen, 30);
    EXPECT_EQ(keys.keys[0].key[29], 0xAB);

    // Without this, keys[0] would still be the key of the previous call.
    keys.keys.clear();
    session.m_urlInfo.srtpMode = 0;
    ASSERT_EQ(session.initSrtpSdpInfo(sdp), 0);
    // In this mode the configured key is ignored although it is still set: the type is 1 and the
    // key length 0.
    EXPECT_EQ(keys.keys[0].encryptType, 1);
    EXPECT_EQ(keys.keys[0].keyLen, 0);

    // Keyed SRTP modes are refused for shared multicast streams; MIKEY of
    // "srtpmode=1" is not.
    session.m_urlInfo.multicast = true;
    for (int mode : {1, 2}) {
        session.m_urlInfo.srtpMode = mode;
        EXPECT_LT(session.initSrtpSdpInfo(sdp), 0);
    }
    session.m_urlInfo.srtpMode = 0;
    EXPECT_EQ(session.initSrtpSdpInfo(sdp), 0);

    // Mode 0 has just succeeded, so the failure now comes from the key exchange, whose negative
    // result must be passed on.
    keys.sdpAnswer = -1;
    EXPECT_LT(session.initSrtpSdpInfo(sdp), 0);
    session.m_keyExchange.reset();
    // Not a shared channel after all: the session destroys its media session.
    session.m_urlInfo.multicast = false;
}

TEST(SessionQueriesTest, TrackIdsBeyondEightAreRefused)
{
    CFakeKeyExchange keys;
    CAuxTestSession session;
    session.m_mediaSession = new CFakeMediaSession();
    session.m_keyExchange = Component::TComPtr<ISvrKeyExchange>(&keys, nullptr);
    Component::CComponentHelper::addRef(&keys);
    Corsa::CSdpParser sdp;
    ASSERT_EQ(sdp.attach("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                         "a=control:trackID=9\r\n"),
              0);
    // The SDP text was accepted by attach, so it is initSrtpSdpInfo that turns down track id 9.
    EXPECT_LT(session.initSrtpSdpInfo(sdp), 0);
    session.m_keyExchange.reset();
}

TEST(SessionQueriesTest, EncryptedVideoKeyAnswer)
{
    CFakeVkExchange vk;
    CVkFactory factory(vk);
    CAuxTestSession session;
    char out[1024];
    // A null output buffer is answered with an error instead of being written to.
    EXPECT_LT(session.getEncVk(nullptr, 0), 0);

    // The prefix is there but no key follows it. This is an error for the request, yet it does not
    // end the session.
    session.m_rtspInfo->parameter->body = "PublicKey:";
    EXPECT_LT(session.getEncVk(out, sizeof out), 0);
    EXPECT_TRUE(session.exitCodes().empty()); // no key, no end

    // The prefix and the trailing line break are cut off before the key reaches the exchange.
    session.m_rtspInfo->parameter->body = "PublicKey:MFkwEwYHKoZIzj0C\r\n";
    ASSERT_EQ(session.getEncVk(out, sizeof out), 0);
    EXPECT_EQ(vk.publicKey, "MFkwEwYHKoZIzj0C");
    // Base64 of the four bytes 01 02 03 04: the first three give AQID, and the remaining one gives
    // BA with two padding characters.
    EXPECT_STREQ(out, "AQIDBA==");
    EXPECT_EQ(factory.creations, 1);

    // In Base64, 900 bytes become 1200 characters, which do not fit in the 1024 of out. Unlike a
    // missing key, this failure leaves an exit code.
    vk.keyLength = 900; // more than the answer can carry
    EXPECT_LT(session.getEncVk(out, sizeof out), 0);
    EXPECT_EQ(session.exitCodes(), std::vector<uint32_t>{0x330000});

    // A new session starts without exit codes, so the one found below belongs to the refused key.
    // keyLength goes back to 4 so that the refusal is the sole cause.
    CAuxTestSession refused;
    vk.acceptKey = false;
    vk.keyLength = 4;
    refused.m_rtspInfo->parameter->body = "PublicKey:abc";
    EXPECT_LT(refused.getEncVk(out, sizeof out), 0);
    EXPECT_EQ(refused.exitCodes(), std::vector<uint32_t>{0x330000});
}

TEST(SessionQueriesTest, UserAndSessionUri)
{
    CAuxTestSession session;
    // Filled beforehand to show that a failed lookup clears the caller's string rather than
    // leaving an old name in it.
    std::string user = "x";
    EXPECT_LT(session.getUser(user), 0);
    EXPECT_TRUE(user.empty());
    session.m_urlInfo.content = "cam/realmonitor?channel=1&subtype=0";
    EXPECT_EQ(session.getSessionUri(), "cam/realmonitor?channel=1&subtype=0");
}

TEST(SessionQueriesTest, TalkFramesGoToTheSink)
{
    CAuxTestSession session;
    // A default-constructed frame counts as invalid and gives 0, while one created with a size of
    // 16 gives 1.
    Corsa::CMediaFrame empty;
    EXPECT_EQ(session.putTalkFrame(0, empty), 0);
    Corsa::CMediaFrame frame(16);
    EXPECT_EQ(session.putTalkFrame(0, frame), 1); // no sink: the frame's validity
}

TEST(SessionQueriesTest, MixedTransportConfiguresVideoAndTheFirstAudio)
{
    CAuxTestSession session;
    Corsa::MediaConfigInfoRequest request;
    Corsa::MediaConfigInfoResponse first;
    EXPECT_LT(session.configMixMedia(request, first), 0); // no media session
    auto* media = new CFakeMediaSession();
    session.m_mediaSession = media;
    // Audio comes before video, and both kinds occur twice, so the outcome cannot depend on a
    // fixed position. Tracks 0, 1 and 4 are configured: the first audio and both videos, but
    // neither the second audio nor the application section.
    ASSERT_EQ(session.m_sdpParser->attach("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                                          "m=audio 0 RTP/AVP 8\r\na=control:trackID=0\r\n"
                                          "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n"
                                          "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n"
                                          "m=application 0 RTP/AVP 107\r\na=control:trackID=3\r\n"
                                          "m=video 0 RTP/AVP 97\r\na=control:trackID=4\r\n"),
              0);
    ASSERT_EQ(session.configMixMedia(request, first), 0);
    EXPECT_EQ(media->configured, (std::vector<int>{0, 1, 4}));
    // The caller gets the answer for the first configured track, 0x100 + 0, not that of a later
    // one such as 0x104.
    EXPECT_EQ(first.ssrc, 0x100u);
    media->configured.clear();
    // Track 4 is the last to be configured, so tracks 0 and 1 have already succeeded; the call as
    // a whole must still fail.
    media->failTrack = 4;
    EXPECT_LT(session.configMixMedia(request, first), 0);
}
