/*
 * Keeps the device's accounts in memory and answers password and right checks. Passwords are not
 * kept: derive() turns one into a salted PBKDF2 verifier and three digests of name, realm and
 * password. toJson() writes those values, and load() reads them back or derives them from a plain
 * password. One mutex guards the realm and the list; it is not recursive, so methods that need
 * another locking method call it before taking the lock. Slow key derivation thus runs outside the
 * lock, on copies.
 */
#include "device/UserAccounts.h"

#include <Corsa/Random.h>
#include <Utils/Digest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace Host {

namespace {

constexpr size_t saltSize = 16;
constexpr size_t verifierSize = 32;
// A stored iteration count outside this range is a damaged or forged file:
// too few make the verifier cheap to attack, too many make each login a
// denial of service.
constexpr int minIterations = 1000;
constexpr int maxIterations = 10000000;

// A right covers itself and anything whose text before the first underscore equals it: held "Play"
// covers "Play_Start", but "Play_Start" does not cover "Play", and "A_B" does not cover "A_B_C",
// whose first part is "A".
bool rightCovers(const std::string& held, const std::string& wanted)
{
    if (held == "All" || held == wanted)
        return true;
    size_t underscore = wanted.find('_');
    return underscore != std::string::npos && held == wanted.substr(0, underscore);
}

// Empty on failure; callers must test for that, as complete() and checkPassword() do through the
// size.
std::vector<uint8_t> pbkdf2(const std::string& password, const std::vector<uint8_t>& salt, int iterations)
{
    std::vector<uint8_t> out(verifierSize);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1)
        out.clear();
    return out;
}

// An empty result marks a digest that is null or failed; complete() then rejects the account by
// its length.
std::string hashHex(const EVP_MD* md, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!md || EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1)
        return {};
    return Utils::toHex(digest, size);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// On false, out may hold the bytes decoded so far. "4B" gives 4 * 16 + 11 = 75, and an empty text
// succeeds with no bytes, so length is for complete() to judge.
bool fromHex(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

bool isHexOfSize(const std::string& text, size_t bytes)
{
    std::vector<uint8_t> ignored;
    return text.size() == 2 * bytes && fromHex(text, ignored);
}

// The one gate for accounts that load() reads, derive() makes or add() receives. Both iteration
// limits are included, the salt has 16 to 64 bytes, and the digests must have 32, 64 and 64 hex
// digits.
bool complete(const UserAccount& account)
{
    return !account.name.empty() && account.iterations >= minIterations && account.iterations <= maxIterations &&
           account.salt.size() >= saltSize && account.salt.size() <= 64 && account.verifier.size() == verifierSize &&
           isHexOfSize(account.ha1Md5, 16) && isHexOfSize(account.ha1Sha256, 32) && isHexOfSize(account.ha1Sm3, 32);
}

// The stored form of one account; false with `error` when a value is
// missing or malformed.
bool readStoredEntry(const Json::Value& entry, UserAccount& account, std::string& error)
{
    const char* members[] = {"Realm", "Salt", "Verifier", "DigestMD5", "DigestSHA256", "DigestSM3"};
    for (const char* member : members)
        if (!entry[member].isString()) {
            error = "the account " + account.name + " lacks its password or \"" + member + "\"";
            return false;
        }
    if (!entry["Iterations"].isInt()) {
        error = "the account " + account.name + " lacks \"Iterations\"";
        return false;
    }
    account.realm = entry["Realm"].asString();
    account.iterations = entry["Iterations"].asInt();
    account.ha1Md5 = entry["DigestMD5"].asString();
    account.ha1Sha256 = entry["DigestSHA256"].asString();
    account.ha1Sm3 = entry["DigestSM3"].asString();
    // HTTP Digest hashes this text again, so the case matters: "AB" and "ab" are the same bytes
    // but would give different responses.
    for (std::string* hex : {&account.ha1Md5, &account.ha1Sha256, &account.ha1Sm3})
        for (char& c : *hex)
            c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!fromHex(entry["Salt"].asString(), account.salt) || !fromHex(entry["Verifier"].asString(), account.verifier) ||
        !complete(account)) {
        error = "the stored values of the account " + account.name + " are malformed";
        return false;
    }
    return true;
}

} // namespace

std::string CUserAccounts::realm() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_realm;
}

void CUserAccounts::setRealm(std::string realm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_realm = std::move(realm);
}

// Fills everything but the rights. A failed key derivation or hash leaves an empty value, which
// complete() catches at the end, so one test covers them all.
bool CUserAccounts::derive(const std::string& name, const std::string& password, const std::string& realm,
                           UserAccount& out)
{
    if (name.empty())
        return false;
    out.name = name;
    out.realm = realm;
    out.iterations = pbkdf2Iterations;
    out.salt.resize(saltSize);
    if (!Corsa::random_bytes(out.salt.data(), out.salt.size()))
        return false;
    out.verifier = pbkdf2(password, out.salt, out.iterations);
    std::string a1 = name + ":" + realm + ":" + password;
    out.ha1Md5 = hashHex(EVP_md5(), a1);
    out.ha1Sha256 = hashHex(EVP_sha256(), a1);
    out.ha1Sm3 = hashHex(EVP_sm3(), a1);
    wipeSecret(a1);
    return complete(out);
}

// All or nothing: entries gather in a local list that replaces the accounts only after the last
// one has passed, so an error leaves the old accounts in force. tookPasswords turns true only on
// success, when an entry came with a plain password.
bool CUserAccounts::load(const Json::Value& accounts, std::string& error, bool* tookPasswords)
{
    if (tookPasswords)
        *tookPasswords = false;
    if (!accounts.isArray()) {
        error = "the accounts are not a list";
        return false;
    }
    // Read once, since realm() takes the lock; each entry is measured against the same value.
    const std::string currentRealm = realm();
    std::vector<UserAccount> loaded;
    bool hadPassword = false;
    for (const Json::Value& entry : accounts) {
        if (!entry.isObject() || !entry["Name"].isString()) {
            error = "an account lacks its name";
            return false;
        }
        UserAccount account;
        account.name = entry["Name"].asString();
        if (account.name.empty() || account.name.size() > 64) {
            error = "an account name is empty or longer than 64 characters";
            return false;
        }
        if (entry["Password"].isString()) {
            std::string password = entry["Password"].asString();
            // derive() assigns name to itself here, as its out is the same account; it must not
            // clear out before reading name.
            const bool made = derive(account.name, password, currentRealm, account);
            wipeSecret(password);
            if (!made) {
                error = "cannot derive the credentials of " + account.name;
                return false;
            }
            hadPassword = true;
        } else {
            if (!readStoredEntry(entry, account, error))
                return false;
            // Digest values of another realm would never match, and Basic
            // alone is not what the operator set up: say so instead.
            if (account.realm != currentRealm) {
                error = "the account " + account.name + " was made for the realm \"" + account.realm +
                        "\", the device's realm is \"" + currentRealm + "\"";
                return false;
            }
        }
        // A missing member reads as null and leaves the account without rights.
        const Json::Value& rights = entry["Rights"];
        if (!rights.isNull() && !rights.isArray()) {
            error = "the rights of " + account.name + " are not a list";
            return false;
        }
        for (const Json::Value& right : rights) {
            if (!right.isString()) {
                error = "a right of " + account.name + " is not a text";
                return false;
            }
            account.rights.push_back(right.asString());
        }
        for (const UserAccount& other : loaded)
            if (other.name == account.name) {
                error = "the account " + account.name + " is given twice";
                return false;
            }
        loaded.push_back(std::move(account));
    }
    // Taken only for the swap, so logins go on against the old list during the slow derivation.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts = std::move(loaded);
    if (tookPasswords)
        *tookPasswords = hadPassword;
    return true;
}

// Writes the members readStoredEntry() expects, so the result can go back through load() while the
// realm is unchanged.
Json::Value CUserAccounts::toJson() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value list(Json::arrayValue);
    for (const UserAccount& account : m_accounts) {
        Json::Value entry;
        entry["Name"] = account.name;
        entry["Realm"] = account.realm;
        entry["Iterations"] = account.iterations;
        entry["Salt"] = Utils::toHex(account.salt.data(), account.salt.size());
        entry["Verifier"] = Utils::toHex(account.verifier.data(), account.verifier.size());
        entry["DigestMD5"] = account.ha1Md5;
        entry["DigestSHA256"] = account.ha1Sha256;
        entry["DigestSM3"] = account.ha1Sm3;
        entry["Rights"] = Json::Value(Json::arrayValue);
        for (const std::string& right : account.rights)
            entry["Rights"].append(right);
        list.append(entry);
    }
    return list;
}

// The realm test and the insertion share one lock, so setRealm() cannot slip between them. A known
// name is overwritten in place when replace is set, rights included, and refused otherwise.
bool CUserAccounts::add(const UserAccount& account, bool replace)
{
    if (!complete(account))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.realm != m_realm)
        return false;
    for (UserAccount& other : m_accounts)
        if (other.name == account.name) {
            if (!replace)
                return false;
            other = account;
            return true;
        }
    m_accounts.push_back(account);
    return true;
}

// The realm is read before the slow derivation; if it changes meanwhile, the other add() refuses
// the account.
bool CUserAccounts::add(const std::string& name, const std::string& password, std::vector<std::string> rights,
                        bool replace)
{
    UserAccount account;
    if (!derive(name, password, realm(), account))
        return false;
    account.rights = std::move(rights);
    return add(account, replace);
}

// Hands out a copy, so the caller can go on without the lock.
bool CUserAccounts::find(const std::string& name, UserAccount& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const UserAccount& account : m_accounts)
        if (account.name == name) {
            out = account;
            return true;
        }
    return false;
}

std::vector<UserAccount> CUserAccounts::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accounts;
}

std::vector<std::string> CUserAccounts::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const UserAccount& account : m_accounts)
        out.push_back(account.name);
    return out;
}

bool CUserAccounts::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accounts.empty();
}

bool CUserAccounts::checkPassword(const std::string& name, const std::string& password) const
{
    UserAccount account;
    if (!find(name, account)) {
        // About the same work for an unknown name as for a known one.
        pbkdf2(password, std::vector<uint8_t>(saltSize), pbkdf2Iterations);
        return false;
    }
    const std::vector<uint8_t> derived = pbkdf2(password, account.salt, account.iterations);
    // The empty test turns a failed derivation into a refusal. The sizes must match before
    // CRYPTO_memcmp() reads that many bytes from both; its time does not depend on where they
    // differ.
    return !derived.empty() && derived.size() == account.verifier.size() &&
           CRYPTO_memcmp(derived.data(), account.verifier.data(), derived.size()) == 0;
}

bool CUserAccounts::hasRight(const std::string& name, const std::string& right) const
{
    UserAccount account;
    if (!find(name, account))
        return false;
    return std::any_of(account.rights.begin(), account.rights.end(),
                       [&](const std::string& held) { return rightCovers(held, right); });
}

std::string makeRandomPassword(size_t length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // Without the closing zero: 57 characters, with I, O, l, 0 and 1 left out.
    const uint32_t size = sizeof alphabet - 1;
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        // UINT32_MAX % 57 is 24, so values from 4294967271 up are drawn again; the rest split
        // evenly, and 60 gives index 3, 'D'.
        uint32_t value = Corsa::random_uint32();
        // Values past the last whole multiple would favour the first letters.
        if (value >= UINT32_MAX - UINT32_MAX % size)
            continue;
        out.push_back(alphabet[value % size]);
    }
    return out;
}

// Overwrites before clearing, since clear() only resets the length; a plain memset here could be
// optimised away, OPENSSL_cleanse() is not.
void wipeSecret(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace Host
