#pragma once

#include "Component/ServerInfo.h"
#include "device/UserAccounts.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// What the host keeps of an account to check logins: never the password
// itself, only a salted PBKDF2 verifier for Basic logins and the Digest HA1
// values (user ":" realm ":" password under MD5, SHA-256 and SM3) for the
// device's one realm. WSSE tokens are checked against the SHA-256 HA1 as
// their shared secret.
struct AccountCredentials {
    std::string name;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
    std::string ha1Md5, ha1Sha256, ha1Sm3;
    std::vector<std::string> rights;
};

class CAccountCredentials {
public:
    static constexpr int pbkdf2Iterations = 10000;

    explicit CAccountCredentials(std::string realm) : m_realm(std::move(realm)) {}

    const std::string& realm() const { return m_realm; }
    // The credentials of one account from its password (which is not kept).
    static bool derive(const std::string& name, const std::string& password, const std::string& realm,
                       AccountCredentials& out);

    bool add(const std::string& name, const std::string& password, std::vector<std::string> rights);
    // Takes every account of the store (the store may then forget the
    // passwords); false when one could not be derived.
    bool loadFrom(const CUserAccounts& accounts);
    bool empty() const;

    // The login decision for a login record; true when the credentials are
    // right, with the account name in user.
    bool checkLogin(const Component::ServerInfo& info, std::string& user) const;
    bool hasRight(const std::string& name, const std::string& right) const;

private:
    bool find(const std::string& name, AccountCredentials& out) const;

    mutable std::mutex m_mutex;
    std::string m_realm;
    std::vector<AccountCredentials> m_accounts;
};

// Digest helpers of the host (lower-case hexadecimal).
std::string hostHashHex(const char* algorithm, const std::string& text);

} // namespace Host
