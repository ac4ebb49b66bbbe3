#pragma once

#include "Component/IClient.h"
#include "Manager/IUserManager.h"
#include "Manager/IUserManager2.h"
#include "SecurityUnit/ITokenCenter.h"
#include "components/auth/AccountCredentials.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace Host {

// A user logged in through the account store (or, without a user name, an
// anonymous identity that holds no right).
class CLocalClient : public Component::IClient {
public:
    CLocalClient(const CAccountCredentials& accounts, std::string user) : m_accounts(accounts), m_user(std::move(user)) {}

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    bool isLoggedIn() override { return !m_user.empty(); }
    bool checkAuthorityString(const char* right) override;
    const std::string& user() const { return m_user; }

private:
    const CAccountCredentials& m_accounts;
    std::string m_user;
};

// The "Local" client supplier: a lookup with a login record is a login
// against the account store (or, inside a CHostLogin of the calling thread,
// the host's own use of the account that scope names).
class CLocalClientFactory : public Component::IClient::IFactory {
public:
    explicit CLocalClientFactory(const CAccountCredentials& accounts) : m_accounts(accounts) {}

    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override;
    Component::IClient* login(const Component::ServerInfo& info) override;

    static constexpr int defaultBlockAfter = 5;
    static constexpr int defaultBlockSeconds = 300;

    // Failed logins of a name in a row before it is blocked (0: never).
    void setBlockAfter(int failures) { m_blockAfter = failures; }
    // How long a blocked name stays blocked; the block is never for good,
    // so that nobody can shut an account out by guessing at it.
    void setBlockSeconds(int seconds) { m_blockSeconds = seconds; }

private:
    struct Failures {
        int count = 0;
        uint64_t blockedUntilMs = 0;
    };
    const CAccountCredentials& m_accounts;
    std::mutex m_mutex;
    std::map<std::string, Failures> m_failures;
    std::atomic<int> m_blockAfter{defaultBlockAfter};
    std::atomic<int> m_blockSeconds{defaultBlockSeconds};
};

// The host acting for one of its accounts without its password (the host
// holds only derived values), e.g. to have its stream URLs made: while the
// scope lives, a login record of the calling thread that names this user
// and carries passwordType hostLoginType is accepted. Only host code can
// open one; records from the network are never checked inside one.
class CHostLogin {
public:
    static constexpr const char* hostLoginType = "HostSelf";
    explicit CHostLogin(std::string user);
    ~CHostLogin();
    CHostLogin(const CHostLogin&) = delete;
    CHostLogin& operator=(const CHostLogin&) = delete;

    // The user of the calling thread's scope, or null.
    static const std::string* current();

private:
    std::string m_user;
    const std::string* m_outer;
};

class CUserManager : public Manager::IUserManager {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool getCaps(Json::Value& caps) override;
    void setVoiceFilter(bool on) { m_voiceFilter = on; }

private:
    std::atomic<bool> m_voiceFilter{false};
};

class CUserManager2 : public Manager::IUserManager2 {
public:
    CUserManager2(std::string realmText, Json::Value caps) : m_realmText(std::move(realmText)), m_caps(std::move(caps)) {}

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool getRealm(int kind, std::string& text, bool onvifAccount) override;
    bool getAuthorityCaps(Json::Value& caps, bool onvifAccount) override;
    bool getAuthorityCapsEx(Json::Value& caps, bool onvifAccount) override;
    void setCaps(const Json::Value& caps);

private:
    std::mutex m_mutex;
    std::string m_realmText;
    Json::Value m_caps;
};

// Tokens for stream URLs: random 128-bit texts, each bound to the user and
// login address it was issued to, valid for the lifetime the request asks
// (seconds, at most an hour) and for as many verifications as its uses
// (at least one), so that a token seen once cannot be replayed.
class CTokenCenter : public SecurityUnit::ITokenCenter {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool createToken(const SecurityUnit::TokenUser& user, const SecurityUnit::TokenParam& param,
                     std::string& token) override;
    bool verifyToken(const char* token) override;

    // Makes an issued token last while the host runs, for any number of
    // verifications: the stream URLs the host hands its owner. False when
    // the token is unknown or already gone.
    bool keepWhileRunning(const std::string& token);

private:
    struct Issued {
        std::string user;
        uint64_t expiresMs;
        uint32_t usesLeft; // each verification takes one; none left ends the token
        bool standing = false; // kept while the host runs: neither expires nor wears out
    };
    std::mutex m_mutex;
    std::map<std::string, Issued> m_tokens;
};

} // namespace Host
