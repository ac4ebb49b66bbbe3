/*
 * Tests the server side of the login schemes: Basic, Digest, both together, and WSSE. The usual
 * path is the same for each: create a module, let checkAuth() write its challenge headers, set the
 * wanted right and channel with setOption(), pass a client's answer to challenge(), and later ask
 * reChallenge() whether the login still holds. Digest answers depend on the nonce that the module
 * itself issued, so checkAuth() has to come before challenge() there. Accounts, rights and
 * blocking come from a host account store registered as components. The last tests cover the
 * process secret and the guard that holds an address after repeated refusals.
 */
#include "AuthCenter/AlterAuth.h"
#include "AuthCenter/AuthModule.h"
#include "AuthCenter/BasicAuth.h"
#include "AuthCenter/DigestAuth.h"
#include "AuthCenter/LoginGuard.h"
#include "AuthCenter/ProcessSecret.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "AuthCenter/WSSEAuth.h"
#include "AuthCenter/AuthModuleClient.h"
#include "AuthTestSupport.h"
#include "AuthCenter/DigestHash.h"
#include "Fundus/Thread.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>

using namespace Ostrel::Flumen;
using AuthTest::HostAccountsFixture;

namespace {

using Headers = std::pair<std::string, std::string>[3];

// Modules are given back through their own destroy(), not with delete, so the smart pointer needs
// this deleter.
struct ModuleDeleter {
    void operator()(IAuthModule* module) const
    {
        if (module)
            module->destroy();
    }
};
using ModulePtr = std::unique_ptr<IAuthModule, ModuleDeleter>;

// Base64 makes four characters of every three bytes, so the buffer takes up to 381 bytes of
// credentials with the closing zero.
std::string basicValue(const std::string& credentials)
{
    char out[512];
    Utils::base64Encode(out, sizeof out, credentials.data(), static_cast<int>(credentials.size()));
    return std::string("Basic ") + out;
}

// A client's answer to one challenge, with the method the servers append.
std::string digestAnswer(const std::string& challenge, const std::string& user, const std::string& password,
                         const std::string& uri = "rtsp://127.0.0.1/live/ch01")
{
    // The client is new on each call, so its nonce count starts at 1 each time. Tests that need
    // several accepted answers to one nonce use DigestClient further down, which keeps its client.
    CRtspClientAuthen client;
    client.SetUserInfo(user, password);
    client.SetWWWAuthenticateValue(challenge);
    client.SetMethodName("DESCRIBE");
    client.SetUri(uri);
    std::string value;
    client.GetAuthorization(value);
    return value + ", Method=\"DESCRIBE\"";
}

// Changes only the first match and returns the text as it was when there is none. A case built on
// a pattern that no longer occurs would therefore run on an unaltered answer.
std::string replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class ServerModules : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this member is constructed and destroyed
    // around each one.
    HostAccountsFixture host;
};

} // namespace

TEST_F(ServerModules, FactoryAndSchemeNames)
{
    // The first argument selects the scheme: 0 none, 1 Basic, 2 Digest, 3 Digest and Basic, 4
    // WSSE. Anything the factory does not know, here scheme 5 or a second argument of 2, yields a
    // null pointer.
    EXPECT_EQ(CAuthModule::create(5, 1, nullptr), nullptr);
    EXPECT_EQ(CAuthModule::create(1, 2, nullptr), nullptr);
    ModulePtr none(CAuthModule::create(0, 1, nullptr));
    ASSERT_TRUE(none);
    Headers headers;
    int count = 0;
    // The module without a scheme has no challenge to send, accepts any text, and knows no user;
    // getUser() then leaves the caller's string alone.
    EXPECT_EQ(none->checkAuth(headers, count), 0);
    EXPECT_EQ(none->challenge("anything", "1.2.3.4"), authOk);
    std::string user = "u";
    EXPECT_EQ(none->getUser(user), -1);
    EXPECT_EQ(user, "u");

    // Only "DIGEST" and "digest": callers test for "Digest" themselves first.
    EXPECT_EQ(CAuthModule::getAuthType("digest username=x"), 2);
    // 5 is the result for an unrecognised scheme, as for Bearer below, and create() makes no
    // module for it.
    EXPECT_EQ(CAuthModule::getAuthType("Digest username=x"), 5);
    EXPECT_EQ(CAuthModule::getAuthType("WSSE profile"), 4);
    EXPECT_EQ(CAuthModule::getAuthType("Basic abc"), 1);
    EXPECT_EQ(CAuthModule::getAuthType("Bearer abc"), 5);
}

TEST_F(ServerModules, BasicTable)
{
    struct Case {
        const char* name;
        std::string authorization;
        int channel;
        int urlType;
        int expected;
    };
    // basicValue() begins with the six characters of "Basic ", which substr(6) cuts off to put the
    // credentials behind another prefix. The rows for viewer show that the right depends on both
    // channel and kind: live on channel 0 is granted, live on channel 1 and playback on channel 0
    // are not. In the last row both the password and the channel are bad, and the password must
    // decide the result.
    const Case cases[] = {
        {"correct", basicValue("admin:s3cret!pw"), 0, 0, authOk},
        {"lower-case scheme", "basic " + basicValue("admin:s3cret!pw").substr(6), 0, 0, authOk},
        {"query form", "authbasic=" + basicValue("admin:s3cret!pw").substr(6) + "&x=1", 0, 0, authOk},
        {"wrong password", basicValue("admin:wrong"), 0, 0, authRefused},
        {"unknown user", basicValue("nobody:s3cret!pw"), 0, 0, authRefused},
        {"no colon", basicValue("admins3cret!pw"), 0, 0, authRefused},
        {"empty password", basicValue("admin:"), 0, 0, authRefused},
        {"not base64", "Basic %%%%", 0, 0, authRefused},
        {"other scheme", "Bearer abc", 0, 0, authRefused},
        {"too long", "Basic " + std::string(1400, 'A'), 0, 0, authRefused},
        {"no right", basicValue("viewer:v1ew"), 1, 0, authNoRight},
        {"playback right missing", basicValue("viewer:v1ew"), 0, 1, authNoRight},
        {"live right held", basicValue("viewer:v1ew"), 0, 0, authOk},
        {"channel unset", basicValue("admin:s3cret!pw"), -1, 0, authNoChannel},
        {"kind unset", basicValue("admin:s3cret!pw"), 0, 2, authNoChannel},
        {"bad password before rights", basicValue("admin:bad"), -1, 0, authRefused},
    };
    for (const Case& c : cases) {
        // A new module for each row, so that no login of an earlier row is still remembered.
        ModulePtr module(CAuthModule::create(1, 1, nullptr));
        Headers headers;
        int count = 0;
        ASSERT_EQ(module->checkAuth(headers, count), 1);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(headers[0].second, "Basic realm=\"Lumatik3.0\"");
        // The second argument is the kind of stream, 0 for live and 1 for playback, and the third
        // the channel. A kind of 2 or a channel of -1 counts as unset and ends in authNoChannel,
        // even for a user with the right password.
        module->setOption(1, c.urlType, c.channel, nullptr);
        EXPECT_EQ(module->challenge(c.authorization, "127.0.0.1"), c.expected) << c.name;
    }
}

TEST_F(ServerModules, BasicKeepsStateForReChallenge)
{
    ModulePtr module(CAuthModule::create(1, 1, nullptr));
    module->setOption(1, 0, 0, nullptr);
    EXPECT_EQ(module->reChallenge(), authRefused);  // nothing checked yet
    EXPECT_EQ(module->challenge("", "127.0.0.1"), authRefused);
    EXPECT_EQ(module->challenge(basicValue("viewer:v1ew"), "127.0.0.1"), authOk);
    std::string user;
    EXPECT_EQ(module->getUser(user), 0);
    EXPECT_EQ(user, "viewer");
    // reChallenge() takes no credentials: it checks the user remembered from the last accepted
    // challenge() against the options as they are now. That is why the changed channel below
    // alters the result without a new login.
    EXPECT_EQ(module->reChallenge(), authOk);
    module->setOption(1, 0, 3, nullptr);  // the stream moved to a channel without the right
    EXPECT_EQ(module->reChallenge(), authNoRight);
}

TEST_F(ServerModules, DigestTable)
{
    struct Case {
        const char* name;
        uint32_t algorithms;
        // Builds the answer from the challenge just issued. It has to be a function because the
        // nonce is not known until the row runs.
        std::function<std::string(const std::string& challenge, IAuthModule& module)> answer;
        int expected;
    };
    auto good = [](const std::string& challenge, IAuthModule&) {
        return digestAnswer(challenge, "admin", "s3cret!pw");
    };
    const Case cases[] = {
        {"md5", digestMd5, good, authOk},
        {"sha-256", digestSha256, good, authOk},
        {"sm3", digestSm3, good, authOk},
        {"wrong password", digestSha256,
         [](const std::string& c, IAuthModule&) { return digestAnswer(c, "admin", "nope"); }, authRefused},
        {"unknown user", digestMd5,
         [](const std::string& c, IAuthModule&) { return digestAnswer(c, "ghost", "s3cret!pw"); }, authRefused},
        {"wrong realm", digestMd5,
         [](const std::string& c, IAuthModule&) {
             // The realm is changed before the client hashes it, so the answer is consistent in
             // itself but made for a realm this server does not use.
             return digestAnswer(replace(c, HostAccountsFixture::realm, "Elsewhere"), "admin", "s3cret!pw");
         },
         authRefused},
        {"foreign nonce", digestMd5,
         [](const std::string& c, IAuthModule&) {
             // A second module issues a proper challenge of its own. The answer to it is correct,
             // but its nonce was never given out by the module under test.
             CDigestAuth other(1, nullptr);
             Headers h;
             int n = 0;
             other.checkAuth(h, n);
             return digestAnswer(h[0].second, "admin", "s3cret!pw");
         },
         authRefused},
        {"tampered uri", digestMd5,
         [](const std::string& c, IAuthModule&) {
             // The uri is swapped after the response was computed. The hash still covers the old
             // path, so it no longer matches what the server computes from the new one.
             return replace(digestAnswer(c, "admin", "s3cret!pw"), "/live/ch01\"", "/live/ch02\"");
         },
         authRefused},
        {"lower-case algorithm", digestSha256,
         [](const std::string& c, IAuthModule&) {
             // The response value stays correct here; only the spelling of the name differs, and
             // the server compares it with regard to case.
             return replace(digestAnswer(c, "admin", "s3cret!pw"), "algorithm=SHA-256", "algorithm=sha-256");
         },
         authRefused},
        {"sha-256 without qop", digestSha256,
         [](const std::string& c, IAuthModule&) {
             return replace(digestAnswer(c, "admin", "s3cret!pw"), "qop=auth", "x=y");
         },
         authRefused},
        {"algorithm not offered", digestMd5,
         [](const std::string& c, IAuthModule&) {
             // The challenge is rewritten so that the client answers properly in SHA-256 with the
             // real nonce. The module offered MD5 only and must not let the client choose another
             // algorithm.
             return digestAnswer(replace(c, "nonce=", "algorithm=SHA-256, qop=\"auth\", nonce="), "admin",
                                 "s3cret!pw");
         },
         authRefused},
        {"no nonce", digestMd5,
         [](const std::string& c, IAuthModule&) {
             return replace(digestAnswer(c, "admin", "s3cret!pw"), "nonce=", "xnonce=");
         },
         authRefused},
        {"cnonce before nonce", digestMd5,
         [](const std::string& c, IAuthModule& m) {
             // Only the whole name counts: the real nonce is still read.
             return "Digest cnonce=\"abc\", " + digestAnswer(c, "admin", "s3cret!pw").substr(7);
         },
         authOk},
        {"garbage", digestMd5, [](const std::string&, IAuthModule&) { return std::string("Digest ,,,=\"\"\""); },
         authRefused},
    };
    for (const Case& c : cases) {
        DigestAuthOption option{0, c.algorithms, c.algorithms, 0};
        ModulePtr module(CAuthModule::create(2, 1, &option));
        Headers headers;
        int count = 0;
        ASSERT_EQ(module->checkAuth(headers, count), 1) << c.name;
        ASSERT_EQ(count, 1) << c.name;
        module->setOption(1, 0, 0, nullptr);
        // The answer goes back to the module that issued the challenge, because that object holds
        // the nonce.
        EXPECT_EQ(module->challenge(c.answer(headers[0].second, *module), "127.0.0.1"), c.expected) << c.name;
    }
}

TEST_F(ServerModules, DigestChallengesAndNonce)
{
    // The algorithms are bits of a mask. 7 sets three of them, and checkAuth() writes one header
    // for each, in the order SM3, SHA-256, MD5.
    DigestAuthOption option{0, 7, 7, 1};
    CDigestAuth module(1, &option);
    Headers headers;
    int count = 0;
    ASSERT_EQ(module.checkAuth(headers, count), 1);
    ASSERT_EQ(count, 3);
    EXPECT_NE(headers[0].second.find("algorithm=SM3"), std::string::npos);
    EXPECT_NE(headers[1].second.find("algorithm=SHA-256"), std::string::npos);
    // The MD5 challenge carries no algorithm name; Digest takes a missing name to mean MD5.
    EXPECT_EQ(headers[2].second.find("algorithm"), std::string::npos);
    EXPECT_EQ(module.serverNonce().size(), 64u);
    // rfind() with position 0 can only match at the very start, so this is a test for a prefix.
    EXPECT_EQ(headers[0].second.rfind("Digest realm=\"Login to TestDevice\", nonce=\"", 0), 0u);
    EXPECT_NE(headers[1].second.find("qop=\"auth\""), std::string::npos);
    // All three headers carry the same nonce, so a client may pick any of them.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(headers[i].second.find(module.serverNonce()), std::string::npos);

    // Nothing of an accepted answer stands in for a part a later one lacks.
    module.setOption(0, 0, 0, nullptr);
    const std::string good = digestAnswer(headers[2].second, "admin", "s3cret!pw");
    EXPECT_EQ(module.challenge(good, "127.0.0.1"), authOk);
    EXPECT_EQ(module.challenge(replace(good, "response=", "x="), "127.0.0.1"), authRefused);

    // Before any challenge, an answer is refused.
    CDigestAuth fresh(1, nullptr);
    EXPECT_EQ(fresh.challenge(digestAnswer(headers[2].second, "admin", "s3cret!pw"), "127.0.0.1"), authRefused);
}

TEST_F(ServerModules, DigestNonceLifetime)
{
    CDigestAuth module(1, nullptr);
    module.setOption(0, 0, 0, nullptr);
    Headers headers;
    int count = 0;
    module.checkAuth(headers, count);
    const std::string first = headers[0].second;
    EXPECT_EQ(module.challenge(digestAnswer(first, "admin", "s3cret!pw"), "127.0.0.1"), authOk);
    // The lifetime also applies to the nonce already given out; it is not fixed when the nonce is
    // made.
    module.setNonceLifetime(0);
    Fundus::CThread::sleep(3);  // lets the clock pass the zero lifetime
    // The same answer once its nonce is past its lifetime.
    EXPECT_EQ(module.challenge(digestAnswer(first, "admin", "s3cret!pw"), "127.0.0.1"), authRefused);
    // As the old nonce has expired, checkAuth() makes a new one. The stale mark tells the client
    // that it can answer again with the same password instead of asking the user.
    module.checkAuth(headers, count);
    EXPECT_NE(headers[0].second, first);
    EXPECT_NE(headers[0].second.find("stale=TRUE"), std::string::npos);
    // Without this the new nonce would expire at once as well.
    module.setNonceLifetime(CDigestAuth::defaultNonceLifetimeMs);
    EXPECT_EQ(module.challenge(digestAnswer(headers[0].second, "admin", "s3cret!pw"), "127.0.0.1"), authOk);
    // The longer lifetime does not bring the first nonce back, since the module has issued another
    // in the meantime.
    EXPECT_EQ(module.challenge(digestAnswer(first, "admin", "s3cret!pw"), "127.0.0.1"), authRefused);
}

TEST_F(ServerModules, DigestHostCaps)
{
    struct Case {
        std::vector<const char*> caps;
        uint32_t allowed;
        int result;
        int count;
    };
    // A challenge is sent for an algorithm that is both in the mask and among the host's names.
    // Mask 3 has no bit for SM3, so a host that names only SM3 leaves nothing, and the result is
    // -1 with a count of 0. In the last row two names match and the unknown one is passed over,
    // giving two challenges.
    const Case cases[] = {
        {{"Default"}, 3, 1, 1},
        {{"DigestSM3"}, 3, -1, 0},
        {{}, 7, -1, 0},
        {{"HttpDigest", "DigestSHA2_256", "Other"}, 7, 1, 2},
    };
    for (const Case& c : cases) {
        Json::Value caps(Json::arrayValue);
        for (const char* name : c.caps)
            caps.append(name);
        host.accounts.userManager2().setCaps(caps);
        // The 1 in the first field makes the module look at the host's capabilities; the tests
        // above pass 0 there and get their algorithms without setting any.
        DigestAuthOption option{1, c.allowed, 1, 0};
        CDigestAuth module(1, &option);
        Headers headers;
        int count = 0;
        EXPECT_EQ(module.checkAuth(headers, count), c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(ServerModules, DigestVoiceRightAndAccountStates)
{
    host.accounts.userManager().setVoiceFilter(true);
    // The right names count channels from 01 while setOption() counts from 0, so Monitor_01
    // belongs to channel 0. With the voice filter on, a user who may watch a live channel but
    // lacks its voice right gets a result of its own and not plain authNoRight.
    host.accounts.credentials().add("novoice", "pw", {"Monitor_01"});
    host.accounts.credentials().add("talker", "pw", {"Monitor_01", "Voice_01"});
    for (auto [user, expected] : {std::pair{"novoice", authNoVoiceRight}, std::pair{"talker", authOk}}) {
        CDigestAuth module(1, nullptr);
        module.setOption(1, 0, 0, nullptr);
        Headers headers;
        int count = 0;
        module.checkAuth(headers, count);
        EXPECT_EQ(module.challenge(digestAnswer(headers[0].second, user, "pw"), "127.0.0.1"), expected) << user;
    }

    // Two refusals block the client. The third answer has the right password and still gets
    // authBlocked, so the block is decided independently of the password.
    host.accounts.clients().setBlockAfter(2);
    CDigestAuth module(1, nullptr);
    module.setOption(0, 0, 0, nullptr);
    Headers headers;
    int count = 0;
    module.checkAuth(headers, count);
    EXPECT_EQ(module.challenge(digestAnswer(headers[0].second, "viewer", "bad"), "127.0.0.1"), authRefused);
    EXPECT_EQ(module.challenge(digestAnswer(headers[0].second, "viewer", "bad"), "127.0.0.1"), authRefused);
    EXPECT_EQ(module.challenge(digestAnswer(headers[0].second, "viewer", "v1ew"), "127.0.0.1"), authBlocked);
}

TEST(ServerModulesNoAccounts, NotInitialised)
{
    // A plain TEST is used because the fixture would bring its own accounts. This store is
    // registered but holds no account, which is reported as not ready and not as a refusal.
    Host::CHostAccounts empty("TestDevice");
    empty.registerAll();
    ModulePtr module(CAuthModule::create(1, 1, nullptr));
    module->setOption(0, 0, 0, nullptr);
    EXPECT_EQ(module->challenge(basicValue("admin:s3cret!pw"), "127.0.0.1"), authNotReady);
    // The same module object gives another result after this call, so the components are looked up
    // at each challenge and not once at creation.
    empty.unregisterAll();
    // No account components at all: refused, never authorised.
    EXPECT_EQ(module->challenge(basicValue("admin:s3cret!pw"), "127.0.0.1"), authRefused);
}

TEST_F(ServerModules, OnvifServiceState)
{
    bool running = false;
    // The callback gets the address of a local object, which in turn points to the flag, so the
    // test can switch the service on without installing a new callback.
    struct Probe {
        bool* running;
        void report(OnvifServiceState& state) { state.running = *running; }
    } probe{&running};
    setOnvifServiceProc(OnvifServiceProc(&Probe::report, &probe));
    // With 0 as the second argument the module depends on the ONVIF service running. While it is
    // stopped even correct credentials end in authOnvifStopped.
    ModulePtr module(CAuthModule::create(1, 0, nullptr));
    module->setOption(0, 0, 0, nullptr);
    EXPECT_EQ(module->challenge(basicValue("admin:s3cret!pw"), "127.0.0.1"), authOnvifStopped);
    running = true;
    EXPECT_EQ(module->challenge(basicValue("admin:s3cret!pw"), "127.0.0.1"), authOk);
    // Takes the callback out again: it points to a local object that is gone when the test
    // returns.
    setOnvifServiceProc(OnvifServiceProc());
}

TEST_F(ServerModules, AlterOffersBothAndDispatchesByScheme)
{
    // With an option given, the combined module offers only Digest headers, one per algorithm.
    // Without one, as in the second half of the test, it offers a single Digest header followed by
    // Basic.
    DigestAuthOption option{0, 7, 7, 0};
    ModulePtr all(CAuthModule::create(3, 1, &option));
    Headers headers;
    int count = 0;
    EXPECT_EQ(all->checkAuth(headers, count), 1);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(headers[i].second.rfind("Digest", 0), 0u);

    ModulePtr module(CAuthModule::create(3, 1, nullptr));
    module->setOption(0, 0, 0, nullptr);
    ASSERT_EQ(module->checkAuth(headers, count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(headers[1].second, "Basic realm=\"Lumatik3.0\"");
    EXPECT_EQ(module->challenge(basicValue("admin:s3cret!pw"), "127.0.0.1"), authOk);
    // A Digest answer whose user name holds the word basic is still Digest.
    host.accounts.credentials().add("basicuser", "pw", {"All"});
    EXPECT_EQ(module->challenge(digestAnswer(headers[0].second, "basicuser", "pw"), "127.0.0.1"), authOk);
    std::string user;
    module->getUser(user);
    EXPECT_EQ(user, "basicuser");
    EXPECT_EQ(module->challenge("Bearer abc", "127.0.0.1"), authRefused);
    // The refused Bearer attempt also ended the Digest login accepted just before, so there is
    // nothing left to confirm.
    EXPECT_EQ(module->reChallenge(), authRefused);
}

TEST_F(ServerModules, WsseTokens)
{
    // The WSSE secret of an account is its SHA-256 Digest HA1.
    const std::string secret = hash256(std::string("admin:") + HostAccountsFixture::realm + ":s3cret!pw");
    // Formats the current time, moved by the given seconds, as UTC. The trailing Z in the format
    // is literal text, so gmtime_r and not localtime_r has to supply the fields.
    auto utc = [](int offsetSeconds) {
        std::time_t t = std::time(nullptr) + offsetSeconds;
        std::tm parts{};
        gmtime_r(&t, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return std::string(text);
    };
    // Each call makes a complete token with its own creation time. The digest password is what
    // counts: the plain password is set to a filler in each token, and tokens with the right
    // secret are still accepted.
    auto token = [&](const std::string& digestPassword, const std::string& created) {
        CWSSEAuthClient client;
        client.setAuthInfo(CAuthModuleClient::itemUser, "admin");
        client.setAuthInfo(CAuthModuleClient::itemPassword, "unused");
        client.setAuthInfo(CAuthModuleClient::itemDigestPassword, digestPassword);
        client.setAuthInfo(CAuthModuleClient::itemCreated, created);
        AuthHeaderList list;
        EXPECT_EQ(client.getAuthorization(list), 0);
        EXPECT_EQ(list.size(), 2u);
        // EXPECT does not stop the lambda, so an empty list must be caught before its first
        // element is read.
        return list.empty() ? std::string() : list[0].second;
    };
    ModulePtr module(CAuthModule::create(4, 1, nullptr));
    Headers headers;
    int count = 0;
    EXPECT_EQ(module->checkAuth(headers, count), 1);
    EXPECT_EQ(headers[0].second, "WSSE profile=\"UsernameToken\"");
    module->setOption(1, 0, 0, nullptr);
    const std::string good = token(secret, utc(0));
    EXPECT_EQ(module->challenge(good, "127.0.0.1"), authOk);
    // A token is good for one login. The second use is refused although its secret and its time
    // are still right.
    EXPECT_EQ(module->challenge(good, "127.0.0.1"), authRefused);  // the same token again
    EXPECT_EQ(module->challenge(token("wrong", utc(0)), "127.0.0.1"), authRefused);
    EXPECT_EQ(module->challenge(token(secret, utc(-3600)), "127.0.0.1"), authRefused);  // long past
    EXPECT_EQ(module->challenge(token(secret, "yesterday"), "127.0.0.1"), authRefused);
    module->setOption(1, 0, -1, nullptr);
    // A token ten seconds old is still within the allowed age, while the one an hour old above was
    // not. It passes the login and then fails on the unset channel; getUser() can name the user
    // all the same.
    EXPECT_EQ(module->challenge(token(secret, utc(-10)), "127.0.0.1"), authNoChannel);
    std::string user;
    module->getUser(user);
    EXPECT_EQ(user, "admin");
}

TEST(HostAccountStore, TakesTheDeviceAccountsHashed)
{
    // The device store is built for the same realm as the host store below. That is a condition
    // for loadFrom(), because the stored hashes include the realm.
    Host::CUserAccounts device(Host::digestRealm("TestDevice"));
    Json::Value list(Json::arrayValue);
    Json::Value entry;
    entry["Name"] = "operator";
    entry["Password"] = "op-pass";
    // A right without a channel number holds for channels in general: channel 6 is accepted for
    // live below. It does not extend to playback, which stays authNoRight.
    entry["Rights"].append("Monitor");
    list.append(entry);
    std::string error;
    ASSERT_TRUE(device.load(list, error)) << error;
    Host::CHostAccounts accounts("TestDevice");
    ASSERT_TRUE(accounts.credentials().loadFrom(device));
    accounts.registerAll();
    ModulePtr module(CAuthModule::create(1, 1, nullptr));
    module->setOption(1, 0, 6, nullptr);
    EXPECT_EQ(module->challenge(basicValue("operator:op-pass"), "127.0.0.1"), authOk);
    module->setOption(1, 1, 6, nullptr);
    EXPECT_EQ(module->challenge(basicValue("operator:op-pass"), "127.0.0.1"), authNoRight);

    // Digest answers under each algorithm check against the stored values.
    DigestAuthOption option{0, 7, 7, 1};
    CDigestAuth digest(1, &option);
    Headers headers;
    int count = 0;
    ASSERT_EQ(digest.checkAuth(headers, count), 1);
    ASSERT_EQ(count, 3);
    digest.setOption(0, 0, 0, nullptr);
    // Each round answers the header of a different algorithm, so the store must hold a usable
    // value for all three. The second answer in a round leaves out the last letter of the
    // password.
    for (int i = 0; i < count; ++i) {
        // Each client starts its nc at 1: each login takes a challenge of its own.
        ASSERT_EQ(digest.checkAuth(headers, count), 1);
        EXPECT_EQ(digest.challenge(digestAnswer(headers[i].second, "operator", "op-pass"), "127.0.0.1"), authOk)
            << headers[i].second;
        EXPECT_EQ(digest.challenge(digestAnswer(headers[i].second, "operator", "op-pas"), "127.0.0.1"), authRefused)
            << headers[i].second;
    }
    accounts.unregisterAll();

    // Values made for another realm are of no use here: refused whole.
    Host::CUserAccounts other(Host::digestRealm("OtherDevice"));
    ASSERT_TRUE(other.load(list, error)) << error;
    // A Digest secret hashes user, realm and password together, so it cannot be converted to
    // another realm without the password. loadFrom() fails and leaves the target store empty, with
    // no part of the list taken over.
    Host::CHostAccounts elsewhere("TestDevice");
    EXPECT_FALSE(elsewhere.credentials().loadFrom(other));
    EXPECT_TRUE(elsewhere.credentials().empty());
}

namespace {

// One client of a Digest module: each answer counts its nc up.
struct DigestClient {
    // Kept across calls so that the nonce count goes 1, 2, 3 and so on, as in one real connection.
    CRtspClientAuthen client;
    DigestClient(const std::string& challenge, const std::string& method, const std::string& uri)
    {
        client.SetUserInfo("admin", "s3cret!pw");
        client.SetWWWAuthenticateValue(challenge);
        client.SetMethodName(method);
        client.SetUri(uri);
    }
    // Adds no Method parameter, unlike digestAnswer(); the server has to take the method from the
    // request passed with useRequest().
    std::string answer()
    {
        std::string value;
        client.GetAuthorization(value);
        return value;
    }
};

constexpr const char* describeLive = "DESCRIBE rtsp://127.0.0.1/live/ch01 RTSP/1.0\r\nCSeq: 2\r\n\r\n";

// Callers pass literals, which become temporary strings that end with this call. setRequest() must
// therefore take what it needs before it returns.
void useRequest(IAuthModule& module, const std::string& request)
{
    module.setRequest(request.c_str(), static_cast<int>(request.size()));
}

} // namespace

TEST_F(ServerModules, DigestAnswerCoversTheRequestItself)
{
    DigestAuthOption option{0, digestSha256, digestSha256, 0};
    CDigestAuth module(1, &option);
    module.setOption(1, 0, 0, nullptr);
    Headers headers;
    int count = 0;
    ASSERT_EQ(module.checkAuth(headers, count), 1);
    // Counts used on this nonce in the course of the test: 1 and 2 for the accepted answers, 3 and
    // 4 for the PLAY request, 5 for the request on the other channel. Each count is spent when
    // answer() is called, whatever the server says to it.
    DigestClient client(headers[0].second, "DESCRIBE", "rtsp://127.0.0.1/live/ch01");

    useRequest(module, describeLive);
    const std::string first = client.answer();
    EXPECT_EQ(module.challenge(first, "127.0.0.1"), authOk);
    EXPECT_EQ(module.challenge(first, "127.0.0.1"), authRefused) << "the same (nonce, nc) again";
    EXPECT_EQ(module.challenge(client.answer(), "127.0.0.1"), authOk) << "the next nc";

    // A DESCRIBE answer, with a forged method parameter, for a PLAY.
    useRequest(module, "PLAY rtsp://127.0.0.1/live/ch01 RTSP/1.0\r\n");
    // The client hashed DESCRIBE but the request line says PLAY. Once a request is set, a Method
    // parameter in the answer does not count, whether it stands behind the other parameters or, as
    // in the next check, in front of them.
    EXPECT_EQ(module.challenge(client.answer() + ", Method=\"DESCRIBE\"", "127.0.0.1"), authRefused);
    EXPECT_EQ(module.challenge("Digest Method=\"DESCRIBE\", " + client.answer().substr(7) + ", Method=\"PLAY\"",
                               "127.0.0.1"),
              authRefused);

    // The uri must be the request's: the whole URL or its path.
    useRequest(module, "DESCRIBE rtsp://127.0.0.1/live/ch02 RTSP/1.0\r\n");
    // The client still answers for ch01 while the request names ch02, so even a correctly computed
    // response is refused.
    EXPECT_EQ(module.challenge(client.answer(), "127.0.0.1"), authRefused);
    DigestClient pathOnly(headers[0].second, "DESCRIBE", "/live/ch01");
    useRequest(module, describeLive);
    // The second client shares the nonce but starts again at 1. Five answers are thrown away, so
    // the one that is sent carries count 6, above the 5 reached by the first client.
    for (int i = 0; i < 5; ++i)
        pathOnly.answer(); // past the counts already used
    EXPECT_EQ(module.challenge(pathOnly.answer(), "127.0.0.1"), authOk);
}

TEST_F(ServerModules, EstablishedSessionsOutliveTheNonce)
{
    // The module's time, in milliseconds. The lambda below holds it by reference, so raising this
    // variable moves the module forward without waiting.
    uint64_t clock = 1000000;
    CDigestAuth digest(1, nullptr);
    digest.setClock([&clock] { return clock; });
    digest.setOption(1, 0, 0, nullptr);
    Headers headers;
    int count = 0;
    ASSERT_EQ(digest.checkAuth(headers, count), 1);
    useRequest(digest, describeLive);
    const std::string answer = digestAnswer(headers[0].second, "viewer", "v1ew");
    ASSERT_EQ(digest.challenge(answer, "127.0.0.1"), authOk);

    // One millisecond past the lifetime: the nonce is too old for a new login from here on.
    clock += CDigestAuth::defaultNonceLifetimeMs + 1;
    EXPECT_EQ(digest.reChallenge(), authOk) << "the established session keeps its login";
    // The viewer has no right on channel 3. The login itself survives this, as the first channel
    // is set again afterwards.
    digest.setOption(1, 0, 3, nullptr);
    EXPECT_EQ(digest.reChallenge(), authNoRight) << "its rights are still asked";
    digest.setOption(1, 0, 0, nullptr);
    // This refused attempt also drops the session kept so far, which is why the reChallenge()
    // after it fails where it succeeded before.
    EXPECT_EQ(digest.challenge(answer, "127.0.0.1"), authRefused) << "a new login with the aged nonce";
    EXPECT_EQ(digest.reChallenge(), authRefused) << "after a refused login nothing is kept";

    // A WSSE token counts once at the host, yet its session stands.
    const std::string secret = hash256(std::string("admin:") + HostAccountsFixture::realm + ":s3cret!pw");
    std::time_t t = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char created[32];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &parts);
    CWSSEAuthClient client;
    client.setAuthInfo(CAuthModuleClient::itemUser, "admin");
    client.setAuthInfo(CAuthModuleClient::itemPassword, "unused");
    client.setAuthInfo(CAuthModuleClient::itemDigestPassword, secret);
    client.setAuthInfo(CAuthModuleClient::itemCreated, created);
    AuthHeaderList list;
    // Stops the test here on failure, so that the first list entry can be read below.
    ASSERT_EQ(client.getAuthorization(list), 0);
    ModulePtr wsse(CAuthModule::create(4, 1, nullptr));
    wsse->setOption(1, 0, 0, nullptr);
    ASSERT_EQ(wsse->challenge(list[0].second, "127.0.0.1"), authOk);
    // Confirming the session must not present the token again, because a second use would be
    // refused.
    EXPECT_EQ(wsse->reChallenge(), authOk);
}

TEST(ProcessSecrets, AFailedDrawIsNeverAKey)
{
    // Stands in for a random source that reports failure after filling the buffer. The secret has
    // to go by the returned false and stay not ready, even though the buffer was written.
    const CProcessSecret failed([](void* buffer, std::size_t length) {
        std::memset(buffer, 0, length);
        return false;
    });
    EXPECT_FALSE(failed.ready());
    // Built without a source argument, the secret draws from its default one.
    const CProcessSecret drawn;
    EXPECT_TRUE(drawn.ready());
    EXPECT_TRUE(authSecretsReady());
}

TEST(LoginGuard, HoldsAnAddressAfterItsRefusalsAndLongerEachTime)
{
    uint64_t clock = 1000;
    // The guard reads the time through this lambda, in milliseconds, while the configuration
    // counts in seconds.
    CLoginGuard guard([&clock] { return clock; });
    // Five refusals within 60 seconds start a hold, and the first hold lasts 60 seconds.
    const LoginGuardConfig config{5, 60, 60};
    for (int i = 0; i < 4; ++i) {
        guard.refused("10.0.0.1", config);
        clock += 1000;
    }
    EXPECT_FALSE(guard.held("10.0.0.1", config));
    // The clock goes from 5000 to 66000, so the window now reaches back to 6000. The four
    // refusals, made between 1000 and 4000, are out of it, and the next one counts as the first.
    clock += 61000; // the early refusals leave the window
    guard.refused("10.0.0.1", config);
    EXPECT_FALSE(guard.held("10.0.0.1", config));
    for (int i = 0; i < 4; ++i)
        guard.refused("10.0.0.1", config);
    // One refusal before the loop and four in it make five, which starts the hold. It applies to
    // that address alone.
    EXPECT_TRUE(guard.held("10.0.0.1", config));
    EXPECT_FALSE(guard.held("10.0.0.2", config));
    EXPECT_FALSE(guard.held("", config));
    clock += 60000;
    EXPECT_FALSE(guard.held("10.0.0.1", config)) << "the first hold lasts a minute";
    for (int i = 0; i < 5; ++i)
        guard.refused("10.0.0.1", config);
    // The second hold runs for 2 x 60 = 120 seconds. After 119 the address is still held, and one
    // second later it is free.
    clock += 119000;
    EXPECT_TRUE(guard.held("10.0.0.1", config)) << "the second twice as long";
    clock += 1000;
    EXPECT_FALSE(guard.held("10.0.0.1", config));
    // A limit of 0 switches the guard off: ten refusals lead to no hold.
    const LoginGuardConfig off{0, 60, 60};
    for (int i = 0; i < 10; ++i)
        guard.refused("10.0.0.3", off);
    EXPECT_FALSE(guard.held("10.0.0.3", off));
}
