// The one authorization retry after a 401: choose a challenge, answer it,
// send the PLAY again.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "AuthCenter/AuthModuleClient.h"
#include "FlumenLog.h"
#include "Http/Protocol/HttpHelper.h"

#include "Fundus/Time.h"

#include <cstdlib>

namespace Ostrel::Flumen {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first SHA-256 challenge; else the last SM3 one; else the last MD5
// one; else the first.
const std::string& chooseChallenge(const std::list<std::string>& challenges)
{
    const std::string* chosen = &challenges.front();
    if (challenges.size() < 2)
        return *chosen;
    for (const std::string& value : challenges) {
        if (contains(value, "SHA-256"))
            return value;
        if (contains(value, "SM3"))
            chosen = &value;
        else if (contains(value, "MD5") && !contains(*chosen, "SM3"))
            chosen = &value;
    }
    return *chosen;
}

} // namespace

int CHttpClientSessionImpl::retry_with_auth(const std::list<std::string>& challenges)
{
    if (m_authRetryCount >= 1) {
        FLUMEN_LOG(logWarn, "[%p], authenticate failed over max times, retry_cnt:%d \n", static_cast<void*>(this),
                   static_cast<int>(m_authRetryCount));
        appendTrace("[authenticate failed over max times]");
        return -1;
    }
    ++m_authRetryCount;
    if (challenges.empty()) {
        fail("server auth info invalid \n", "[server auth info invalid]");
        return -1;
    }
    const std::string& challenge = chooseChallenge(challenges);
    int type;
    if (contains(challenge, "Digest") || contains(challenge, "DIGEST") || contains(challenge, "digest"))
        type = CAuthModuleClient::typeDigest;
    else if (contains(challenge, "WSSE") || contains(challenge, "wsse"))
        type = CAuthModuleClient::typeWsse;
    else {
        FLUMEN_LOG(logError, "[%p], auth type:%d invalid \n", static_cast<void*>(this), 0);
        appendTrace("[auth type invalid]");
        return -1;
    }
    if (m_authClient != nullptr) {
        m_authClient->destroy();
        m_authClient = nullptr;
    }
    m_authClient = CAuthModuleClient::create(type);
    if (m_authClient == nullptr) {
        fail("create client auth fail \n", "[create client auth fail]");
        return -1;
    }
    if (type == CAuthModuleClient::typeDigest) {
        char* realm = CDigestAuthClient::auth_get_param(challenge.c_str(), "realm");
        if (realm != nullptr) {
            std::string text = realm;
            std::free(realm);
            size_t at = text.find("Login to ");
            if (at != std::string::npos) {
                m_authSalt = text.substr(at + 9);
                notifyOwner(HttpClientNotice::authSalt, 0);
            }
        }
    }
    if (m_verify != nullptr)
        m_verify->verifyWord = type == CAuthModuleClient::typeWsse ? 1 : 0;

    m_authClient->setAuthInfo(CAuthModuleClient::itemUser, m_authUser);
    m_authClient->setAuthInfo(CAuthModuleClient::itemPassword, m_authPassword);
    if (type == CAuthModuleClient::typeWsse) {
        // A WSSE answer needs the digest texts of the account configuration.
        m_authClient->setAuthInfo(CAuthModuleClient::itemDigestPassword, m_wssePassword);
        m_authClient->setAuthInfo(CAuthModuleClient::itemCreated, m_wsseCreated);
    } else {
        m_authClient->setAuthInfo(CAuthModuleClient::itemMethod,
                                  CHttpHelper::getMethodName(m_stream_mode == HttpClientStreamMode::push
                                                                 ? HttpMethod::post
                                                                 : HttpMethod::get));
        // The answered uri must be the request line's own URI, query included.
        std::string uri = m_url;
        if (m_stream_type == HttpClientStreamType::visualTalk)
            appendTrackId(m_trackidFlags, uri);
        insert_method(HpvClientMethod::play, uri);
        m_authClient->setAuthInfo(CAuthModuleClient::itemUri, uri);
        m_authClient->setAuthInfo(CAuthModuleClient::itemChallenge, challenge);
    }
    AuthHeaderList headers;
    if (m_authClient->getAuthorization(headers) < 0) {
        fail("get authorization fail \n", "[get authorization fail]");
        return -1;
    }
    CHttpHelper builder;
    appendRangeInfo(builder, m_playParam);
    for (const auto& [name, value] : headers)
        builder.appendHead(name, value);
    if (m_stream_mode != HttpClientStreamMode::pushWithoutSdp)
        appendSdp(builder);
    m_reqMark = Fundus::CTime::getCurrentMilliSecond();
    m_rspMark = 0;
    send_request(HpvClientMethod::play, m_url, builder, m_trackidFlags, false, true, nullptr);
    return 0;
}

int CHttpClientSessionImpl::getAuthsalt(const char** salt)
{
    if (salt == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    *salt = m_authSalt.c_str();
    return 0;
}

} // namespace Ostrel::Flumen
