// The talk request and its Digest login.
#include "AuthCenter/AuthModule.h"
#include "AuthCenter/DigestAuth.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

namespace Ostrel::Flumen {

namespace {

constexpr char authorizationName[] = "authorization:";
constexpr size_t maxAuthorizationLength = 1023;

// The value of the Authorization header (blanks in front skipped), empty
// when there is none.
std::string authorizationOf(const std::string& request)
{
    const std::string name = authorizationName;
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    auto at = std::search(request.begin(), request.end(), name.begin(), name.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    if (at == request.end())
        return {};
    size_t start = static_cast<size_t>(at - request.begin()) + name.size();
    while (start < request.size() && (request[start] == ' ' || request[start] == '\t'))
        ++start;
    size_t end = request.find("\r\n", start);
    if (end == std::string::npos)
        end = request.size();
    return request.substr(start, std::min(end - start, maxAuthorizationLength));
}

} // namespace

int CHttpTalkbackSvrSession::deal_request(const std::string& request)
{
    void* self = static_cast<void*>(this);
    FLUMEN_LOG(logInfo, "[%p], deal_request:%s\n", self, redactForLog(request, TalkWire::logOptions()).c_str());
    if (request.find(TalkWire::headEnd) == std::string::npos ||
        request.find(TalkWire::requestMark) == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], unknown request : %s\n", self, redactForLog(request, TalkWire::logOptions()).c_str());
        return requestRefused;
    }
    const int checked = process_authority(request);
    if (checked < 0)
        FLUMEN_LOG_LIMITED(logWarn, "[%p], process_authority failed, ret:%d \n", self, checked);
    return checked;
}

int CHttpTalkbackSvrSession::makeChallenge(const std::string& request)
{
    void* self = static_cast<void*>(this);
    DigestAuthOption option;
    option.capsSource = DigestAuthOption::capsHostExtended;
    option.allowedAlgorithms = digestMd5 | digestSha256 | digestSm3;
    option.defaultAlgorithms = digestMd5;
    option.strongestFirst = 0;
    m_authModule = new (std::nothrow) CDigestAuth(CAuthModule::accountGeneral, &option);
    if (!m_authModule) {
        FLUMEN_LOG(logError, "[%p], create auth_module failed \n", self);
        return requestRefused;
    }
    // Talk is the voice of the device's first channel: the login must hold
    // the right to it, checked like the RTSP back channel's.
    m_authModule->setOption(1, CAuthModule::urlLive, 0, nullptr);
    m_authModule->setRequest(request.c_str(), static_cast<int>(request.size()));
    int made = challengeHeaderLines(*m_authModule, m_challengeLines);
    if (made < IAuthModule::checkAuthChallenge) {
        // One more try; without a challenge nobody can log in, so nobody does.
        made = challengeHeaderLines(*m_authModule, m_challengeLines);
        if (made < IAuthModule::checkAuthChallenge) {
            FLUMEN_LOG(logError, "[%p], Digest check failed \n", self);
            return requestRefused;
        }
    }
    return requestAccepted;
}

int CHttpTalkbackSvrSession::process_authority(const std::string& request)
{
    void* self = static_cast<void*>(this);
    if (m_authenticated)
        return requestAccepted;
    if (!m_authModule && makeChallenge(request) < 0)
        return requestRefused;
    std::string value = authorizationOf(request);
    if (value.empty()) {
        FLUMEN_LOG(logDebug, "[%p], http talk no authInfo info \n", self);
        return requestChallenged;
    }
    // The module checks the answer for this method whatever the request said.
    value += ", Method=\"POST\"";
    m_authModule->setRequest(request.c_str(), static_cast<int>(request.size()));
    const int verdict = m_authModule->challenge(value, m_clientIp);
    switch (verdict) {
    case authOk:
        m_authenticated = 1;
        return requestAccepted;
    case authNoRight:
    case authNoChannel:
    case authNotReady:
    case authBlocked:
    case authOnvifStopped:
        FLUMEN_LOG(logWarn, "[%p], channel auth or account or onvif fail!\n", self);
        return requestRefused;
    case authNoVoiceRight:
        // Logged in, but talking is what the account may not do.
        FLUMEN_LOG_LIMITED(logWarn, "[%p], account has no voice right, talk refused\n", self);
        return requestRefused;
    default: {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], check auth fail!\n", self);
        // The next 401 carries the challenge as it stands now: a nonce past
        // use (stale) has given way to a new one.
        std::string lines;
        if (challengeHeaderLines(*m_authModule, lines) >= IAuthModule::checkAuthChallenge)
            m_challengeLines = lines;
        return requestChallenged;
    }
    }
}

void CHttpTalkbackSvrSession::on_recv_request(const Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_sessionMutex);
    if (!frame.valid() || frame.size() == 0) {
        FLUMEN_LOG(logWarn, "[%p], invalid request\n", self);
        return;
    }
    if (m_cleaned)
        return;
    const std::string request(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    const int handled = deal_request(request);
    if (handled == requestAccepted) {
        answerAccepted();
    } else if (handled == requestChallenged) {
        FLUMEN_LOG(logDebug, "[%p], check auth failed \n", self);
        send_response(httpStatusUnauthorized, m_challengeLines);
    } else {
        FLUMEN_LOG(logWarn, "[%p], deal_request failed \n", self);
        send_response(httpStatusForbidden, std::string());
    }
}

} // namespace Ostrel::Flumen
