#include "device/UserAccounts.h"

#include <Corsa/Random.h>

#include <algorithm>

namespace Host {

namespace {

bool sameText(const std::string& a, const std::string& b)
{
    // Walks the longer text whatever the contents, so the time says nothing
    // about how much of a guess was right.
    size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool rightCovers(const std::string& held, const std::string& wanted)
{
    if (held == "All" || held == wanted)
        return true;
    size_t underscore = wanted.find('_');
    return underscore != std::string::npos && held == wanted.substr(0, underscore);
}

} // namespace

bool CUserAccounts::load(const Json::Value& accounts, std::string& error)
{
    if (!accounts.isArray()) {
        error = "the accounts are not a list";
        return false;
    }
    std::vector<UserAccount> loaded;
    for (const Json::Value& entry : accounts) {
        if (!entry.isObject() || !entry["Name"].isString() || !entry["Password"].isString()) {
            error = "an account lacks its name or password";
            return false;
        }
        UserAccount account;
        account.name = entry["Name"].asString();
        account.password = entry["Password"].asString();
        if (account.name.empty() || account.name.size() > 64) {
            error = "an account name is empty or longer than 64 characters";
            return false;
        }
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts = std::move(loaded);
    return true;
}

Json::Value CUserAccounts::toJson() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value list(Json::arrayValue);
    for (const UserAccount& account : m_accounts) {
        Json::Value entry;
        entry["Name"] = account.name;
        entry["Password"] = account.password;
        entry["Rights"] = Json::Value(Json::arrayValue);
        for (const std::string& right : account.rights)
            entry["Rights"].append(right);
        list.append(entry);
    }
    return list;
}

bool CUserAccounts::add(const UserAccount& account)
{
    if (account.name.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const UserAccount& other : m_accounts)
        if (other.name == account.name)
            return false;
    m_accounts.push_back(account);
    return true;
}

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
        sameText(password, password); // about the same work for an unknown name
        return false;
    }
    return sameText(account.password, password);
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
    const uint32_t size = sizeof alphabet - 1;
    std::string out;
    while (out.size() < length) {
        uint32_t value = Corsa::random_uint32();
        // Values past the last whole multiple would favour the first letters.
        if (value >= UINT32_MAX - UINT32_MAX % size)
            continue;
        out.push_back(alphabet[value % size]);
    }
    return out;
}

} // namespace Host
