#include "components/auth/HostAccounts.h"

namespace Host {

CHostAccounts::CHostAccounts(const std::string& realmText, Json::Value digestCaps)
    : m_credentials("Login to " + realmText), m_userManager2(realmText, std::move(digestCaps))
{
}

CHostAccounts::~CHostAccounts() { unregisterAll(); }

void CHostAccounts::registerAll()
{
    if (m_registered)
        return;
    m_registered = true;
    m_clientFactory.registerFactory(Component::IClient::IFactory::iid());
    m_localManagerFactory.registerFactory(Manager::IUserManager::IFactory::iid());
    m_onvifManagerFactory.registerFactory(Manager::IUserManager::IFactory::iid());
    m_userManager2Factory.registerFactory(Manager::IUserManager2::IFactory::iid());
    m_tokenCenterFactory.registerFactory(SecurityUnit::ITokenCenter::IFactory::iid());
}

void CHostAccounts::unregisterAll()
{
    if (!m_registered)
        return;
    m_registered = false;
    m_clientFactory.unregisterFactory(Component::IClient::IFactory::iid());
    m_localManagerFactory.unregisterFactory(Manager::IUserManager::IFactory::iid());
    m_onvifManagerFactory.unregisterFactory(Manager::IUserManager::IFactory::iid());
    m_userManager2Factory.unregisterFactory(Manager::IUserManager2::IFactory::iid());
    m_tokenCenterFactory.unregisterFactory(SecurityUnit::ITokenCenter::IFactory::iid());
}

} // namespace Host
