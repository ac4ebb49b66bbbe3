#pragma once

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

namespace Host {

struct UserAccount {
    std::string name;
    std::string password;
    // Rights by name: "Monitor_01" (live view of channel 1), "Replay_01",
    // "Voice_01"; a name without the channel ("Monitor") covers every
    // channel, "All" covers every right.
    std::vector<std::string> rights;
};

// The device's user accounts. Safe to use from any thread.
class CUserAccounts {
public:
    // Replaces the accounts with those of a JSON array of
    // {"Name", "Password", "Rights": [...]}; false (nothing changed) when an
    // entry is malformed or a name repeats.
    bool load(const Json::Value& accounts, std::string& error);
    Json::Value toJson() const;

    bool add(const UserAccount& account);
    bool find(const std::string& name, UserAccount& out) const;
    std::vector<std::string> names() const;
    bool empty() const;

    // Compares in time independent of where the texts differ.
    bool checkPassword(const std::string& name, const std::string& password) const;
    bool hasRight(const std::string& name, const std::string& right) const;

private:
    mutable std::mutex m_mutex;
    std::vector<UserAccount> m_accounts;
};

// A random password of `length` letters and digits, from a CSPRNG.
std::string makeRandomPassword(size_t length = 16);

} // namespace Host
