/*
 * Decides who a caller is and what it may do: a login record becomes a client object carrying a
 * user name, and right checks and token requests go by that name. The account store judges the
 * credentials, while failure counts, timed blocks and issued tokens live here in memory, so they
 * end with their objects. Inside a CHostLogin scope the host can log in as one of its accounts
 * without a password, on that thread alone.
 */
#include "components/auth/AccountComponents.h"

#include "Component/ComponentHelper.h"
#include "Corsa/Random.h"
#include "Fundus/Error.h"
#include "Fundus/Time.h"
#include "Utils/Digest.h"
#include "components/HostFactory.h"

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// Wrong credentials: neither "not initialised" nor "blocked".
constexpr int loginRefused = Fundus::errLoginRefused;

// The client whose identity the current call runs under, if it is ours.
CLocalClient* currentLocalClient()
{
    Component::IClient* client = Component::IClient::IFactory::instance(Component::IClient::getCurrentUserID());
    auto* local = dynamic_cast<CLocalClient*>(client);
    Component::CComponentHelper::release(client);
    return local;
}

// Points into the innermost living CHostLogin of this thread, so nested scopes must end in reverse
// order of their creation.
thread_local const std::string* t_hostLogin = nullptr;

} // namespace

// m_outer takes the previous pointer before the body replaces it; the destructor puts it back.
CHostLogin::CHostLogin(std::string user) : m_user(std::move(user)), m_outer(t_hostLogin) { t_hostLogin = &m_user; }

CHostLogin::~CHostLogin() { t_hostLogin = m_outer; }

const std::string* CHostLogin::current() { return t_hostLogin; }

Fundus::CVersion CLocalClient::getVersion() { return hostComponentVersion("CLocalClient"); }

bool CLocalClient::checkAuthorityString(const char* right)
{
    // The store is asked on each call, so a change of rights reaches clients that are already
    // logged in. An empty user is refused before the lookup.
    return right && !m_user.empty() && m_accounts.hasRight(m_user, right);
}

Component::IUnknown* CLocalClientFactory::create() { return new CLocalClient(m_accounts, ""); }

Component::IClient* CLocalClientFactory::login(const Component::ServerInfo& info)
{
    if (!info.isLogin())
        return new CLocalClient(m_accounts, "");
    if (m_accounts.empty()) {
        Fundus::setLastError(Fundus::errAccountsNotReady);
        return nullptr;
    }
    const std::string name = info.userName ? info.userName : "";
    // The scope's name and the password type must both match. This path returns before the block
    // check, so a blocked name does not stop the host's own use, but the account must still exist.
    if (const std::string* self = CHostLogin::current();
        self && *self == name && std::strcmp(info.passwordType, CHostLogin::hostLoginType) == 0) {
        AccountCredentials known;
        if (!m_accounts.accounts().find(name, known)) {
            Fundus::setLastError(loginRefused);
            return nullptr;
        }
        return new CLocalClient(m_accounts, name);
    }
    const int blockAfter = m_blockAfter.load();
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    {
        // The lock is dropped again before checkLogin, so a slow password check does not hold up
        // other logins. During a block even right credentials are refused, and such attempts do
        // not lengthen it.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_failures.find(name);
        if (found != m_failures.end() && found->second.blockedUntilMs != 0) {
            if (now < found->second.blockedUntilMs) {
                Fundus::setLastError(Fundus::errAccountBlocked);
                return nullptr;
            }
            m_failures.erase(found); // the block is over: a fresh count
        }
    }
    std::string user;
    const bool ok = m_accounts.checkLogin(info, user);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) {
        if (blockAfter > 0) {
            // Only names of the store are counted: unknown names cannot fill the table.
            AccountCredentials known;
            if (m_accounts.accounts().find(name, known)) {
                Failures& failures = m_failures[name];
                // With the defaults, the fifth failure in a row sets a block of 300 * 1000 ms;
                // that call still reports loginRefused, and later ones errAccountBlocked. A
                // setting of zero or fewer seconds counts as one.
                if (++failures.count >= blockAfter)
                    failures.blockedUntilMs = now + uint64_t(std::max(m_blockSeconds.load(), 1)) * 1000u;
            }
        }
        Fundus::setLastError(loginRefused);
        return nullptr;
    }
    // Success clears the count, so only failures in a row add up.
    m_failures.erase(name);
    return new CLocalClient(m_accounts, user);
}

Fundus::CVersion CUserManager::getVersion() { return hostComponentVersion("CUserManager"); }

bool CUserManager::getCaps(Json::Value& caps)
{
    caps = Json::Value(Json::objectValue);
    caps["SupportVideoVoiceFilter"] = m_voiceFilter.load();
    return true;
}

Fundus::CVersion CUserManager2::getVersion() { return hostComponentVersion("CUserManager2"); }

bool CUserManager2::getRealm(int kind, std::string& text, bool onvifAccount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    text = m_realmText;
    return true;
}

bool CUserManager2::getAuthorityCaps(Json::Value& caps, bool onvifAccount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    caps = m_caps;
    return caps.isArray();
}

bool CUserManager2::getAuthorityCapsEx(Json::Value& caps, bool onvifAccount)
{
    // Must not take m_mutex itself: getAuthorityCaps locks it, and std::mutex is not recursive.
    return getAuthorityCaps(caps, onvifAccount);
}

void CUserManager2::setCaps(const Json::Value& caps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_caps = caps;
}

Fundus::CVersion CTokenCenter::getVersion() { return hostComponentVersion("CTokenCenter"); }

bool CTokenCenter::createToken(const SecurityUnit::TokenUser& user, const SecurityUnit::TokenParam& param,
                               std::string& token)
{
    // strnlen bounds the read to the array, so a name that fills it without a terminating zero is
    // still read correctly.
    const std::string name(user.userName, strnlen(user.userName, sizeof user.userName));
    if (name.empty())
        return false;
    // Only the user the call runs as may have tokens made in its name.
    CLocalClient* caller = currentLocalClient();
    // An anonymous CLocalClient has an empty user and so gets no token for any name.
    if (caller && caller->user() != name)
        return false;
    uint8_t bytes[16];
    if (!Corsa::random_bytes(bytes, sizeof bytes))
        return false;
    // A lifetime out of range falls back to a minute instead of being cut to the limit: 3600 stays
    // 3600, but 7200 gives 60.
    const uint64_t lifetimeS = param.lifetime == 0 || param.lifetime > 3600 ? 60 : param.lifetime;
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    token = Utils::toHex(bytes, sizeof bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired tokens that nobody verified again are swept out here, which keeps the table from
    // growing with them; standing ones stay.
    for (auto it = m_tokens.begin(); it != m_tokens.end();)
        it = !it->second.standing && it->second.expiresMs < now ? m_tokens.erase(it) : std::next(it);
    m_tokens[token] = {name, now + lifetimeS * 1000, param.uses == 0 ? 1u : uint32_t(param.uses)};
    return true;
}

bool CTokenCenter::verifyToken(const char* token)
{
    if (!token || !*token)
        return false;
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_tokens.find(token);
    if (found == m_tokens.end())
        return false;
    if (found->second.standing)
        return true;
    if (found->second.expiresMs < now) {
        m_tokens.erase(found);
        return false;
    }
    // A token made for one use drops to 0 here and is erased, yet this call still succeeds; the
    // next one no longer finds it.
    if (--found->second.usesLeft == 0)
        m_tokens.erase(found);
    return true;
}

// Has to be called before the token expires or its last use is spent, since verifyToken erases it
// then.
bool CTokenCenter::keepWhileRunning(const std::string& token)
{
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_tokens.find(token);
    if (found == m_tokens.end() || found->second.expiresMs < now)
        return false;
    found->second.standing = true;
    return true;
}

} // namespace Host
