/*
 * Forwards each call of the talkback clients' authentication to an implementation object that this
 * class owns and that holds all the state. If that object could not be allocated, setters do
 * nothing and queries report that there is nothing to send.
 */
#include "AuthCenter/RtspClientAuthen.h"

#include "FlumenLog.h"

#include <new>

namespace Ostrel::Flumen {

// The nothrow form gives null instead of an exception, which is why every method tests m_impl
// first.
CRtspClientAuthen::CRtspClientAuthen() : m_impl(new (std::nothrow) CRtspClientAuthenImpl)
{
    if (!m_impl)
        FLUMEN_LOG(logError, "[%p], new CRtspClientAuthenImpl fail\n", static_cast<void*>(this));
    FLUMEN_LOG(logDebug, "[%p],  create CRtspClientAuth \n", static_cast<void*>(this));
}

CRtspClientAuthen::~CRtspClientAuthen() = default;

void CRtspClientAuthen::SetUserInfo(const std::string& user, const std::string& password)
{
    if (m_impl)
        m_impl->SetUserInfo(user, password);
}

// Without an implementation both arguments keep what the caller put in them.
void CRtspClientAuthen::GetUserInfo(std::string& user, std::string& password)
{
    if (m_impl)
        m_impl->GetUserInfo(user, password);
}

void CRtspClientAuthen::SetWWWAuthenticate(const std::vector<std::string>& values)
{
    if (m_impl)
        m_impl->SetWWWAuthenticate(values);
}

void CRtspClientAuthen::SetWWWAuthenticateValue(const std::string& value)
{
    if (m_impl)
        m_impl->SetWWWAuthenticateValue(value);
}

void CRtspClientAuthen::SetMethod(int methodId)
{
    if (m_impl)
        m_impl->SetMethod(methodId);
}

void CRtspClientAuthen::SetMethodName(const std::string& method)
{
    if (m_impl)
        m_impl->SetMethodName(method);
}

void CRtspClientAuthen::SetUri(const std::string& uri)
{
    if (m_impl)
        m_impl->SetUri(uri);
}

bool CRtspClientAuthen::GetAuthorization(std::string& value)
{
    if (!m_impl) {
        // Clears the value so that a caller reusing the string cannot send an earlier request's
        // Authorization.
        value.clear();
        return false;
    }
    return m_impl->GetAuthorization(value);
}

// The fallback 0 equals schemeOther, neither Basic nor Digest.
int CRtspClientAuthen::GetAuthType() { return m_impl ? m_impl->GetAuthType() : 0; }

void CRtspClientAuthen::Reset()
{
    if (m_impl)
        m_impl->Reset();
}

} // namespace Ostrel::Flumen
