/*
 * Wires one credential store and its managers into a component table, which holds the factories
 * under their interface ids.
 */
#include "components/auth/HostAccounts.h"

namespace Host {

// The store gets the full realm from digestRealm, while the user manager keeps the bare realmText.
CHostAccounts::CHostAccounts(const std::string& realmText, Json::Value digestCaps)
    : m_credentials(digestRealm(realmText)), m_userManager2(realmText, std::move(digestCaps))
{
    m_table.add(m_clientFactory, Component::IClient::IFactory::iid());
    m_table.add(m_localManagerFactory, Manager::IUserManager::IFactory::iid());
    m_table.add(m_onvifManagerFactory, Manager::IUserManager::IFactory::iid());
    m_table.add(m_userManager2Factory, Manager::IUserManager2::IFactory::iid());
    m_table.add(m_tokenCenterFactory, SecurityUnit::ITokenCenter::IFactory::iid());
}

// Runs before any member is destroyed, so the factories are still alive while they are
// unregistered.
CHostAccounts::~CHostAccounts() { unregisterAll(); }

} // namespace Host
