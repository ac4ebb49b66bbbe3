/*
 * Exercises the authentication of a server session request by request, inside one process.
 * settingsWith builds the configuration, a CSettingsGuard publishes it, and CAuxTestSession runs
 * the request text through process_authority and returns the reply with its status and challenges.
 * Basic and Digest answers are checked against accounts that the fixture registers;
 * CScriptedModule takes their place where a test needs a chosen verdict or wants to see what
 * reaches the module. Digest logins need two steps, since the answer is computed from the
 * challenge in an earlier 401 of the same session.
 */
#include "AuxTestSession.h"

#include "AuthCenter/RtspClientAuthen.h"
#include "components/auth/HostAccounts.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace Ostrel::Flumen;
using AuxTest::CAuxTestSession;
using AuxTest::CSettingsGuard;
using AuxTest::Reply;

namespace {

constexpr const char* liveUrl = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";
constexpr const char* secondChannelUrl = "rtsp://127.0.0.1:554/cam/realmonitor?channel=2&subtype=0";

char* identityMap(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

// The tests use type 0 for no check, 1 for Basic, 2 for Digest and 3 where Basic depends on the
// connection; 5 has no module of its own and works with an injected one. sha256 sets the flag that
// create_auth_module reads as capsSource 1; channelAuth 1 is set for the tests of channel rights.
RtspSvrSessionConfig settingsWith(uint32_t authType, bool sha256 = false, uint8_t channelAuth = 0)
{
    RtspSvrSessionConfig config;
    config.rtspAuthType = authType;
    config.block72.flag = sha256 ? 1 : 0;
    config.channelAuth = channelAuth;
    config.urlMapProc = AuxTest::asSetting(UrlMapProc(&identityMap));
    return config;
}

std::string request(const char* method, const std::string& url, uint32_t cseq, const std::string& authorization = "")
{
    // The CSeq in the text repeats the number given to CAuxTestSession::request, which finds the
    // reply by it. An empty authorization leaves the header out, as in a client's first request.
    std::string text = std::string(method) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!authorization.empty())
        text += "Authorization: " + authorization + "\r\n";
    return text + "User-Agent: aux-test\r\n\r\n";
}

std::string basic(const std::string& user, const std::string& password)
{
    const std::string plain = user + ":" + password;
    // 256 bytes hold the encoding of up to 189 bytes with its terminator, as three bytes become
    // four characters: "a:b" gives "YTpi".
    char encoded[256];
    Utils::base64Encode(encoded, sizeof encoded, plain.data(), static_cast<int>(plain.size()));
    return std::string("Basic ") + encoded;
}

// One parameter of a challenge, quoted or not.
std::string param(const std::string& challenge, const std::string& name)
{
    // The first match of name= counts, so the name has to be given in the case the challenge uses;
    // a parameter that is missing gives empty text.
    size_t at = challenge.find(name + "=");
    if (at == std::string::npos)
        return {};
    // Steps over the name and the equals sign: realm="Login to TestDevice" yields the text between
    // the quotes, spaces included, while an unquoted algorithm=MD5 ends at a comma, a space or the
    // end of the challenge.
    at += name.size() + 1;
    if (challenge[at] == '"') {
        size_t end = challenge.find('"', at + 1);
        return challenge.substr(at + 1, end - at - 1);
    }
    size_t end = challenge.find_first_of(", ", at);
    return challenge.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string md5Hex(const std::string& text) { return Utils::CMd5::hexOf(text.data(), text.size()); }

// An MD5 Digest answer computed here, not by the library's client.
std::string md5Answer(const std::string& challenge, const std::string& user, const std::string& password,
                      const char* method, const std::string& uri)
{
    const std::string realm = param(challenge, "realm");
    const std::string nonce = param(challenge, "nonce");
    const std::string qop = param(challenge, "qop");
    const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
    // The method and URI are hashed into the answer, so it fits one kind of request to one URL;
    // the uri parameter below has to be the same text.
    const std::string ha2 = md5Hex(std::string(method) + ":" + uri);
    std::string value = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                        "\", uri=\"" + uri + "\", ";
    // A qop that lists auth, alone or among others, selects the longer form, which also hashes nc,
    // cnonce and the word auth. Without it the response is the MD5 of ha1, nonce and ha2 alone. nc
    // stays 00000001, so each result stands for the first use of its nonce.
    if (qop.find("auth") != std::string::npos) {
        const std::string nc = "00000001", cnonce = "0a4f113b";
        value += "qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
                 md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
    } else {
        value += "response=\"" + md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\"";
    }
    return value;
}

// Builds the answer with the library's own client, which takes the algorithm from the challenge;
// the SHA-256 test uses it because md5Answer cannot serve there.
std::string clientAnswer(const std::string& challenge, const std::string& user, const std::string& password,
                         const char* method, const std::string& uri)
{
    CRtspClientAuthen client;
    client.SetUserInfo(user, password);
    client.SetWWWAuthenticateValue(challenge);
    client.SetMethodName(method);
    client.SetUri(uri);
    std::string value;
    client.GetAuthorization(value);
    return value;
}

std::string challengeWith(const Reply& reply, const char* needle)
{
    for (const std::string& value : AuxTest::challengesOf(reply))
        if (value.find(needle) != std::string::npos)
            return value;
    return {};
}

// A module whose verdict the test chooses.
class CScriptedModule : public CAuthModule {
public:
    explicit CScriptedModule(int verdict) : CAuthModule(accountGeneral), m_verdict(verdict) {}
    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override
    {
        headers[0] = {"WWW-Authenticate", "Basic realm=\"scripted\""};
        count = 1;
        return 1;
    }
    int challenge(const std::string& authDetail, std::string clientAddress) override
    {
        // Keeps what the session passed in, so a test can tell an unchecked request (0 calls) from
        // a checked one and compare the credential text and peer address.
        ++challenges;
        lastDetail = authDetail;
        lastPeer = clientAddress;
        return m_verdict;
    }
    int m_verdict;
    int challenges = 0;
    std::string lastDetail;
    std::string lastPeer;
};

class SessionAuthTest : public ::testing::Test {
protected:
    // digestCaps is static, since it runs while the fixture's members are still being built. admin
    // is given All, viewer Monitor_01 alone, which covers channel 1 and not channel 2.
    SessionAuthTest() : accounts("TestDevice", digestCaps())
    {
        accounts.credentials().add("admin", "s3cret!pw", {"All"});
        accounts.credentials().add("viewer", "v1ew", {"Monitor_01"});
        accounts.registerAll();
    }
    ~SessionAuthTest() override { accounts.unregisterAll(); }

    static Json::Value digestCaps()
    {
        Json::Value caps(Json::arrayValue);
        caps.append("HttpDigest");
        caps.append("DigestSHA2_256");
        return caps;
    }

    Host::CHostAccounts accounts;
};

} // namespace

TEST_F(SessionAuthTest, BasicRightWrongAndMissingCredentials)
{
    CSettingsGuard settings(settingsWith(1));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
    EXPECT_EQ(reply.status, 401u);
    // 0xFFFFFFFF goes with replies that leave the session open, as in dealRequest; the client
    // needs the connection to send its credentials. No exit is recorded through the four requests.
    EXPECT_EQ(reply.exitCode, 0xFFFFFFFFu);
    ASSERT_EQ(AuxTest::challengesOf(reply).size(), 1u);
    EXPECT_EQ(AuxTest::challengesOf(reply)[0].rfind("Basic realm=", 0), 0u);

    ASSERT_TRUE(session.request(2, rtspDescribe, request("DESCRIBE", liveUrl, 2, basic("admin", "wrong")), &reply));
    EXPECT_EQ(reply.status, 401u);
    // The challenge is not added twice.
    EXPECT_EQ(AuxTest::challengesOf(reply).size(), 1u);

    ASSERT_TRUE(session.request(3, rtspDescribe, request("DESCRIBE", liveUrl, 3, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(AuxTest::challengesOf(reply).empty());
    std::string user;
    EXPECT_EQ(session.getUser(user), 0);
    EXPECT_EQ(user, "admin");

    // Authorised: a later request of the same stream needs nothing more.
    ASSERT_TRUE(session.request(4, rtspSetup, request("SETUP", std::string(liveUrl) + "/trackID=0", 4), &reply));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(session.exitCodes().empty());
    EXPECT_EQ(session.moduleCreations, 1);
}

TEST_F(SessionAuthTest, BasicInTheUrlForBasicSessions)
{
    CSettingsGuard settings(settingsWith(1));
    const std::string plain = "admin:s3cret!pw";
    char encoded[128];
    Utils::base64Encode(encoded, sizeof encoded, plain.data(), static_cast<int>(plain.size()));
    CAuxTestSession session;
    Reply reply;
    // The credential travels as a further query pair and no Authorization header is sent, so the
    // 200 can come from the URL alone.
    const std::string url = std::string(liveUrl) + "&authbasic=" + encoded;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", url, 1), &reply));
    EXPECT_EQ(reply.status, 200u);
}

TEST_F(SessionAuthTest, DigestMd5ComputedIndependently)
{
    CSettingsGuard settings(settingsWith(2));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
    ASSERT_EQ(reply.status, 401u);
    const std::string challenge = challengeWith(reply, "Digest");
    ASSERT_FALSE(challenge.empty());
    EXPECT_EQ(param(challenge, "realm"), "Login to TestDevice");

    ASSERT_TRUE(session.request(
        2, rtspDescribe, request("DESCRIBE", liveUrl, 2, md5Answer(challenge, "admin", "bad", "DESCRIBE", liveUrl)),
        &reply));
    EXPECT_EQ(reply.status, 401u);
    EXPECT_FALSE(challengeWith(reply, "Digest").empty());

    // The answer uses the nonce and nc of the refused attempt before it, so a wrong password must
    // not use them up.
    ASSERT_TRUE(session.request(
        3, rtspDescribe,
        request("DESCRIBE", liveUrl, 3, md5Answer(challenge, "admin", "s3cret!pw", "DESCRIBE", liveUrl)), &reply));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(session.exitCodes().empty());
}

TEST_F(SessionAuthTest, DigestSha256WhenTheAccountsOfferIt)
{
    // With the flag set, the 401 has to include a SHA-256 challenge; the fixture's accounts list
    // DigestSHA2_256 among their capabilities. The same challenge then serves a wrong and a right
    // password.
    CSettingsGuard settings(settingsWith(2, true));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
    ASSERT_EQ(reply.status, 401u);
    const std::string challenge = challengeWith(reply, "SHA-256");
    ASSERT_FALSE(challenge.empty()) << "no SHA-256 challenge";

    ASSERT_TRUE(session.request(
        2, rtspDescribe, request("DESCRIBE", liveUrl, 2, clientAnswer(challenge, "viewer", "nope", "DESCRIBE", liveUrl)),
        &reply));
    EXPECT_EQ(reply.status, 401u);
    ASSERT_TRUE(session.request(
        3, rtspDescribe, request("DESCRIBE", liveUrl, 3, clientAnswer(challenge, "viewer", "v1ew", "DESCRIBE", liveUrl)),
        &reply));
    EXPECT_EQ(reply.status, 200u);
}

TEST_F(SessionAuthTest, SchemeOutsideTheConfiguredTypeIsRefusedWithoutTheModule)
{
    CSettingsGuard settings(settingsWith(2));
    CAuxTestSession session;
    // The verdict authOk would let any request in, so a 401 with 0 challenges shows that the
    // session turned the Basic header away before asking the module.
    auto* module = new CScriptedModule(authOk);
    session.injectedModule = module;
    session.injectedType = 2;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(module->challenges, 0);
}

TEST_F(SessionAuthTest, AnySchemeGoesToAModuleOfTypeFive)
{
    CSettingsGuard settings(settingsWith(2));
    CAuxTestSession session;
    auto* module = new CScriptedModule(authOk);
    session.injectedModule = module;
    // injectedType overrides the Digest type of the settings, so the session passes the header
    // text on as it stands, here with a made-up scheme.
    session.injectedType = 5;
    session.setPeerAddress(Tessel::CSockAddrStorage("::ffff:10.0.0.5", 5000));
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, "Custom token=abc"), &reply));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(module->challenges, 1);
    EXPECT_EQ(module->lastDetail, "Custom token=abc");
    EXPECT_EQ(module->lastPeer, "10.0.0.5");
}

TEST_F(SessionAuthTest, DigestCredentialsCarryTheMethodName)
{
    CSettingsGuard settings(settingsWith(2));
    CAuxTestSession session;
    auto* module = new CScriptedModule(authOk);
    session.injectedModule = module;
    session.injectedType = 2;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, "Digest username=\"a\"")));
    // The method is added at the end of the header text because a Digest answer covers it, and
    // challenge() is given just that text and the address.
    EXPECT_EQ(module->lastDetail, "Digest username=\"a\", Method=\"DESCRIBE\"");
}

TEST_F(SessionAuthTest, OurModuleWithoutAChallengeLetsNobodyIn)
{
    // A module of ours that has no challenge to give (no algorithm left)
    // cannot check anybody; only a host module (type 5) may waive the check.
    struct CSilentModule : CScriptedModule {
        CSilentModule() : CScriptedModule(authOk) {}
        int checkAuth(std::pair<std::string, std::string>[3], int& count) override
        {
            count = 0;
            return 0;
        }
    };
    // The requests carry no credentials, so the module is asked for a challenge first. Type 2
    // turns its empty answer into 500, type 5 into 200.
    for (uint32_t type : {2u, 5u}) {
        CSettingsGuard settings(settingsWith(2));
        CAuxTestSession session;
        session.injectedModule = new CSilentModule();
        session.injectedType = type;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
        EXPECT_EQ(reply.status, type == 5 ? 200u : 500u) << type;
    }
}

TEST_F(SessionAuthTest, GuessingFromOneAddressIsHeldOff)
{
    RtspSvrSessionConfig config = settingsWith(1);
    // The first number is the count of failures that starts the hold, which the loop below reaches
    // with three.
    config.loginGuard = {3, 60, 60};
    CSettingsGuard settings(config);
    for (int i = 0; i < 3; ++i) {
        // Each guess comes from a new session, so the failures are counted per address beyond the
        // life of one connection. The count outlives the sessions, so other tests keep clear of
        // these addresses.
        CAuxTestSession session;
        session.setPeerAddress(Tessel::CSockAddrStorage("10.77.0.1", 5000));
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "guess")), &reply));
        EXPECT_EQ(reply.status, 401u);
        EXPECT_TRUE(session.exitCodes().empty()) << i;
    }
    // The right password now: held off unchecked, and the connection ends.
    CAuxTestSession held;
    // The port differs from the guesses, 5001 instead of 5000, and the hold still applies: it goes
    // by address.
    held.setPeerAddress(Tessel::CSockAddrStorage("10.77.0.1", 5001));
    Reply reply;
    ASSERT_TRUE(held.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 401u);
    EXPECT_FALSE(held.exitCodes().empty());
    // Another address is not held.
    CAuxTestSession other;
    other.setPeerAddress(Tessel::CSockAddrStorage("10.77.0.2", 5000));
    ASSERT_TRUE(other.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 200u);
}

TEST_F(SessionAuthTest, BasicOnlyOverTlsWhenSet)
{
    // Type 3 accepts Basic as such, so the outcome turns on the connection: 401 without TLS and
    // 200 with it, for the same credentials.
    RtspSvrSessionConfig config = settingsWith(3);
    config.basicOnlyOverTls = 1;
    CSettingsGuard settings(config);
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 401u) << "a plain connection";
    CAuxTestSession tls;
    tls.m_sockType = 3;
    ASSERT_TRUE(tls.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 200u) << "a TLS connection";
}

TEST_F(SessionAuthTest, UnsetTypeRefusesEveryRequest)
{
    // No module is injected, so create_auth_module ends with m_authModule null. The session then
    // refuses even the right password with 500 and exits with 0x330000.
    CSettingsGuard settings(settingsWith(5));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("admin", "s3cret!pw")), &reply));
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(session.authResults, std::vector<int>{-1});
    EXPECT_EQ(session.exitCodes(), std::vector<uint32_t>{0x330000});
    EXPECT_EQ(session.m_authModule, nullptr);
}

TEST_F(SessionAuthTest, TypeNoneAuthorisesWithoutCredentials)
{
    CSettingsGuard settings(settingsWith(0));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
    EXPECT_EQ(reply.status, 200u);
}

TEST_F(SessionAuthTest, TeardownIsNeverChallenged)
{
    CSettingsGuard settings(settingsWith(2));
    CAuxTestSession session;
    // Called directly, past the state machine, so the return values show: 1 lets the request go
    // on, and TEARDOWN gets it before any module is created. A null request text yields -1.
    EXPECT_EQ(session.process_authority(1, rtspTeardown, "TEARDOWN rtsp://x/ RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                                        session.m_rtspInfo),
              1);
    EXPECT_EQ(session.moduleCreations, 0);
    EXPECT_EQ(session.process_authority(2, rtspDescribe, nullptr, session.m_rtspInfo), -1);
}

namespace {
std::string g_hookPeer;
bool g_hookAnswer = false;
// True asks for the normal check, false waives it. The peer text is copied, as the pointer may not
// outlive the call.
bool authHook(const char* request, const char* peer)
{
    g_hookPeer = peer ? peer : "";
    return g_hookAnswer;
}
} // namespace

TEST_F(SessionAuthTest, HostHookCanWaiveTheCheckAndSeesThePlainPeerAddress)
{
    RtspSvrSessionConfig config = settingsWith(2);
    // The void pointer drops the signature, so authHook has to match the type through which the
    // server calls it.
    config.authHookProc = reinterpret_cast<void*>(&authHook);
    CSettingsGuard settings(config);
    {
        g_hookAnswer = false;
        CAuxTestSession session;
        session.setPeerAddress(Tessel::CSockAddrStorage("::ffff:10.0.0.5", 5000));
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(g_hookPeer, "10.0.0.5");
    }
    {
        g_hookAnswer = true;
        CAuxTestSession session;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
        EXPECT_EQ(reply.status, 401u);
    }
}

TEST_F(SessionAuthTest, VerdictTable)
{
    struct Case {
        int verdict;
        uint32_t status;
        std::vector<uint32_t> exits;
        bool authorised;
        bool noVoice;
    };
    // Refusals split three ways: 401 keeps the connection for another try, 403 ends it with exit
    // code 0x990000, 404 with exit code 0. Values outside the named ones, such as 8 and -3, count
    // as a refusal. authNoVoiceRight still authorises and sets the no voice mark.
    const Case cases[] = {
        {authOk, 200, {}, true, false},
        {authRefused, 401, {}, false, false},
        {authNoRight, 403, {0x990000}, false, false},
        {authNoChannel, 404, {0}, false, false},
        {authNotReady, 403, {0x990000}, false, false},
        {authBlocked, 401, {}, false, false},
        {authOnvifStopped, 403, {0x990000}, false, false},
        {authNoVoiceRight, 200, {}, true, true},
        {8, 401, {}, false, false},
        {-3, 401, {}, false, false},
    };
    CSettingsGuard settings(settingsWith(1));
    for (const Case& c : cases) {
        SCOPED_TRACE("verdict " + std::to_string(c.verdict));
        CAuxTestSession session;
        // A fresh module for each case, as the session takes ownership of it.
        session.injectedModule = new CScriptedModule(c.verdict);
        session.injectedType = 1;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("a", "b")), &reply));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(session.exitCodes(), c.exits);
        // Bit 2 (value 4) of m_authState is the mark for an authorised session.
        EXPECT_EQ((session.m_authState & 4) != 0, c.authorised);
        EXPECT_EQ(session.m_noVoiceRight, c.noVoice);
        // No WWW-Authenticate here, since other credentials are not being asked for.
        if (c.status == 403 || c.status == 404) {
            EXPECT_TRUE(AuxTest::challengesOf(reply).empty());
        }
    }
}

TEST_F(SessionAuthTest, BlockedAccountTellsClientsThatAskForExtraErrors)
{
    CSettingsGuard settings(settingsWith(1));
    CAuxTestSession session;
    session.injectedModule = new CScriptedModule(authBlocked);
    session.injectedType = 1;
    session.m_extraErrorSupported = true;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("a", "b")), &reply));
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, "OffLine:AccountBlock");
    EXPECT_EQ(reply.contentType, "text/parameters");
}

TEST_F(SessionAuthTest, ChannelRightsFollowTheRequestedStream)
{
    CSettingsGuard settings(settingsWith(1, false, 1));
    {
        CAuxTestSession session;
        Reply reply;
        ASSERT_TRUE(
            session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1, basic("viewer", "v1ew")), &reply));
        EXPECT_EQ(reply.status, 200u);
    }
    {
        CAuxTestSession session;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspDescribe,
                                    request("DESCRIBE", secondChannelUrl, 1, basic("viewer", "v1ew")), &reply));
        // 403 and not 401: the password is right, the account just lacks channel 2, so the
        // connection ends instead of inviting another login.
        EXPECT_EQ(reply.status, 403u);
        EXPECT_EQ(session.exitCodes(), std::vector<uint32_t>{0x990000});
    }
    {
        // Authorised for channel 1 by OPTIONS, the DESCRIBE of channel 2 is
        // checked again and refused.
        CAuxTestSession session;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspOptions, request("OPTIONS", liveUrl, 1, basic("viewer", "v1ew")), &reply));
        EXPECT_EQ(reply.status, 200u);
        ASSERT_TRUE(session.request(2, rtspDescribe,
                                    request("DESCRIBE", secondChannelUrl, 2, basic("viewer", "v1ew")), &reply));
        EXPECT_EQ(reply.status, 403u);
    }
    {
        // The authorisation covers its own stream: a DESCRIBE of that URL
        // needs no credentials again.
        CAuxTestSession session;
        Reply reply;
        ASSERT_TRUE(session.request(1, rtspOptions, request("OPTIONS", liveUrl, 1, basic("viewer", "v1ew")), &reply));
        EXPECT_EQ(reply.status, 200u);
        ASSERT_TRUE(session.request(2, rtspDescribe, request("DESCRIBE", liveUrl, 2), &reply));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_TRUE(session.exitCodes().empty());
    }
}

TEST_F(SessionAuthTest, AccountWithoutTheVoiceRightGetsNoBackChannel)
{
    // With the filter on, viewer counts as lacking the voice right. The stream itself is still
    // allowed: the reply is 200 and the missing right shows in m_noVoiceRight.
    accounts.userManager().setVoiceFilter(true);
    CSettingsGuard settings(settingsWith(2, false, 1));
    CAuxTestSession session;
    Reply reply;
    ASSERT_TRUE(session.request(1, rtspDescribe, request("DESCRIBE", liveUrl, 1), &reply));
    const std::string challenge = challengeWith(reply, "Digest");
    ASSERT_FALSE(challenge.empty());
    ASSERT_TRUE(session.request(
        2, rtspDescribe, request("DESCRIBE", liveUrl, 2, md5Answer(challenge, "viewer", "v1ew", "DESCRIBE", liveUrl)),
        &reply));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(session.m_noVoiceRight);
    accounts.userManager().setVoiceFilter(false);
}
