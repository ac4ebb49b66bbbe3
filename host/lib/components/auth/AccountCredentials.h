#pragma once

#include "Component/ServerInfo.h"
#include "device/UserAccounts.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// The login decisions of the host's account components, over an account
// store of the device's one realm that keeps only values derived from the
// passwords (see UserAccount): Basic logins are checked against the PBKDF2
// verifier, Digest answers against the HA1 of their algorithm, WSSE tokens
// against the SHA-256 HA1 as their shared secret.
using AccountCredentials = UserAccount;

class CAccountCredentials {
public:
    static constexpr int pbkdf2Iterations = CUserAccounts::pbkdf2Iterations;
    static constexpr int64_t wsseWindowSeconds = 300;

    explicit CAccountCredentials(std::string realm) : m_accounts(std::move(realm)) {}

    std::string realm() const { return m_accounts.realm(); }
    // The credentials of one account from its password (which is not kept).
    static bool derive(const std::string& name, const std::string& password, const std::string& realm,
                       AccountCredentials& out)
    {
        return CUserAccounts::derive(name, password, realm, out);
    }

    // Adds or replaces one account.
    bool add(const std::string& name, const std::string& password, std::vector<std::string> rights);
    // Takes (adds or replaces) every account of the device's store; false
    // when the store is of another realm or an account is incomplete.
    bool loadFrom(const CUserAccounts& accounts);
    bool empty() const { return m_accounts.empty(); }
    const CUserAccounts& accounts() const { return m_accounts; }

    // The login decision for a login record; true when the credentials are
    // right, with the account name in user.
    bool checkLogin(const Component::ServerInfo& info, std::string& user) const;
    bool hasRight(const std::string& name, const std::string& right) const { return m_accounts.hasRight(name, right); }

private:
    // A WSSE token counts once, and only near the time it was created.
    bool freshWsseToken(const std::string& nonce, const std::string& created) const;

    CUserAccounts m_accounts;
    mutable std::mutex m_nonceMutex;
    mutable std::map<std::string, int64_t> m_seenWsseNonces;  // nonce -> expiry (UTC seconds)
};

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" as UTC seconds since 1970; false when malformed.
bool parseUtcTime(const std::string& text, int64_t& seconds);

// Digest helpers of the host (lower-case hexadecimal).
std::string hostHashHex(const char* algorithm, const std::string& text);

} // namespace Host
