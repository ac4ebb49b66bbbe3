// Whether the client of an HLS session may be served: the host's callback,
// or the library's authentication module for the configured login type.

#include "AuthCenter/AuthModule.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsSession.h"

#include <strings.h>

#include <string_view>

namespace Ostrel::Flumen {

namespace {

constexpr size_t maxCredentialLength = 1023;

size_t findNoCase(std::string_view text, std::string_view part, size_t from = 0)
{
    if (part.empty() || text.size() < part.size()) return std::string_view::npos;
    for (size_t i = from; i + part.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return i;
    return std::string_view::npos;
}

// The Authorization value of a request (never logged); empty when none.
std::string credentialsOf(std::string_view request)
{
    size_t at = findNoCase(request, "Authorization:", 1);
    if (at == std::string_view::npos) return {};
    at += 14;
    while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
    size_t end = request.find("\r\n", at);
    if (end == std::string_view::npos) end = request.size();
    return std::string(request.substr(at, std::min(end - at, maxCredentialLength)));
}

} // namespace

int CHlsSession::process_authority(const char* request, const HlsSettings& s)
{
    const std::string_view text = request ? std::string_view(request) : std::string_view();
    if (!s.authProc.empty()) {
        int type = s.auth.authtype;
        if (s.authProc(&type, m_session_content.c_str(), m_remoteIp.c_str(), request ? request : "") != 0) {
            FLUMEN_LOG(logWarn, "[%p], authProc check auth failed, remoteIp:%s \n", static_cast<void*>(this),
                       m_remoteIp.c_str());
            send_response(httpStatusUnauthorized, false, 0, nullptr, nullptr);
            return -1;
        }
        m_authenticated = true;
        return 0;
    }
    // The challenge headers of the 401s. A request that carries an answer
    // is checked first: players that open a connection per request answer
    // each new one at once, and a challenge made for them anyway would put
    // a nonce nobody answers in the store, crowding out those that are.
    auto putChallenges = [&]() {
        std::string lines;
        const int r = challengeHeaderLines(*m_auth, lines);
        if (r > 0) {
            std::lock_guard<Fundus::CMutex> g(m_replyMutex);
            m_reply.extraHead() = lines;
        }
        return r;
    };
    if (!m_auth) {
        m_auth = CAuthModule::create(static_cast<uint32_t>(s.auth.authtype), CAuthModule::accountGeneral, nullptr);
        if (!m_auth) {
            FLUMEN_LOG(logError, "[%p], create auth_module failed \n", static_cast<void*>(this));
            send_response(httpStatusForbidden, true, 0, nullptr, nullptr);
            return -2;
        }
        // HTTP clients answer a 401 over a new connection as well: the
        // challenge goes to this address, which may answer it once.
        m_auth->setOption(s.auth.checkchn ? 1 : 0, m_source_type.load() == HlsSourceType::playback ? 1 : 0, m_chn,
                          m_remoteIp.c_str());
    }
    m_auth->setRequest(request, static_cast<int>(text.size()));
    std::string credentials = credentialsOf(text);
    const int type = s.auth.authtype;
    const bool digest = findNoCase(credentials, "Digest") != std::string_view::npos;
    const bool basic = findNoCase(credentials, "Basic") != std::string_view::npos;
    const bool usable = (digest && (type == HlsAuthType::digest || type == HlsAuthType::basicOrDigest)) ||
                        (basic && (type == HlsAuthType::basic || type == HlsAuthType::basicOrDigest));
    if (credentials.empty() || !usable) {
        // The connection's challenge stays the same until it is answered
        // (or its nonce grows old).
        const int r = putChallenges();
        if (r < 0) {
            FLUMEN_LOG(logError, "[%p], check auth failed \n", static_cast<void*>(this));
            send_response(httpStatusForbidden, true, 0, nullptr, nullptr);
            return -2;
        }
        if (r == 0) {
            m_authenticated = true;
            return 0;
        }
        FLUMEN_LOG(logInfo, "[%p], no authInfo info, authtype:%d \n", static_cast<void*>(this), type);
        send_response(httpStatusUnauthorized, false, 0, nullptr, nullptr);
        return -1;
    }
    if (digest) credentials += ", Method=\"GET\"";
    const int verdict = m_auth->challenge(credentials, m_remoteIp);
    switch (verdict) {
    case authOk:
    case authNoVoiceRight: {
        // HLS carries no talk: the voice right does not matter here. The
        // challenge belongs to the 401s only: a cache in front would keep
        // it (nonce included) with every reply of this connection.
        std::lock_guard<Fundus::CMutex> g(m_replyMutex);
        m_reply.extraHead().clear();
        m_authenticated = true;
        return 0;
    }
    case authRefused:
        FLUMEN_LOG(logWarn, "[%p], check auth fail!\n", static_cast<void*>(this));
        // A new challenge: a nonce past use (stale) gives way to another.
        putChallenges();
        send_response(httpStatusUnauthorized, false, 0, nullptr, nullptr);
        return -1;
    case authNoRight: FLUMEN_LOG(logWarn, "[%p], channel auth fail!\n", static_cast<void*>(this)); break;
    case authNoChannel: FLUMEN_LOG(logError, "[%p], channel auth internal error!\n", static_cast<void*>(this)); break;
    case authNotReady: FLUMEN_LOG(logError, "[%p], device not init\n", static_cast<void*>(this)); break;
    default: FLUMEN_LOG_LIMITED(logWarn, "[%p], login refused, result:%d\n", static_cast<void*>(this), verdict); break;
    }
    send_response(httpStatusForbidden, true, 0, nullptr, nullptr);
    return -2;
}

} // namespace Ostrel::Flumen
