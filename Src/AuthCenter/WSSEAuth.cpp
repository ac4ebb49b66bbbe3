#include "AuthCenter/WSSEAuth.h"

#include "AuthCenter/AuthParams.h"
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Manager/IVantor.h"

namespace Ostrel::Flumen {

int CWSSEAuth::checkAuth(std::pair<std::string, std::string> headers[3], int& count)
{
    std::string value = "WSSE profile=\"UsernameToken\"";
    auto vantor = Component::getComponentInstance<Manager::IVantor>(Component::ClassID::local,
                                                                     Component::ServerInfo::none);
    if (vantor) {
        std::string id;
        vantor->getDeviceId(id);
        value += " realm=\"Login to" + id + "\", ";
    }
    headers[0] = {"WWW-Authenticate", value};
    count = 1;
    return checkAuthChallenge;
}

int CWSSEAuth::challenge(const std::string& authDetail, std::string clientAddress)
{
    return runChallenge(authDetail, clientAddress);
}

int CWSSEAuth::getUser(std::string& user)
{
    user = m_username;
    return 0;
}

int CWSSEAuth::check()
{
    const std::string& text = m_authDetail;
    std::string value;
    if (readAuthParam(text, "Username", value))
        m_username = value;
    if (readAuthParam(text, "PasswordDigest", value))
        m_passwordDigest = value;
    if (readAuthParam(text, "Created", value))
        m_created = value;
    if (readAuthParam(text, "Nonce", value))
        m_nonce = value;
    if (m_username.empty() || m_passwordDigest.empty()) {
        FLUMEN_LOG_LIMITED(logError, "[%p], WSSE token without Username or PasswordDigest\n", static_cast<void*>(this));
        return -authRefused;
    }
    Component::ServerInfo info{};
    info.userName = m_username.c_str();
    info.password = m_passwordDigest.c_str();
    info.random = m_nonce.c_str();
    info.authorityInfo = m_created.c_str();
    info.clientType = "httpOxClient";
    info.clientAddress = m_client_ip.c_str();
    info.loginProtocol = "OTP";
    info.passwordType = "WSSE";
    AccountCheck how;
    how.voiceCheck = true;
    how.blockedCode = -authRefused;
    return checkAccount(info, how);
}

} // namespace Ostrel::Flumen
