#include "AuthCenter/BasicAuth.h"

#include "AuthCenter/AuthParams.h"
#include "FlumenLog.h"
#include "Utils/Base64.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr size_t maxCredentialText = 511;
constexpr int maxDecodedCredentials = 1024;

size_t findNoCase(std::string_view text, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, part.size()), part))
            return i;
    return std::string_view::npos;
}

// The Base64 text of the credentials, or empty.
std::string credentialText(const std::string& text)
{
    std::string_view view(text);
    size_t at = findNoCase(view, "Basic ");
    if (at != std::string_view::npos) {
        at += 6;
        while (at < view.size() && (view[at] == ' ' || view[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < view.size() && !std::strchr(" \t\r\n", view[end]))
            ++end;
        return std::string(view.substr(at, std::min(end - at, maxCredentialText)));
    }
    at = findNoCase(view, "authbasic=");
    if (at != std::string_view::npos) {
        at += 10;
        size_t end = at;
        while (end < view.size() && !std::strchr("& \r\n", view[end]))
            ++end;
        return std::string(view.substr(at, std::min(end - at, maxCredentialText)));
    }
    return {};
}

} // namespace

CBasicAuth::CBasicAuth(uint32_t accountType) : CAuthModule(accountType)
{
    FLUMEN_LOG(logDebug, "[%p], create Basic Auth Module\n", static_cast<void*>(this));
}

int CBasicAuth::checkAuth(std::pair<std::string, std::string> headers[3], int& count)
{
    headers[0] = {"WWW-Authenticate", "Basic realm=\"Lumatik3.0\""};
    count = 1;
    return checkAuthChallenge;
}

int CBasicAuth::challenge(const std::string& authDetail, std::string clientAddress)
{
    return runChallenge(authDetail, clientAddress);
}

void CBasicAuth::setRequest(const char* request, int length)
{
    if (request && length > 0 && std::string_view(request, static_cast<size_t>(length)).find("&logintype=LDAP") !=
                                     std::string_view::npos)
        m_loginType = Component::ServerInfo::loginDirectory;
}

int CBasicAuth::getUser(std::string& user)
{
    user = m_user;
    return 0;
}

int CBasicAuth::check()
{
    std::string encoded = credentialText(m_authDetail);
    std::string user, password;
    bool readable = false;
    if (!encoded.empty()) {
        int decodedLength = Utils::base64DecodeLen(encoded.c_str());
        if (decodedLength >= maxDecodedCredentials) {
            FLUMEN_LOG_LIMITED(logError, "[%p], no support so much(%d BYTES) auth info!", static_cast<void*>(this),
                               decodedLength);
        } else if (decodedLength > 0) {
            std::vector<char> decoded(static_cast<size_t>(decodedLength) + 1, '\0');
            int written = Utils::base64Decode(decoded.data(), decodedLength + 1, encoded.c_str());
            if (written > 0) {
                std::string plain(decoded.data(), static_cast<size_t>(written));
                size_t colon = plain.find(':');
                if (colon != std::string::npos) {
                    user = plain.substr(0, colon);
                    password = plain.substr(colon + 1);
                    readable = true;
                }
            }
        }
    }
    if (!readable) {
        FLUMEN_LOG_LIMITED(logError, "[%p], Basic credentials unreadable\n", static_cast<void*>(this));
        return -authRefused;
    }
    Component::ServerInfo info{};
    info.userName = user.c_str();
    info.password = password.c_str();
    info.passwordType = "Plain";
    info.clientType = "RtspClient";
    info.clientAddress = m_client_ip.c_str();
    info.loginType = m_loginType;
    AccountCheck how;
    if (m_account_type == accountOnvif) {
        info.loginProtocol = "Onvif";
        how.onvifPath = true;
    }
    how.blockedCode = -authRefused;
    int result = checkAccount(info, how);
    m_user = user;
    return result;
}

} // namespace Ostrel::Flumen
