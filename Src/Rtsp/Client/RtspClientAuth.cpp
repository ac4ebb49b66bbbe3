// Answering a 401: credentials from the host or from the URL, the retry of
// the refused request, and the per-request Digest line.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Util/LogRedact.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include <strings.h>

namespace Ostrel::Flumen {

void CRtspClientSessionImpl::setAuthrization(const char* user, const char* password)
{
    if (!user) {
        FLUMEN_LOG(logError, "[%p], setAuthrization, invalid parameter.\n", static_cast<void*>(this));
        appendTrace("[setAuthrization, invalid parameter]");
        return;
    }
    m_authen.SetUserInfo(user, password ? password : "");
}

// Credentials written into the URL's authority become the session's and
// leave the URL, whatever the scheme, so that no report or log line ever
// carries them.
void CRtspClientSessionImpl::takeUserInfo(std::string& url)
{
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return;
    std::string scheme = url.substr(0, schemeEnd);
    if (strcasecmp(scheme.c_str(), "rtsp") != 0 && strcasecmp(scheme.c_str(), "rtsps") != 0)
        return;
    size_t start = schemeEnd + 3;
    size_t slash = url.find('/', start);
    size_t at = url.find('@', start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return;
    // The last '@' of the authority ends the user information.
    size_t authorityEnd = slash == std::string::npos ? url.size() : slash;
    at = url.rfind('@', authorityEnd - 1);
    std::string userInfo = url.substr(start, at - start);
    url.erase(start, at + 1 - start);
    size_t colon = userInfo.find(':');
    std::string user = userInfo.substr(0, colon);
    std::string password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
    if (user.empty() && password.empty())
        return;
    setAuthrization(user.c_str(), password.c_str());
}

int CRtspClientSessionImpl::retry_with_auth(uint32_t method, uint32_t refusedCseq)
{
    void* self = static_cast<void*>(this);
    if (m_auth_try_count > m_settings.auth_max_retry) {
        FLUMEN_LOG(logWarn, "[%p], Authenticate failed! aready tried %d times, this:%p\n", self, m_auth_try_count,
                   self);
        appendTrace("[authenticate failed over max times]");
        reportDgsError(rtspCodeAuthExhausted);
        return -1;
    }
    if (method == rtspTeardown) {
        FLUMEN_LOG(logError, "[%p], now is teardown, no need to get auth..\n", self);
        appendTrace("[now is teardown, no need to get auth]");
        return -1;
    }
    if (m_www_authenticate.empty())
        FLUMEN_LOG(logError, "[%p],  auth_info list is empty! \n", self);
    m_authen.SetWWWAuthenticate(m_www_authenticate);
    m_authen.SetMethod(static_cast<int>(method));
    m_authen.SetUri(m_rtsp_proto_Info.rtsp_info->url);
    if (m_settings.basic_only_over_tls && m_tls_host.empty() &&
        m_authen.GetAuthType() == CRtspClientAuthenImpl::schemeBasic) {
        // The password itself would cross a plain connection.
        FLUMEN_LOG(logError, "[%p], the server offers only Basic, which is sent only over TLS\n", self);
        appendTrace("[Basic refused on a plain connection]");
        ++m_auth_try_count;
        return -1;
    }
    std::string value;
    if (m_authen.GetAuthorization(value)) {
        if (m_authen.GetAuthType() != CRtspClientAuthenImpl::schemeDigest) {
            RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
            info.headFields.push_back(RtspHeaderField{"Authorization", value, 'r'});
            if (!m_settings.x_authorization.empty())
                info.headFields.push_back(RtspHeaderField{"X-Authorization", m_settings.x_authorization, 'r'});
        }
        ++m_auth_try_count;
        return static_cast<int>(send_request(static_cast<int>(method), refusedCseq));
    }
    FLUMEN_LOG(logError, "[%p], RtspClient get Authorization failed!\n", self);
    ++m_auth_try_count;
    // Without a usable answer to the challenge the session cannot go on.
    return -1;
}

const char* CRtspClientSessionImpl::add_digest_auth(const std::string& request, std::string& out)
{
    void* self = static_cast<void*>(this);
    size_t first = request.find(' ');
    if (first == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], not match url start mark\n", self);
        return nullptr;
    }
    size_t second = request.find(' ', first + 1);
    if (second == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], not match url end mark\n", self);
        return nullptr;
    }
    m_authen.SetUri(request.substr(first + 1, second - first - 1));
    m_authen.SetMethodName(request.substr(0, first));
    std::string value;
    if (!m_authen.GetAuthorization(value) || value.empty())
        return nullptr;
    size_t mark = request.find("\r\n\r\n");
    if (mark == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], not found '\\r\\n\\r\\n' mark, %s\n", self, redactForLog(request).c_str());
        return nullptr;
    }
    std::string lines = "\r\nAuthorization: " + value;
    if (!m_settings.x_authorization.empty())
        lines += "\r\nX-Authorization: " + m_settings.x_authorization;
    lines += "\r\n";
    out = request.substr(0, mark) + lines + request.substr(mark + 2);
    return out.c_str();
}

} // namespace Ostrel::Flumen
