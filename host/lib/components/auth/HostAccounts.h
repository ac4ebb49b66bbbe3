#pragma once

#include "components/ComponentTable.h"
#include "components/HostFactory.h"
#include "components/auth/AccountComponents.h"

#include <memory>
#include <vector>

namespace Host {

// The host's account components: the "Local" client supplier (the login),
// "UserManager" (class ids "Local" and "Local.SHA-1"), "UserManager2" and
// "SecurityUnit::TokenCenter", over one credential store whose realm is
// "Login to " + realmText. Registered together, unregistered when the set
// goes; or joined to the host's component table through registrations()
// (then registered only through that table).
class CHostAccounts {
public:
    explicit CHostAccounts(const std::string& realmText,
                           Json::Value digestCaps = Json::Value(Json::arrayValue));
    ~CHostAccounts();
    CHostAccounts(const CHostAccounts&) = delete;
    CHostAccounts& operator=(const CHostAccounts&) = delete;

    CAccountCredentials& credentials() { return m_credentials; }
    CLocalClientFactory& clients() { return m_clientFactory; }
    CUserManager& userManager() { return m_userManager; }
    CUserManager2& userManager2() { return m_userManager2; }
    CTokenCenter& tokenCenter() { return m_tokenCenter; }

    void registerAll() { m_table.registerAll(); }
    void unregisterAll() { m_table.unregisterAll(); }
    const std::vector<CComponentTable::Entry>& registrations() const { return m_table.entries(); }

private:
    // "UserManager" under a given class id.
    class CUserManagerFactory : public Manager::IUserManager::IFactory {
    public:
        CUserManagerFactory(CUserManager& manager, const char* classId) : m_manager(manager), m_classId(classId) {}
        const char* getClassID() override { return m_classId; }
        Component::IUnknown* create() override { return &m_manager; }

    private:
        CUserManager& m_manager;
        const char* m_classId;
    };

    CAccountCredentials m_credentials;
    CLocalClientFactory m_clientFactory{m_credentials};
    CUserManager m_userManager;
    CUserManager2 m_userManager2;
    CTokenCenter m_tokenCenter;
    CUserManagerFactory m_localManagerFactory{m_userManager, "Local"};
    CUserManagerFactory m_onvifManagerFactory{m_userManager, "Local.SHA-1"};
    TSharedInstanceFactory<Manager::IUserManager2> m_userManager2Factory{m_userManager2};
    TSharedInstanceFactory<SecurityUnit::ITokenCenter> m_tokenCenterFactory{m_tokenCenter};
    // Last, so that it unregisters while the factories still exist.
    CComponentTable m_table;
};

} // namespace Host
