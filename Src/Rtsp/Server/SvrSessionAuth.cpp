// Authentication of the requests of a server session.
#include "Rtsp/Server/SvrSessionBase.h"

#include "AuthCenter/AuthModule.h"
#include "AuthCenter/LoginGuard.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"

#include <openssl/evp.h>

#include <cstring>
#include <strings.h>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

// The host's authentication hook (a plain function pointer setting): false
// waives the check for this session.
using AuthHookProc = bool (*)(const char* request, const char* peerAddress);

constexpr size_t maxCredentialLength = 1023;

enum AuthStateBit : uint32_t { authPresented = 2, authAuthorised = 4, authRefusedOrChallenged = 8 };

size_t findNoCase(std::string_view text, std::string_view part)
{
    if (part.empty() || text.size() < part.size())
        return std::string_view::npos;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, part.data(), part.size()) == 0)
            return i;
    }
    return std::string_view::npos;
}

bool containsNoCase(std::string_view text, std::string_view part) { return findNoCase(text, part) != std::string_view::npos; }

// The credentials of a request: the Authorization value, or else the
// "authbasic" pair of the URL. Never logged.
std::string credentialsOf(std::string_view request, bool& fromHeader)
{
    fromHeader = false;
    size_t at = findNoCase(request, "Authorization:");
    if (at != std::string_view::npos) {
        fromHeader = true;
        at += std::strlen("Authorization:");
        while (at < request.size() && (request[at] == ' ' || request[at] == '\t'))
            ++at;
        size_t end = request.find("\r\n", at);
        if (end == std::string_view::npos)
            end = request.size();
        return std::string(request.substr(at, std::min(end - at, maxCredentialLength)));
    }
    at = findNoCase(request, "authbasic");
    if (at != std::string_view::npos) {
        size_t end = at;
        while (end < request.size() && !std::strchr("& \r\n", request[end]))
            ++end;
        return std::string(request.substr(at, std::min(end - at, maxCredentialLength)));
    }
    return {};
}

// Whether the presented credentials are of a scheme the session accepts.
bool schemeMatches(uint32_t authType, const std::string& credentials, bool fromHeader)
{
    if (authType == Corsa::authTypeBasic && containsNoCase(credentials, "authbasic"))
        return true;
    if (!fromHeader)
        return false;
    if (containsNoCase(credentials, "Digest"))
        return authType == Corsa::authTypeDigest || authType == Corsa::authTypeAlter;
    if (containsNoCase(credentials, "Basic"))
        return authType == Corsa::authTypeBasic || authType == Corsa::authTypeAlter;
    if (containsNoCase(credentials, "WSSE"))
        return authType == Corsa::authTypeWsse;
    return false;
}

// The challenge headers go into the common header edits of the reply: an
// existing "WWW-Authenticate" entry takes the next value, or all are added.
void placeChallenges(RtspHeaderFields& fields, const std::pair<std::string, std::string>* headers, int count)
{
    int next = 0;
    bool existed = false;
    for (RtspHeaderField& field : fields) {
        if (field.name != "WWW-Authenticate")
            continue;
        existed = true;
        if (next < count)
            field.value = headers[next++].second;
    }
    if (existed)
        return;
    for (int i = 0; i < count; ++i) {
        if (!headers[i].first.empty())
            fields.push_back({headers[i].first, headers[i].second, 'l'});
    }
}

void removeChallenges(RtspHeaderFields& fields)
{
    fields.remove_if([](const RtspHeaderField& field) { return field.name == "WWW-Authenticate"; });
}

// A request that chooses the stream: its URL must be the authorised one.
bool choosesStream(int method) { return method == rtspDescribe || method == rtspAnnounce; }

// A collision would let a right to one stream open another: only a
// cryptographic digest may stand in for the URL.
bool urlDigest(const std::string& url, std::array<uint8_t, 32>& out)
{
    unsigned int size = 0;
    return EVP_Digest(url.data(), url.size(), out.data(), &size, EVP_sha256(), nullptr) == 1 && size == out.size();
}

} // namespace

bool CSvrSessionBase::isAuthorisedUrl(const char* request) const
{
    std::array<uint8_t, 32> digest{};
    return m_authorisedUrlKnown && urlDigest(requestUrlOf(request), digest) && digest == m_authorisedUrlDigest;
}

void CSvrSessionBase::noteAuthorisedUrl(const char* request)
{
    m_authorisedUrlKnown = urlDigest(requestUrlOf(request), m_authorisedUrlDigest);
}

int CSvrSessionBase::process_authority(uint32_t cseq, int method, const char* request, RtspInfo* info)
{
    if (method == rtspTeardown)
        return 1;
    bool recheck = false;
    if (m_authState & authAuthorised) {
        // An authorisation covers the stream it was given for; a DESCRIBE or
        // ANNOUNCE of another URL is checked again (with the channel of
        // that URL), so that a right to one channel does not open another.
        if (!request || !choosesStream(method) || isAuthorisedUrl(request))
            return 1;
        FLUMEN_LOG(logInfo, "[%p], another stream requested, authenticate again\n", static_cast<void*>(this));
        m_authState &= ~static_cast<uint32_t>(authAuthorised);
        m_noVoiceRight = false;
        recheck = true;
        aimAuthModule(request);
    }
    if (!request || !info) {
        FLUMEN_LOG(logError, "[%p], request invalid \n", static_cast<void*>(this));
        appendErrorText("[request invalid]");
        return -1;
    }

    std::string peer = m_clientAddrText;
    if (!m_ipv6 && peer.size() > 7 && strncasecmp(peer.c_str(), "::ffff:", 7) == 0)
        peer = peer.substr(7);

    AuthHookProc hook = nullptr;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        hook = reinterpret_cast<AuthHookProc>(sharedSessionConfigLocked().authHookProc);
    }
    if (hook && !hook(request, peer.c_str())) {
        FLUMEN_LOG(logInfo, "[%p], authhookproc decide no process authority. \n", static_cast<void*>(this));
        m_authState |= authAuthorised;
        noteAuthorisedUrl(request);
        return 1;
    }

    bool fromHeader = false;
    std::string credentials = credentialsOf(request, fromHeader);

    const bool firstCheck = !m_authModule && !openAccess() && m_authState == 0;
    if (firstCheck)
        create_auth_module(request);
    if (firstCheck || (recheck && (m_authModule || openAccess()))) {
        if (!m_authModule && !openAccess()) {
            // No module means no way to check: refuse rather than let the
            // request through (also when the type is not configured).
            FLUMEN_LOG(logError, "[%p], create auth_module fail \n", static_cast<void*>(this));
            appendErrorText("[create auth_module fail]");
            info->headFields.clear();
            if (m_stateMachine)
                m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusInternalError, SessionExit::refusedRequest);
            m_authState = authRefusedOrChallenged;
            on_session_exit(SessionExit::refusedRequest);
            return -1;
        }
        std::pair<std::string, std::string> headers[3];
        int count = 0;
        int checked = openAccess() ? IAuthModule::checkAuthNotNeeded : m_authModule->checkAuth(headers, count);
        if (checked == IAuthModule::checkAuthNotNeeded && m_authType >= Corsa::authTypeBasic &&
            m_authType <= Corsa::authTypeWsse) {
            // A module of ours that gives no challenge cannot check a login
            // (no algorithm left): nobody logs in, rather than everybody.
            checked = -1;
        }
        if (checked == IAuthModule::checkAuthNotNeeded) {
            m_authState |= authAuthorised;
            noteAuthorisedUrl(request);
            return 1;
        }
        if (checked < 0) {
            FLUMEN_LOG(logError, "[%p], check auth error\n", static_cast<void*>(this));
            appendErrorText("[check auth error]");
            info->headFields.clear();
            if (m_stateMachine)
                m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusInternalError, SessionExit::noCause);
            m_authState = authRefusedOrChallenged;
            on_session_exit(SessionExit::noCause);
            return -1;
        }
        if (checked == IAuthModule::checkAuthWholeRequest) {
            credentials.assign(request, std::min(std::strlen(request), maxCredentialLength));
        } else {
            if (count > 3)
                count = 3;
            placeChallenges(info->headFields, headers, count);
        }
    }

    const bool matches = schemeMatches(m_authType, credentials, fromHeader);
    if (credentials.empty() || (!matches && m_authType != Corsa::authTypeUnset)) {
        FLUMEN_LOG(logInfo, "[%p], authInfo size:%u checkauthtype:%d auth_type:%d \n", static_cast<void*>(this),
                   static_cast<unsigned>(credentials.size()), matches ? 1 : 0, static_cast<int>(m_authType));
        if (m_stateMachine)
            m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusUnauthorized, SessionExit::none);
        m_authState = authRefusedOrChallenged;
        return -1;
    }

    LoginGuardConfig guard;
    bool basicOnlyOverTls = false;
    {
        Fundus::CGuard lock(sharedSessionConfigMutex());
        guard = sharedSessionConfigLocked().loginGuard;
        basicOnlyOverTls = sharedSessionConfigLocked().basicOnlyOverTls != 0;
    }
    if (CLoginGuard::instance().held(peer, guard)) {
        // Too many refused logins from this address lately: no more checks
        // for a while, and the connection ends.
        FLUMEN_LOG_LIMITED(logWarn, "[%p], logins from this address are held off after repeated refusals, peer:%s\n",
                           static_cast<void*>(this), peer.c_str());
        appendErrorText("[logins held off]");
        info->headFields.clear();
        if (m_stateMachine)
            m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusUnauthorized, SessionExit::forbidden);
        m_authState = authRefusedOrChallenged;
        on_session_exit(SessionExit::forbidden);
        return -1;
    }
    const bool tls = m_sockType == Tessel::CSock::SOCK_TYPE_SSL || m_sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    if (basicOnlyOverTls && !tls && !containsNoCase(credentials, "Digest") && !containsNoCase(credentials, "WSSE") &&
        (containsNoCase(credentials, "Basic") || containsNoCase(credentials, "authbasic"))) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], Basic credentials are taken only on a TLS connection, refused\n",
                           static_cast<void*>(this));
        if (m_stateMachine)
            m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusUnauthorized, SessionExit::none);
        m_authState = authRefusedOrChallenged;
        return -1;
    }

    m_authState |= authPresented;
    if (containsNoCase(credentials, "Digest") && method >= 0 && method < rtspMethodCount) {
        credentials += ", Method=\"";
        credentials += RtspMethodNames[method].name;
        credentials += "\"";
    }
    if (!m_authModule) {
        FLUMEN_LOG(logError, "[%p], auth_module invalid \n", static_cast<void*>(this));
        appendErrorText("[auth_module invalid]");
        if (m_stateMachine)
            m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusInternalError, SessionExit::noCause);
        m_authState = authRefusedOrChallenged;
        on_session_exit(SessionExit::noCause);
        return -1;
    }

    // The answer must cover this request's own method and URI.
    m_authModule->setRequest(request, static_cast<int>(std::strlen(request)));
    const int verdict = m_authModule->challenge(credentials, peer);
    uint32_t status = rtspStatusUnauthorized;
    uint32_t exitCode = SessionExit::none;
    bool endSession = false;
    switch (verdict) {
    case authOk:
    case authNoVoiceRight:
        removeChallenges(info->headFields);
        m_authState |= authAuthorised;
        noteAuthorisedUrl(request);
        m_noVoiceRight = verdict == authNoVoiceRight;
        if (m_noVoiceRight)
            FLUMEN_LOG(logInfo, "[%p], authorised without the voice right: no back channel\n",
                       static_cast<void*>(this));
        return 1;
    case authRefused: {
        // Wrong credentials: the 401 tells the peer; the login guard counts them.
        FLUMEN_LOG(logInfo, "[%p], check auth fail \n", static_cast<void*>(this));
        CLoginGuard::instance().refused(peer, guard);
        reportDgsError(0x110a0005);
        // The 401 carries the module's challenge as it stands now: a nonce
        // past use (stale) has given way to a new one.
        std::pair<std::string, std::string> headers[3];
        int count = 0;
        if (m_authModule->checkAuth(headers, count) == IAuthModule::checkAuthChallenge)
            placeChallenges(info->headFields, headers, std::min(count, 3));
        break;
    }
    case authNoRight:
        FLUMEN_LOG(logWarn, "[%p], channel auth fail \n", static_cast<void*>(this));
        appendErrorText("[channel auth fail]");
        reportDgsError(0x110a0006);
        info->headFields.clear();
        status = rtspStatusForbidden;
        exitCode = SessionExit::forbidden;
        endSession = true;
        break;
    case authNoChannel:
        FLUMEN_LOG(logWarn, "[%p], channel auth internal error \n", static_cast<void*>(this));
        appendErrorText("[channel auth internal error]");
        info->headFields.clear();
        status = rtspStatusNotFound;
        exitCode = SessionExit::noCause;
        endSession = true;
        break;
    case authNotReady:
        FLUMEN_LOG(logError, "[%p], device not init auth\n", static_cast<void*>(this));
        appendErrorText("[device not init auth]");
        info->headFields.clear();
        status = rtspStatusForbidden;
        exitCode = SessionExit::forbidden;
        endSession = true;
        break;
    case authBlocked:
        FLUMEN_LOG(logWarn, "[%p], check account bolcked\n", static_cast<void*>(this));
        appendErrorText("[check account bolcked]");
        if (m_extraErrorSupported) {
            info->replyBody->contentType = "text/parameters";
            info->replyBody->body = "OffLine:AccountBlock";
        }
        break;
    case authOnvifStopped:
        FLUMEN_LOG(logWarn, "[%p], Onvif Service stoped\n", static_cast<void*>(this));
        appendErrorText("[Onvif Service stoped]");
        info->headFields.clear();
        status = rtspStatusForbidden;
        exitCode = SessionExit::forbidden;
        endSession = true;
        break;
    default:
        // A verdict this session does not know is no authorisation.
        FLUMEN_LOG_LIMITED(logWarn, "[%p], unknown auth verdict:%d, refused \n", static_cast<void*>(this), verdict);
        break;
    }
    if (m_stateMachine)
        m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), status, exitCode);
    m_authState = authRefusedOrChallenged;
    if (endSession)
        on_session_exit(exitCode);
    return -1;
}

bool CSvrSessionBase::openAccess() const
{
    return m_authModule == nullptr && CAuthModule::checksNothing(m_authType);
}

void CSvrSessionBase::aimAuthModule(const char* request)
{
    // Without a module the URL is still read as the channel check reads it.
    if ((!m_authModule && !openAccess()) || !request)
        return;
    uint8_t channelAuth = 0;
    bool charMap = false;
    bool urlParser = false;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& config = sharedSessionConfigLocked();
        channelAuth = config.channelAuth;
        charMap = config.charMap != 0;
        urlParser = !config.urlParserProc.empty();
    }
    if (channelAuth == 1) {
        std::string url = requestUrlOf(request);
        if (charMap)
            url = dealEscapeUrl(url.c_str(), static_cast<unsigned>(url.size()));
        parse_url(url.c_str());
        if ((m_urlInfo.channel < 0 || m_urlInfo.urlType == CRtspUrlParser::urlUnknown) && !urlParser)
            channelAuth = 0;
    }
    const int urlType = m_urlInfo.urlType == CRtspUrlParser::urlLive  ? CAuthModule::urlLive
                        : m_urlInfo.urlType == CRtspUrlParser::urlVod ? CAuthModule::urlPlayback
                                                                      : CAuthModule::urlUnknown;
    if (!m_authModule)
        return;
    m_authModule->setOption(channelAuth, urlType, m_urlInfo.channel, nullptr);
    m_authModule->setRequest(request, static_cast<int>(std::strlen(request)));
}

} // namespace Ostrel::Flumen
