#include "AuxTestSession.h"

#include "Rtsp/Server/SvrSessionRequestHooks.h"

#include "Fundus/Time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;
using AuxTest::CAuxTestSession;
using AuxTest::CSettingsGuard;

namespace {

char* identityMap(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

char* refusingMap(const char*, char*, unsigned) { return nullptr; }

RtspSvrSessionConfig mappingSettings()
{
    RtspSvrSessionConfig config;
    config.urlMapProc = AuxTest::asSetting(UrlMapProc(&identityMap));
    return config;
}

struct UrlCase {
    const char* url;
    int urlType;
    int channel;
    int subtype;
    int packetType;
    int urlStyle;
    int srtpMode;
    bool multicast;
    const char* content; // nullptr: not checked
};

} // namespace

TEST(SessionUrlTest, UrlFormsToFields)
{
    const UrlCase cases[] = {
        {"rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0", 0, 0, 0, 99, 0, 3, false,
         "cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=0&subtype=1", 0, -1, 1, 99, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=4&subtype=2&proto=Onvif", 0, 3, 2, 99, 1, 3, false,
         "cam/realmonitor?channel=4&subtype=2"},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=2&subtype=0&proto=Private3", 0, 1, 0, 99, 2, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&packtype=TsOverRtp", 0, 0, 0, 3, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&packtype=PsOverRtp", 0, 0, 0, 4, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&packtype=RtpPrivate", 0, 0, 0, 5, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&packtype=XPrivate", 0, 0, 0, 21, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&packtype=Private", 0, 0, 0, 1, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&oxpacket=true", 0, 0, 0, 5, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&srtpmode=1", 0, 0, 0, 99, 0, 0, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&srtpmode=2", 0, 0, 0, 99, 0, 1, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&srtpmode=3", 0, 0, 0, 99, 0, 2, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=1&unicast=false", 0, 0, 1, 99, 0, 3, true,
         "cam/realmonitor?channel=1&subtype=1"},
        {"rtsp://10.0.0.1/cam/playback?channel=2&subtype=1&starttime=2026_01_02_03_04_05&endtime=2026_01_02_04_04_05",
         1, 1, 1, 99, 0, 3, false, nullptr},
        {"rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&authbasic=YWRtaW46cHc=", 0, 0, 0, 99, 0, 3, false,
         "cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://10.0.0.1/some/unknown/path", 2, -1, -1, 99, 0, 3, false, nullptr},
    };
    CSettingsGuard settings(mappingSettings());
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        CAuxTestSession session;
        ASSERT_EQ(session.parse_url(c.url), 0);
        const SvrUrlInfo& info = session.m_urlInfo;
        EXPECT_EQ(info.urlType, c.urlType);
        EXPECT_EQ(info.channel, c.channel);
        EXPECT_EQ(info.subtype, c.subtype);
        EXPECT_EQ(info.packetType, c.packetType);
        EXPECT_EQ(info.urlStyle, c.urlStyle);
        EXPECT_EQ(info.srtpMode, c.srtpMode);
        EXPECT_EQ(info.multicast, c.multicast);
        if (c.content) {
            EXPECT_EQ(info.content, c.content);
        }
        // Credentials of the URL never become part of the source id.
        EXPECT_EQ(info.content.find("authbasic"), std::string::npos);
        // Only a multicast URL has a share key; none of these a source text.
        EXPECT_EQ(info.rare.held(), c.multicast);
        EXPECT_EQ(info.rare.view().multicastSourceId.empty(), !c.multicast);
    }
}

TEST(SessionUrlTest, QueryValuesOfPlaybackAndTalk)
{
    CSettingsGuard settings(mappingSettings());
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=5&decDescri=EnclastInall&"
                                "withaudio=false&ssm=true&speed=2&scale=0&extsourceinfo=abc"),
              0);
    const SvrUrlInfo& info = session.m_urlInfo;
    EXPECT_EQ(info.decDescri, 3);
    EXPECT_EQ(info.withAudio, 0);
    EXPECT_TRUE(info.ssm);
    EXPECT_DOUBLE_EQ(info.speed, 2.0);
    EXPECT_DOUBLE_EQ(info.scale, 1.0); // the parser reads 0 as 1
    EXPECT_EQ(info.rare.view().extSourceInfo, "abc");
    // A client-given source text is no remote-source URL.
    EXPECT_TRUE(info.rare.view().sourceUrl.empty());
}

TEST(SessionUrlTest, MulticastSourceIdOfPrivatePackingOverIpv6)
{
    CSettingsGuard settings(mappingSettings());
    CAuxTestSession session;
    session.m_ipv6 = true;
    ASSERT_EQ(session.parse_url("rtsp://[::1]/cam/realmonitor?channel=1&subtype=0&unicast=false&packtype=RtpPrivate"),
              0);
    EXPECT_TRUE(session.m_urlInfo.multicast);
    EXPECT_TRUE(session.m_urlInfo.multicastRtpPrivate);
    EXPECT_EQ(session.m_urlInfo.rare.view().multicastSourceId, "cam/realmonitor?channel=1&subtype=0&oxpacket=true&iptype=ipv6");
    // A shared stream keeps its content: no per-session suffix.
    EXPECT_EQ(session.m_urlInfo.content, "cam/realmonitor?channel=1&subtype=0");
}

// The "&session=" token of a URL content ("" when none).
std::string sourceTokenOf(const std::string& content)
{
    const size_t at = content.find("&session=");
    return at == std::string::npos ? std::string() : content.substr(at + 9);
}

// The forms in which a session's address could be written.
std::vector<std::string> addressForms(const CSvrSessionBase* session)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(session));
    const std::string pointer = text;
    const auto address = reinterpret_cast<uintptr_t>(session);
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(address));
    return {pointer, text, std::to_string(static_cast<uint32_t>(address)), std::to_string(address)};
}

TEST(SessionUrlTest, LiveSourcesOfTheirOwnWhenReuseIsOff)
{
    {
        CSettingsGuard settings(mappingSettings());
        CAuxTestSession session;
        CAuxTestSession other;
        ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&livereuse=false"), 0);
        const std::string token = sourceTokenOf(session.m_urlInfo.content);
        ASSERT_FALSE(token.empty()) << session.m_urlInfo.content;
        // The session's own for its life, another session's for that one,
        // and nothing of where the session lives.
        ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&livereuse=false"), 0);
        EXPECT_EQ(sourceTokenOf(session.m_urlInfo.content), token);
        ASSERT_EQ(other.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&livereuse=false"), 0);
        EXPECT_NE(sourceTokenOf(other.m_urlInfo.content), token);
        for (const std::string& form : addressForms(&session))
            EXPECT_EQ(session.m_urlInfo.content.find(form), std::string::npos) << form;
        ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0"), 0);
        EXPECT_EQ(session.m_urlInfo.content, "cam/realmonitor?channel=1&subtype=0");
    }
    RtspSvrSessionConfig config = mappingSettings();
    config.liveNoreuse = 1;
    CSettingsGuard settings(config);
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0"), 0);
    const std::string token = sourceTokenOf(session.m_urlInfo.content);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(session.m_urlInfo.content, "cam/realmonitor?channel=1&subtype=0&session=" + token);
    // Playback never gets the suffix.
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/playback?channel=1&subtype=0&starttime=2026_01_02_03_04_05"), 0);
    EXPECT_EQ(session.m_urlInfo.content.find("&session="), std::string::npos);
}

// The keep-alive request the server sends a quiet client: the URL carries
// the session's source token and the Session is the one the client was
// given; neither tells the session's address.
TEST(SessionUrlTest, KeepAliveRequestCarriesNoAddress)
{
    RtspSvrSessionConfig config = mappingSettings();
    config.sendKeepAliveEnable = 1;
    CSettingsGuard settings(config);
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&livereuse=false"), 0);
    session.m_rtspInfo->url = "rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&livereuse=false";
    session.m_rtspInfo->session = "4711";
    session.m_keepAliveSeconds = 60;
    session.m_lastRequestMs = Fundus::CTime::getCurrentMilliSecond();
    session.alive_Timeout();
    ASSERT_EQ(session.sent.size(), 1u);
    const std::string& request = session.sent[0];
    EXPECT_NE(request.find("&session=" + sourceTokenOf(session.m_urlInfo.content) + " RTSP/1.0"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nSession: 4711\r\n"), std::string::npos) << request;
    for (const std::string& form : addressForms(&session))
        EXPECT_EQ(request.find(form), std::string::npos) << form << "\n" << request;
}

TEST(SessionUrlTest, TraceLevelWidensTheEventMaskOnce)
{
    CSettingsGuard settings(mappingSettings());
    CAuxTestSession session;
    session.m_sessionEvent.eventMask = 0x100;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&traceinfo=normal"), 0);
    EXPECT_EQ(session.m_traceLevel, 1);
    EXPECT_EQ(session.m_sessionEvent.eventMask, 0x100u | 39u);
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&traceinfo=debug"), 0);
    EXPECT_EQ(session.m_traceLevel, 1);
    EXPECT_EQ(session.m_sessionEvent.eventMask, 0x100u | 39u);

    CAuxTestSession debug;
    debug.m_sessionEvent.eventMask = 0;
    ASSERT_EQ(debug.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&traceinfo=debug"), 0);
    EXPECT_EQ(debug.m_traceLevel, 2);
    EXPECT_EQ(debug.m_sessionEvent.eventMask, 63u);
}

TEST(SessionUrlTest, RefusalsLeaveTheFieldsAsTheyWere)
{
    {
        CSettingsGuard settings(RtspSvrSessionConfig{});
        CAuxTestSession session;
        EXPECT_LT(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=3&subtype=0"), 0);
        EXPECT_EQ(session.m_urlInfo.urlType, 2);
        EXPECT_EQ(session.m_urlInfo.channel, -1);
        EXPECT_TRUE(session.m_urlInfo.content.empty());
    }
    CSettingsGuard settings(mappingSettings());
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=3&subtype=1"), 0);
    EXPECT_LT(session.parse_url(""), 0);
    EXPECT_LT(session.parse_url(nullptr), 0);
    EXPECT_LT(session.parse_url("http://10.0.0.1/cam/realmonitor?channel=1&subtype=0"), 0);
    EXPECT_EQ(session.m_urlInfo.channel, 2);
    EXPECT_EQ(session.m_urlInfo.subtype, 1);

    RtspSvrSessionConfig refusing;
    refusing.urlMapProc = AuxTest::asSetting(UrlMapProc(&refusingMap));
    CSettingsGuard refusal(refusing);
    EXPECT_LT(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0"), 0);
    EXPECT_EQ(session.m_urlInfo.channel, 2);
}

namespace {
int g_srcTypeCalls = 0;
int playbackSource(const char* url, char* out, int size)
{
    ++g_srcTypeCalls;
    std::snprintf(out, static_cast<size_t>(size),
                  "rtsp://10.0.0.1/cam/playback?channel=7&subtype=1&starttime=2026_01_02_03_04_05");
    return 1;
}

bool hostUrlParser(const char* url, SvrUrlKeyInfo& key, std::string& streamId, std::string& sessionId)
{
    // The host never sees our trace switch.
    if (std::strstr(url, "traceinfo="))
        return false;
    key.type = 0;
    key.liveChannel = 5;
    key.liveSubtype = 2;
    streamId = "stream-1";
    return true;
}
} // namespace

TEST(SessionUrlTest, SourceTypeProcedureDecidesTheKindOncePerSession)
{
    g_srcTypeCalls = 0;
    RtspSvrSessionConfig config;
    config.srcTypeProc = AuxTest::asSetting(SrcTypeProc(&playbackSource));
    CSettingsGuard settings(config);
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/alias"), 0);
    EXPECT_EQ(session.m_urlInfo.urlType, 1);
    EXPECT_EQ(session.m_urlInfo.channel, 6);
    EXPECT_EQ(session.m_urlInfo.subtype, 1);
    EXPECT_EQ(session.m_urlInfo.content, "cam/playback?channel=7&subtype=1&starttime=2026_01_02_03_04_05");
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/alias"), 0);
    EXPECT_EQ(g_srcTypeCalls, 1);
    EXPECT_EQ(session.m_urlInfo.srcKind, 1);
    EXPECT_EQ(session.m_urlInfo.content, "cam/playback?channel=7&subtype=1&starttime=2026_01_02_03_04_05");
    EXPECT_EQ(session.m_urlInfo.rare.view().realUrl,
              "rtsp://10.0.0.1/cam/playback?channel=7&subtype=1&starttime=2026_01_02_03_04_05");
}

TEST(SessionUrlTest, HostUrlParserOverridesTheKeyInformation)
{
    RtspSvrSessionConfig config = mappingSettings();
    config.urlParserProc = AuxTest::asSetting(UrlParserProc(&hostUrlParser));
    CSettingsGuard settings(config);
    CAuxTestSession session;
    ASSERT_EQ(session.parse_url("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&traceinfo=normal"), 0);
    EXPECT_EQ(session.m_urlInfo.urlType, 0);
    EXPECT_EQ(session.m_urlInfo.channel, 4);
    EXPECT_EQ(session.m_urlInfo.subtype, 2);
}

TEST(SessionUrlTest, PushUrls)
{
    CAuxTestSession session;
    EXPECT_EQ(session.parse_push_url("rtsp://10.0.0.1:554"), 0);
    EXPECT_TRUE(session.m_urlInfo.content.empty());
    EXPECT_EQ(session.parse_push_url("RTSP://10.0.0.1:554/push/stream?x=1"), 0);
    EXPECT_EQ(session.m_urlInfo.content, "push/stream?x=1");
    EXPECT_EQ(session.parse_push_url("rtsp://10.0.0.1:554/"), 0);
    EXPECT_EQ(session.m_urlInfo.content, "push/stream?x=1");
    EXPECT_LT(session.parse_push_url(""), 0);
    EXPECT_LT(session.parse_push_url("http://10.0.0.1/x"), 0);
}

TEST(SessionUrlTest, RequestUrlOfTheRequestLine)
{
    EXPECT_EQ(CAuxTestSession::requestUrlOf("DESCRIBE rtsp://h/a?b=1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"), "rtsp://h/a?b=1");
    EXPECT_EQ(CAuxTestSession::requestUrlOf("SETUP RTSPS://h/a,x RTSP/1.0\r\n"), "RTSPS://h/a");
    EXPECT_EQ(CAuxTestSession::requestUrlOf("OPTIONS * RTSP/1.0\r\nX: rtsp://h/b\r\n\r\n"), "");
    EXPECT_EQ(CAuxTestSession::requestUrlOf(nullptr), "");
    const std::string longUrl = "rtsp://h/" + std::string(3000, 'a');
    EXPECT_EQ(CAuxTestSession::requestUrlOf(("DESCRIBE " + longUrl + " RTSP/1.0\r\n").c_str()).size(), 1023u);
}
