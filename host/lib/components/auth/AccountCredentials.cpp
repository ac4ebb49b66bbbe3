#include "components/auth/AccountCredentials.h"

#include "Corsa/Random.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace Host {

namespace {

bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool rightCovers(const std::string& held, const std::string& wanted)
{
    if (held == "All" || held == wanted)
        return true;
    size_t underscore = wanted.find('_');
    return underscore != std::string::npos && held == wanted.substr(0, underscore);
}

std::vector<uint8_t> pbkdf2(const std::string& password, const std::vector<uint8_t>& salt)
{
    std::vector<uint8_t> out(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), CAccountCredentials::pbkdf2Iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

const char* text(const char* value) { return value ? value : ""; }

// The Digest response the client should have sent, from the account's HA1
// and what the module handed over: for MD5 "nc:cnonce:qop:HA2" or HA2, for
// SHA-256 and SM3 "nc:cnonce:qop|A2" or A2.
std::string expectedResponse(const char* algorithm, const std::string& ha1, const std::string& nonce,
                             const std::string& authority)
{
    if (std::string(algorithm) == "MD5")
        return hostHashHex(algorithm, ha1 + ":" + nonce + ":" + authority);
    for (const char* qop : {":auth|", ":auth-int|"}) {
        size_t at = authority.find(qop);
        if (at != std::string::npos) {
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
    const EVP_MD* md = name == "MD5" ? EVP_md5() : name == "SHA-256" ? EVP_sha256() : EVP_sm3();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1)
        return {};
    return Utils::toHex(digest, size);
}

bool CAccountCredentials::derive(const std::string& name, const std::string& password, const std::string& realm,
                                 AccountCredentials& out)
{
    if (name.empty())
        return false;
    out.name = name;
    out.salt.resize(16);
    if (!Corsa::random_bytes(out.salt.data(), out.salt.size()))
        return false;
    out.verifier = pbkdf2(password, out.salt);
    const std::string a1 = name + ":" + realm + ":" + password;
    out.ha1Md5 = hostHashHex("MD5", a1);
    out.ha1Sha256 = hostHashHex("SHA-256", a1);
    out.ha1Sm3 = hostHashHex("SM3", a1);
    return !out.verifier.empty() && !out.ha1Md5.empty() && !out.ha1Sha256.empty() && !out.ha1Sm3.empty();
}

bool CAccountCredentials::add(const std::string& name, const std::string& password, std::vector<std::string> rights)
{
    AccountCredentials made;
    if (!derive(name, password, m_realm, made))
        return false;
    made.rights = std::move(rights);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto same = [&](const AccountCredentials& a) { return a.name == name; };
    m_accounts.erase(std::remove_if(m_accounts.begin(), m_accounts.end(), same), m_accounts.end());
    m_accounts.push_back(std::move(made));
    return true;
}

bool CAccountCredentials::loadFrom(const CUserAccounts& accounts)
{
    for (const std::string& name : accounts.names()) {
        UserAccount account;
        if (!accounts.find(name, account) || !add(account.name, account.password, account.rights))
            return false;
    }
    return true;
}

bool CAccountCredentials::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accounts.empty();
}

bool CAccountCredentials::find(const std::string& name, AccountCredentials& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const AccountCredentials& account : m_accounts)
        if (account.name == name) {
            out = account;
            return true;
        }
    return false;
}

bool CAccountCredentials::checkLogin(const Component::ServerInfo& info, std::string& user) const
{
    AccountCredentials account;
    const std::string name = text(info.userName);
    const std::string type = text(info.passwordType);
    const std::string secret = text(info.password);
    if (!find(name, account)) {
        // About the same work for an unknown name as for a known one.
        pbkdf2(secret, std::vector<uint8_t>(16));
        return false;
    }
    bool ok = false;
    if (type == "Plain") {
        std::vector<uint8_t> derived = pbkdf2(secret, account.salt);
        ok = derived.size() == account.verifier.size() && !derived.empty() &&
             CRYPTO_memcmp(derived.data(), account.verifier.data(), derived.size()) == 0;
    } else if (type == "HttpDigest" || type == "DigestSHA2_256" || type == "DigestSM3") {
        const char* algorithm = type == "HttpDigest" ? "MD5" : type == "DigestSM3" ? "SM3" : "SHA-256";
        const std::string& ha1 = type == "HttpDigest" ? account.ha1Md5
                                 : type == "DigestSM3" ? account.ha1Sm3
                                                       : account.ha1Sha256;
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
            ok = sameText(secret, encoded);
    }
    if (ok)
        user = name;
    return ok;
}

bool CAccountCredentials::hasRight(const std::string& name, const std::string& right) const
{
    AccountCredentials account;
    if (!find(name, account))
        return false;
    return std::any_of(account.rights.begin(), account.rights.end(),
                       [&](const std::string& held) { return rightCovers(held, right); });
}

} // namespace Host
