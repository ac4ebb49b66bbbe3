#include "AuthCenter/DigestAlgorithm.h"

#include "AuthCenter/DigestHash.h"
#include "Corsa/Random.h"
#include "Utils/Digest.h"

namespace Ostrel::Flumen {

namespace {

// Empty when the generator failed: no nonce then, so nobody logs in.
std::string randomText()
{
    unsigned char bytes[16];
    if (!Corsa::random_bytes(bytes, sizeof bytes))
        return {};
    return Utils::toHex(bytes, sizeof bytes);
}

} // namespace

const CProcessSecret& digestNonceSecret()
{
    static const CProcessSecret secret;
    return secret;
}

int CDigestAlgorithmBase::getName(std::string& name)
{
    if (*m_name)
        name = m_name;
    return 0;
}

int CDigestAlgorithmBase::createNonce(const std::string& seed, std::string& nonce)
{
    nonce.clear();
    if (!seed.empty()) {
        if (!digestNonceSecret().ready())
            return -1;
        hash(hmacSha256Hex(digestNonceSecret().bytes(), CProcessSecret::size, seed), nonce);
        return 0;
    }
    const std::string drawn = randomText();
    if (drawn.empty())
        return -1;
    hash(drawn, nonce);
    return 0;
}

int CDigestAlgorithmBase::getParam(const std::string& key, std::string& value)
{
    value.clear();
    if (key == "qop")
        value = m_qop;
    else if (key == "algorithm")
        getName(value);
    else if (key == "cnonce")
        hash(randomText(), value);
    return 0;
}

int CDigestAlgorithmBase::calcHA1(const std::string& user, const std::string& realm, const std::string& password,
                                  const std::string& algorithm, const std::string& nonce, const std::string& cnonce,
                                  std::string& ha1)
{
    hash(user + ":" + realm + ":" + password, ha1);
    if (m_sessName && algorithm == m_sessName) {
        std::string text = ha1 + ":" + nonce;
        if (!cnonce.empty())
            text += ":" + cnonce;
        hash(text, ha1);
    }
    return 0;
}

int CDigestAlgorithmBase::calcHA2(const std::string& method, const std::string& uri, const std::string& body,
                                  const std::string& qop, std::string& ha2, bool hashed)
{
    std::string a2 = method + ":" + (uri.empty() ? std::string("/") : uri);
    if (qop == "auth-int") {
        a2 += ':';
        a2 += hash(body);
    }
    if (hashed)
        hash(a2, ha2);
    else
        ha2 = a2;
    return 0;
}

int CDigestAlgorithmBase::calcResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                                       const std::string& cnonce, const std::string& qop, const std::string& ha2,
                                       std::string& response)
{
    std::string text = ha1 + ":" + nonce;
    if (!qop.empty()) {
        if (!nc.empty())
            text += ":" + nc;
        if (!cnonce.empty())
            text += ":" + cnonce;
        text += ":" + qop;
    }
    text += ":" + ha2;
    hash(text, response);
    return 0;
}

void CDigestMD5::hash(const std::string& text, std::string& out) const { hashMD5(text.data(), text.size(), out); }
void CDigestSHA256::hash(const std::string& text, std::string& out) const { hash256(text.data(), text.size(), out); }
void CDigestSM3::hash(const std::string& text, std::string& out) const
{
    if (!text.empty())  // SM3 of nothing is not computed: the text stays empty
        hashSm3(text.data(), text.size(), out);
}

} // namespace Ostrel::Flumen
