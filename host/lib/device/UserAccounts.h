#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// What the device keeps of an account: never the password, only values
// derived from it. A salted PBKDF2-HMAC-SHA256 verifier checks a password
// given in full (Basic); the Digest HA1 values H(name ":" realm ":" password)
// under MD5, SHA-256 and SM3 check Digest answers for the device's one realm
// (and the SHA-256 one is the shared secret of WSSE tokens).
struct UserAccount {
    std::string name;
    std::string realm;
    int iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
    std::string ha1Md5, ha1Sha256, ha1Sm3;  // lower-case hexadecimal
    // Rights by name: "Monitor_01" (live view of channel 1), "Replay_01",
    // "Voice_01"; a name without the channel ("Monitor") covers every
    // channel, "All" covers every right.
    std::vector<std::string> rights;
};

// The realm the library's Digest module offers for a device's realm text.
inline std::string digestRealm(const std::string& realmText) { return "Login to " + realmText; }

// The device's user accounts, all for one realm. Safe to use from any thread.
class CUserAccounts {
public:
    static constexpr int pbkdf2Iterations = 10000;

    explicit CUserAccounts(std::string realm = digestRealm("")) : m_realm(std::move(realm)) {}

    // The realm the Digest values are made for; set it before loading.
    std::string realm() const;
    void setRealm(std::string realm);

    // The derived values of one account (fresh salt); the password is not kept.
    static bool derive(const std::string& name, const std::string& password, const std::string& realm,
                       UserAccount& out);

    // Replaces the accounts with those of a JSON array. An entry is
    // {"Name", "Password", "Rights": [...]} (the password is turned into the
    // derived values and dropped; *tookPasswords tells that one was) or the
    // stored form toJson writes. False (nothing changed) when an entry is
    // malformed, a name repeats or stored values were made for another realm.
    bool load(const Json::Value& accounts, std::string& error, bool* tookPasswords = nullptr);
    // The stored form: names, rights and derived values only.
    Json::Value toJson() const;

    // Adds an account (false when the name is taken or the values are
    // incomplete); with `replace` an account of the same name gives way.
    bool add(const UserAccount& account, bool replace = false);
    bool add(const std::string& name, const std::string& password, std::vector<std::string> rights,
             bool replace = false);
    bool find(const std::string& name, UserAccount& out) const;
    std::vector<UserAccount> all() const;
    std::vector<std::string> names() const;
    bool empty() const;

    // Compares in time independent of where a guess differs, and takes about
    // as long for an unknown name.
    bool checkPassword(const std::string& name, const std::string& password) const;
    bool hasRight(const std::string& name, const std::string& right) const;

private:
    mutable std::mutex m_mutex;
    std::string m_realm;
    std::vector<UserAccount> m_accounts;
};

// A random password of `length` letters and digits, from a CSPRNG.
std::string makeRandomPassword(size_t length = 16);

// Overwrites a secret's bytes before its memory is given back.
void wipeSecret(std::string& secret);

} // namespace Host
