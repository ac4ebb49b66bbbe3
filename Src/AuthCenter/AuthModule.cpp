/*
 * Creates the authentication module for a session's type and holds the login and rights checks
 * that authenticating modules share. runChallenge stores the credentials and client address, drops
 * the earlier login and calls the virtual check(). checkAccount logs in at the host's user
 * manager, keeps that login in m_login and lets checkRights ask it for the channel's rights. On
 * this inner path failures travel as negated AuthResult codes, which runChallenge and
 * repeatChallenge turn positive. When rights are checked, setOption must have supplied channel and
 * stream kind beforehand.
 */
#include "AuthCenter/AuthModule.h"

#include "AuthCenter/AlterAuth.h"
#include "AuthCenter/BasicAuth.h"
#include "AuthCenter/DigestAuth.h"
#include "AuthCenter/WSSEAuth.h"
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "Fundus/Mutex.h"
#include "Manager/IUserManager.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

namespace {

Fundus::CMutex& onvifMutex()
{
    // A function-local static is built on first use, so a call made while other globals are still
    // being constructed finds a ready mutex.
    static Fundus::CMutex mutex;
    return mutex;
}

OnvifServiceProc& onvifProc()
{
    static OnvifServiceProc proc;
    return proc;
}

} // namespace

void setOnvifServiceProc(const OnvifServiceProc& proc)
{
    Fundus::CGuard guard(onvifMutex());
    onvifProc() = proc;
}

OnvifServiceProc getOnvifServiceProc()
{
    // The copy is made under the lock and run by the caller after it is released. A slow procedure
    // therefore blocks nobody, and one that registers another procedure does not meet a lock its
    // own caller holds.
    Fundus::CGuard guard(onvifMutex());
    return onvifProc();
}

IAuthModule* CAuthModule::create(uint32_t authType, uint32_t accountType, const DigestAuthOption* option)
{
    // The type is unsigned, so a negative number converted to it becomes very large and is refused
    // here too.
    if (authType > Corsa::authTypeWsse) {
        FLUMEN_LOG(logError, "invalid authType:%d\n", static_cast<int>(authType));
        return nullptr;
    }
    if (accountType > accountGeneral) {
        FLUMEN_LOG(logError, "invalid accountType:%d\n", static_cast<int>(accountType));
        return nullptr;
    }
    // A failed allocation gives null, the same result as a bad argument, so callers have one
    // failure to test. Types without a case of their own, authTypeNone among them, get the base
    // module.
    switch (authType) {
    case Corsa::authTypeBasic:
        return new (std::nothrow) CBasicAuth(accountType);
    case Corsa::authTypeDigest:
        return new (std::nothrow) CDigestAuth(accountType, option);
    case Corsa::authTypeAlter:
        return new (std::nothrow) CAlterAuth(accountType, option);
    case Corsa::authTypeWsse:
        return new (std::nothrow) CWSSEAuth(accountType);
    default:
        return new (std::nothrow) CAuthModule(accountType);
    }
}

int CAuthModule::getAuthType(const std::string& text)
{
    if (text.find("DIGEST") != std::string::npos || text.find("digest") != std::string::npos)
        return Corsa::authTypeDigest;
    if (text.find("WSSE") != std::string::npos || text.find("wsse") != std::string::npos)
        return Corsa::authTypeWsse;
    if (text.find("Basic") != std::string::npos || text.find("basic") != std::string::npos)
        return Corsa::authTypeBasic;
    return Corsa::authTypeUnset;
}

int challengeHeaderLines(IAuthModule& module, std::string& lines)
{
    std::pair<std::string, std::string> headers[3];
    int count = 0;
    const int result = module.checkAuth(headers, count);
    lines.clear();
    // Pairs without a name are left out, and the bound of 3 keeps the loop inside the array. Two
    // named pairs give two lines, each ending in CRLF, so the text can be put straight into a
    // reply's header block.
    for (int i = 0; i < std::min(count, 3); ++i)
        if (!headers[i].first.empty())
            lines += headers[i].first + ": " + headers[i].second + "\r\n";
    return result;
}

int CAuthModule::checkAuth(std::pair<std::string, std::string> headers[3], int& count)
{
    headers[0] = {"WWW-Authenticate", ""};
    count = 1;
    return checkAuthNotNeeded;
}

int CAuthModule::challenge(const std::string& authDetail, std::string clientAddress) { return authOk; }

int CAuthModule::setOption(uint8_t rightsCheck, int urlType, int channel, const char*)
{
    // The values are stored unchecked; checkRights judges channel and stream kind when it needs
    // them.
    m_rights_check = rightsCheck;
    m_url_type = static_cast<uint32_t>(urlType);
    m_channel = channel;
    return 0;
}

int CAuthModule::reChallenge() { return authOk; }

int CAuthModule::runChallenge(const std::string& authDetail, const std::string& clientAddress)
{
    if (authDetail.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", static_cast<void*>(this));
        return authRefused;
    }
    m_authDetail = authDetail;
    // An empty address leaves the one from an earlier call in place, which repeatChallenge needs.
    if (!clientAddress.empty())
        m_client_ip = clientAddress;
    // The old login goes before the new check runs. Otherwise a refused answer would leave it
    // behind, and repeatChallenge would pass on the strength of the earlier account.
    m_login = Component::TComPtr<Manager::IUserManager>();
    // Zero or more means success. A result of -5 becomes authBlocked (5), while -20 lies below
    // -authNoVoiceRight (-7) and becomes authRefused.
    int result = check();
    if (result >= 0)
        return authOk;
    // Only the codes a server knows; anything else is a plain refusal.
    return result >= -authNoVoiceRight ? -result : authRefused;
}

int CAuthModule::repeatChallenge(const char* moduleName)
{
    if (m_client_ip.empty() || m_authDetail.empty()) {
        FLUMEN_LOG_LIMITED(logError, "[%p], %s reChallenge without an earlier check, client address empty:%d\n",
                           static_cast<void*>(this), moduleName, m_client_ip.empty() ? 1 : 0);
        return authRefused;
    }
    // With a login still held only its rights are asked again, under the same AccountCheck as at
    // login, so a right withdrawn since then is noticed. The codes are mapped as in runChallenge.
    if (m_login) {
        const int result = checkRights(m_loginCheck);
        return result >= 0 ? authOk : result >= -authNoVoiceRight ? -result : authRefused;
    }
    // Without a login the stored credentials go through the full check again. The copy keeps the
    // argument apart from m_authDetail, which runChallenge assigns.
    std::string detail = m_authDetail;
    return challenge(detail, m_client_ip);
}

int CAuthModule::checkAccount(Component::ServerInfo& info, const AccountCheck& how)
{
    if (how.onvifPath) {
        OnvifServiceProc proc = getOnvifServiceProc();
        // With no procedure registered the service counts as running. A registered one must set
        // running to false to stop the login.
        if (!proc.empty()) {
            OnvifServiceState state;
            state.running = true;
            proc(state);
            if (!state.running) {
                FLUMEN_LOG(logWarn, "[%p], Onvif service is stoped\n", static_cast<void*>(this));
                return -authOnvifStopped;
            }
        }
    }
    const Component::ClassID classId = how.onvifPath ? Component::ClassID("Local.SHA-1") : Component::ClassID::local;
    // Cleared first, so that the code read after a failed login belongs to this attempt and not to
    // an earlier call.
    Fundus::setLastError(0);
    Component::TComPtr<Manager::IUserManager> manager =
        Component::getComponentInstance<Manager::IUserManager>(classId, info);
    if (!manager) {
        int lastError = Fundus::getLastError();
        // The login record's texts are credentials: only the reason is logged.
        // Wrong credentials are the peer's to mend (its reply says so); a
        // blocked account or a store not ready is the operator's to know.
        FLUMEN_LOG(lastError == Fundus::errLoginRefused ? logInfo : logWarn,
                   "[%p], get IUserManager failed! errno:0x%x, loginType:%u, accountType:%u, client:%s\n",
                   static_cast<void*>(this), lastError, static_cast<unsigned>(info.loginType), m_account_type,
                   m_client_ip.c_str());
        if (lastError == Fundus::errAccountsNotReady)
            return -authNotReady;
        // blockedCode is returned as it stands and so must be negative: the default -1 reaches the
        // caller as authRefused, -authBlocked as authBlocked.
        if (lastError == Fundus::errAccountBlocked)
            return how.blockedCode;
        return -authRefused;
    }
    if (!manager.getClient()) {
        FLUMEN_LOG(logError, "[%p], get client failed!\n", static_cast<void*>(this));
        return -authRefused;
    }
    // Stored before the rights are asked because checkRights reads m_login. The login stays even
    // when a right is missing, so a later repeatChallenge asks for the rights again without a new
    // login.
    m_login = manager;
    m_loginCheck = how;
    return checkRights(how);
}

int CAuthModule::checkRights(const AccountCheck& how)
{
    Component::TComPtr<Manager::IUserManager>& manager = m_login;
    Component::IClient* client = manager ? manager.getClient() : nullptr;
    if (!client)
        return -authRefused;
    // With the rights check off the login alone is enough: neither the channel nor the voice right
    // is asked for.
    if (!m_rights_check)
        return 0;
    // These are the initial values of both fields, so a session whose setOption was never called
    // is refused here.
    if (m_channel == -1 || m_url_type == urlUnknown) {
        FLUMEN_LOG_LIMITED(logError, "[%p], checkAuthorityString failed! m_channel=%d, urltype:%d \n",
                           static_cast<void*>(this), m_channel, static_cast<int>(m_url_type));
        return -authNoChannel;
    }
    // Right names count channels from 1 with at least two digits: m_channel 0 on a live stream
    // asks for Monitor_01, m_channel 11 on playback for Replay_12.
    char right[20] = "";
    if (m_url_type == urlLive)
        std::snprintf(right, sizeof right, "Monitor_%02d", m_channel + 1);
    else if (m_url_type == urlPlayback)
        std::snprintf(right, sizeof right, "Replay_%02d", m_channel + 1);
    Component::CComponentHelper::setAsCurrentUser(client);
    if (!client->checkAuthorityString(right)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], checkAuthorityString failed! m_channel:%s\n", static_cast<void*>(this),
                           redactForLog(right).c_str());
        return -authNoRight;
    }
    FLUMEN_LOG(logInfo, "[%p], checkAuthorityString success! m_channel:%s\n", static_cast<void*>(this), redactForLog(right).c_str());
    if (!how.voiceCheck)
        return 0;
    // The voice right counts only where the host's caps hold SupportVideoVoiceFilter as a true
    // boolean. If the caps cannot be read, or the entry is absent or of another type, the channel
    // right suffices.
    Json::Value caps;
    if (manager->getCaps(caps) && caps.isObject() && caps["SupportVideoVoiceFilter"].isBool() &&
        caps["SupportVideoVoiceFilter"].asBool()) {
        FLUMEN_LOG(logInfo, "[%p], support user audio filter.\n", static_cast<void*>(this));
        char voice[20];
        std::snprintf(voice, sizeof voice, "Voice_%02d", m_channel + 1);
        Component::CComponentHelper::setAsCurrentUser(client);
        if (!client->checkAuthorityString(voice)) {
            FLUMEN_LOG(logInfo, "[%p], checkAuthorityString Voice failed! m_channel:%s\n", static_cast<void*>(this),
                       redactForLog(voice).c_str());
            // Reached only after the channel right was granted, so this code means authorised
            // without audio and not a refusal.
            return -authNoVoiceRight;
        }
    }
    return 0;
}

} // namespace Ostrel::Flumen
