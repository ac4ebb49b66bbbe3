/*
 * Checks login records against stored values derived from the passwords. checkLogin picks the
 * method by password type: a plain password goes to the store's own check, a Digest answer is
 * recomputed from the matching HA1, and a WSSE digest is recomputed and its nonce then recorded so
 * that it counts once. The nonce table is the state that logins change, and it has its own mutex.
 */
#include "components/auth/AccountCredentials.h"

#include "Utils/Base64.h"
#include "Utils/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

namespace Host {

namespace {

// CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not tell how much of
// a guess was right. The size test before it also keeps the read within the shorter text.
bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Building a std::string from a null pointer is undefined, so absent fields become empty texts.
const char* text(const char* value) { return value ? value : ""; }

// The Digest response the client should have sent, from the account's HA1
// and what the module handed over: for MD5 "nc:cnonce:qop:HA2" or HA2, for
// SHA-256 and SM3 "nc:cnonce:qop|A2" or A2.
std::string expectedResponse(const char* algorithm, const std::string& ha1, const std::string& nonce,
                             const std::string& authority)
{
    // For MD5 the authority text already ends in a hashed HA2 and is joined as it stands; the
    // other algorithms still have to hash A2 below.
    if (std::string(algorithm) == "MD5")
        return hostHashHex(algorithm, ha1 + ":" + nonce + ":" + authority);
    for (const char* qop : {":auth|", ":auth-int|"}) {
        size_t at = authority.find(qop);
        if (at != std::string::npos) {
            // Finds the bar that ends the match. In "00000001:abc:auth|GET:/x" the match starts at
            // 12 and is 6 long, so bar is 17: the prefix is "00000001:abc:auth" and A2 is
            // "GET:/x".
            size_t bar = at + std::string(qop).size() - 1;
            std::string prefix = authority.substr(0, bar);
            std::string ha2 = hostHashHex(algorithm, authority.substr(bar + 1));
            return hostHashHex(algorithm, ha1 + ":" + nonce + ":" + prefix + ":" + ha2);
        }
    }
    return hostHashHex(algorithm, ha1 + ":" + nonce + ":" + hostHashHex(algorithm, authority));
}

} // namespace

std::string hostHashHex(const char* algorithm, const std::string& data)
{
    const std::string name = algorithm;
    // Any name other than "MD5" and "SHA-256" selects SM3. A failed digest gives an empty text.
    const EVP_MD* md = name == "MD5" ? EVP_md5() : name == "SHA-256" ? EVP_sha256() : EVP_sm3();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1)
        return {};
    return Utils::toHex(digest, size);
}

bool CAccountCredentials::add(const std::string& name, const std::string& password, std::vector<std::string> rights)
{
    return m_accounts.add(name, password, std::move(rights), true);
}

bool CAccountCredentials::loadFrom(const CUserAccounts& accounts)
{
    // An HA1 is hashed over name, realm and password, so values made for another realm could never
    // match here.
    if (accounts.realm() != m_accounts.realm())
        return false;
    for (const UserAccount& account : accounts.all())
        if (!m_accounts.add(account, true))
            return false;
    return true;
}

bool CAccountCredentials::checkLogin(const Component::ServerInfo& info, std::string& user) const
{
    const std::string name = text(info.userName);
    const std::string type = text(info.passwordType);
    const std::string secret = text(info.password);
    bool ok = false;
    AccountCredentials account;
    if (type == "Plain") {
        // Takes about as long for an unknown name as for a known one.
        ok = m_accounts.checkPassword(name, secret);
    } else if (!m_accounts.find(name, account)) {
        return false;
    } else if (type == "HttpDigest" || type == "DigestSHA2_256" || type == "DigestSM3") {
        const char* algorithm = type == "HttpDigest" ? "MD5" : type == "DigestSM3" ? "SM3" : "SHA-256";
        const std::string& ha1 = type == "HttpDigest" ? account.ha1Md5
                                 : type == "DigestSM3" ? account.ha1Sm3
                                                       : account.ha1Sha256;
        // An empty secret is refused first, because hostHashHex returns an empty text on failure
        // and the two would compare equal.
        ok = !secret.empty() && sameText(secret, expectedResponse(algorithm, ha1, text(info.random),
                                                                  text(info.authorityInfo)));
    } else if (type == "WSSE") {
        // PasswordDigest = Base64(SHA-1(Nonce + Created + secret)).
        Utils::CSha1 sha1;
        sha1.init();
        const std::string input = std::string(text(info.random)) + text(info.authorityInfo) + account.ha1Sha256;
        sha1.update(input.data(), input.size());
        uint8_t digest[Utils::CSha1::digestSize];
        char encoded[64] = "";
        if (sha1.final(digest) && Utils::base64Encode(encoded, sizeof encoded, digest, sizeof digest) > 0)
            ok = sameText(secret, encoded) && freshWsseToken(text(info.random), text(info.authorityInfo));
    }
    if (ok)
        user = name;
    return ok;
}

bool parseUtcTime(const std::string& text, int64_t& seconds)
{
    int year, month, day, hour, minute, second;
    char tail = 0;
    // All seven conversions must succeed, the last being the character after the seconds. After a
    // '.' the fraction is ignored, and second 60 admits a leap second.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                    &tail) != 7 ||
        (tail != 'Z' && tail != '.') || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60 || year < 1970)
        return false;
    // Days from the civil date (proleptic Gregorian calendar).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = int64_t(era) * 146097 + dayOfEra - 719468;
    seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool CAccountCredentials::freshWsseToken(const std::string& nonce, const std::string& created) const
{
    int64_t createdAt = 0;
    if (nonce.empty() || !parseUtcTime(created, createdAt))
        return false;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (createdAt > now + wsseWindowSeconds || createdAt < now - wsseWindowSeconds)
        return false;
    std::lock_guard<std::mutex> lock(m_nonceMutex);
    for (auto it = m_seenWsseNonces.begin(); it != m_seenWsseNonces.end();)
        it = it->second < now ? m_seenWsseNonces.erase(it) : std::next(it);
    // emplace fails for a nonce already present, which refuses the repeat. Twice the window is
    // needed: a token created 300 s ahead of this clock is accepted now and stays within the
    // window for another 600 s.
    return m_seenWsseNonces.emplace(nonce, now + 2 * wsseWindowSeconds).second;
}

} // namespace Host
