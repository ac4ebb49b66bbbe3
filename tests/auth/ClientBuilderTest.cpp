#include "AuthCenter/AuthModuleClient.h"
#include "AuthCenter/AuthParams.h"
#include "AuthCenter/DigestHash.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Ostrel::Flumen;

namespace {

std::string param(const std::string& value, const char* name)
{
    std::string out;
    readAuthParam(value, name, out);
    return out;
}

std::string hashBy(const std::string& algorithm, const std::string& text)
{
    if (equalsNoCase(algorithm, "SHA-256") || equalsNoCase(algorithm, "SHA-256-sess"))
        return hash256(text);
    if (equalsNoCase(algorithm, "SM3"))
        return hashSm3(text);
    return hashMD5(text);
}

// The response an RFC 2617 / 7616 server expects for an Authorization value.
std::string expectedResponse(const std::string& value, const std::string& password, const std::string& method)
{
    const std::string algorithm = param(value, "algorithm");
    const std::string user = param(value, "username"), realm = param(value, "realm");
    const std::string nonce = param(value, "nonce"), cnonce = param(value, "cnonce");
    const std::string qop = param(value, "qop"), nc = param(value, "nc"), uri = param(value, "uri");
    std::string ha1 = hashBy(algorithm, user + ":" + realm + ":" + password);
    if (algorithm == "MD5-sess" || algorithm == "SHA-256-sess")
        ha1 = hashBy(algorithm, ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = hashBy(algorithm, method + ":" + uri);
    if (qop.empty())
        return hashBy(algorithm, ha1 + ":" + nonce + ":" + ha2);
    return hashBy(algorithm, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

std::string rtspValue(CRtspClientAuthen& client)
{
    std::string value;
    EXPECT_TRUE(client.GetAuthorization(value));
    return value;
}

} // namespace

TEST(RtspClientAuthen, PrefersDigestAndTheStrongestHash)
{
    struct Case {
        std::vector<std::string> offered;
        size_t chosen;
        int scheme;
    };
    const Case cases[] = {
        {{"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""}, 1, 2},
        {{"Basic realm=\"r\""}, 0, 1},
        {{"Digest realm=\"r\", nonce=\"n\", algorithm=MD5", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"}, 1, 2},
        {{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5"}, 0, 2},
        {{"Digest realm=\"r\", nonce=\"n\", algorithm=SM3", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5"}, 0, 2},
        {{"Bearer x", "Basic realm=\"r\""}, 0, 0},
    };
    for (const Case& c : cases) {
        CRtspClientAuthen client;
        client.SetUserInfo("u", "p");
        client.SetWWWAuthenticate(c.offered);
        EXPECT_EQ(client.GetAuthType(), c.scheme) << c.offered[c.chosen];
        if (c.scheme == 2) {
            client.SetMethodName("DESCRIBE");
            client.SetUri("rtsp://h/a");
            std::string value = rtspValue(client);
            EXPECT_EQ(param(value, "algorithm"), param(c.offered[c.chosen], "algorithm"));
        }
    }
}

TEST(RtspClientAuthen, NonceCountAndResponses)
{
    for (const char* algorithm : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess", "SM3"}) {
        CRtspClientAuthen client;
        client.SetUserInfo("user", "pass");
        client.SetWWWAuthenticateValue(std::string("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=") +
                                       algorithm);
        client.SetMethod(4);
        client.SetUri("rtsp://h/a");
        std::string first = rtspValue(client);
        std::string second = rtspValue(client);
        EXPECT_EQ(param(first, "nc"), "00000001") << algorithm;
        EXPECT_EQ(param(second, "nc"), "00000002") << algorithm;
        EXPECT_EQ(param(first, "response"), expectedResponse(first, "pass", "PLAY")) << algorithm;
        EXPECT_EQ(param(second, "response"), expectedResponse(second, "pass", "PLAY")) << algorithm;
        // A new nonce starts the count again and, for -sess, a new session key.
        client.SetWWWAuthenticateValue(std::string("Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", algorithm=") +
                                       algorithm);
        std::string third = rtspValue(client);
        EXPECT_EQ(param(third, "nc"), "00000001") << algorithm;
        EXPECT_EQ(param(third, "response"), expectedResponse(third, "pass", "PLAY")) << algorithm;
    }
}

TEST(RtspClientAuthen, ValueForms)
{
    CRtspClientAuthen client;
    client.SetUserInfo("user", "pass");
    client.SetMethodName("OPTIONS");
    client.SetWWWAuthenticateValue("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5");
    std::string value = rtspValue(client);
    EXPECT_NE(value.find("algorithm=\"MD5\""), std::string::npos);
    EXPECT_NE(value.find("qop=\"auth\""), std::string::npos);
    EXPECT_NE(value.find("uri=\"/\""), std::string::npos);
    EXPECT_EQ(param(value, "response"), expectedResponse(value, "pass", "OPTIONS"));

    client.SetWWWAuthenticateValue("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256");
    value = rtspValue(client);
    EXPECT_NE(value.find("algorithm=SHA-256,"), std::string::npos);
    EXPECT_NE(value.find("qop=auth"), std::string::npos);

    client.SetWWWAuthenticateValue("Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"");
    value = rtspValue(client);
    EXPECT_EQ(param(value, "qop"), "auth");

    for (const char* refused : {"md5-sess", "MD5-SESS", "SHA-512"}) {
        client.SetWWWAuthenticateValue(std::string("Digest realm=\"r\", nonce=\"n\", algorithm=") + refused);
        EXPECT_FALSE(client.GetAuthorization(value)) << refused;
    }
    client.SetWWWAuthenticateValue("Digest nonce=\"n\"");
    EXPECT_FALSE(client.GetAuthorization(value));

    client.Reset();
    EXPECT_FALSE(client.GetAuthorization(value));
    std::string user, password;
    client.GetUserInfo(user, password);
    EXPECT_EQ(user, "user");

    CRtspClientAuthen basic;
    basic.SetUserInfo("user", "");
    basic.SetWWWAuthenticateValue("basic realm=\"r\"");
    char encoded[64];
    Utils::base64Encode(encoded, sizeof encoded, "user:", 5);
    EXPECT_EQ(rtspValue(basic), std::string("Basic ") + encoded);
    basic.SetUserInfo("", "x");
    EXPECT_FALSE(basic.GetAuthorization(value));
}

TEST(DigestAuthClient, ItemsAndFactory)
{
    EXPECT_EQ(CAuthModuleClient::create(0), nullptr);
    EXPECT_EQ(CAuthModuleClient::create(3), nullptr);
    CAuthModuleClient* digest = CAuthModuleClient::create(1);
    CAuthModuleClient* wsse = CAuthModuleClient::create(2);
    ASSERT_TRUE(digest && wsse);
    EXPECT_EQ(digest->getType(), 1);
    EXPECT_EQ(wsse->getType(), 2);
    EXPECT_EQ(digest->setAuthInfo(5, "x"), -1);
    EXPECT_EQ(digest->setAuthInfo(0, ""), -1);
    EXPECT_EQ(digest->setAuthInfo(0, "u"), 0);
    for (int item : {2, 3, 4, 9})
        EXPECT_EQ(wsse->setAuthInfo(item, "x"), -1);
    AuthHeaderList list;
    wsse->setAuthInfo(0, "u");
    wsse->setAuthInfo(1, "p");
    EXPECT_EQ(wsse->getAuthorization(list), -1);  // no digest password
    EXPECT_TRUE(list.empty());
    wsse->setAuthInfo(5, "secret");
    wsse->setAuthInfo(6, "2026-12-27T10:00:00Z");
    EXPECT_EQ(wsse->getAuthorization(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "WSSE");
    EXPECT_EQ(list[1].second, "WSSE profile=\"UsernameToken\"");
    digest->destroy();
    wsse->destroy();
}

TEST(DigestAuthClient, Values)
{
    struct Case {
        const char* challenge;
        bool ok;
        const char* mustContain;
        const char* mustNotContain;
    };
    const Case cases[] = {
        {"Digest realm=\"r\", nonce=\"n\"", true, "response=\"", "nc="},
        {"Digest realm=\"r\", nonce=\"n\", opaque=\"o\"", true, "opaque=\"o\"", "cnonce"},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", true, "nc=00000001", nullptr},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256", true, "algorithm=\"SHA-256\"", nullptr},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SM3", true, "qop=\"auth\"", nullptr},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-512", false, nullptr, nullptr},
        {"Digest nonce=\"n\"", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        CDigestAuthClient client;
        client.setAuthInfo(0, "user");
        client.setAuthInfo(1, "pass");
        client.setAuthInfo(3, "GET");
        client.setAuthInfo(2, "/stream");
        client.setAuthInfo(4, c.challenge);
        AuthHeaderList list;
        ASSERT_EQ(client.getAuthorization(list), c.ok ? 0 : -1) << c.challenge;
        if (!c.ok) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        const std::string& value = list[0].second;
        EXPECT_NE(value.find(c.mustContain), std::string::npos) << value;
        if (c.mustNotContain) {
            EXPECT_EQ(value.find(c.mustNotContain), std::string::npos) << value;
        }
        EXPECT_NE(value.substr(value.size() - 2), ", ") << value;
        EXPECT_EQ(param(value, "response"), expectedResponse(value, "pass", "GET")) << value;
    }

    char* got = CDigestAuthClient::auth_get_param("Digest realm=\"a, b\", nonce=x", "realm");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "a, b");
    std::free(got);
    got = CDigestAuthClient::auth_get_param("Digest realm=\"a\", nonce=last", "nonce");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "last");
    std::free(got);
    EXPECT_EQ(CDigestAuthClient::auth_get_param("Digest cnonce=x", "nonce"), nullptr);
}
