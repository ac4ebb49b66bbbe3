#include "AuthCenter/DigestAuth.h"

#include "AuthCenter/AuthParams.h"
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Manager/IUserManager2.h"
#include "Manager/IVantor.h"
#include "Util/LogRedact.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

namespace {

template <class T>
std::unique_ptr<T> makeAlgorithm(const char* failure, const void* owner)
{
    std::unique_ptr<T> made(new (std::nothrow) T);
    if (!made)
        FLUMEN_LOG(logError, failure, owner);
    return made;
}

void readParam(const std::string& text, const char* name, std::string& kept)
{
    std::string value;
    if (readAuthParam(text, name, value))
        kept = std::move(value);
}

uint64_t nextConnection()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace

CDigestAuth::CDigestAuth(uint32_t accountType, const DigestAuthOption* option)
    : CAuthModule(accountType), m_option(option ? *option : DigestAuthOption{}), m_nonces(&CDigestNonces::instance()),
      m_connection(nextConnection())
{
}

CDigestAuth::~CDigestAuth()
{
    if (!m_serverNonce.empty())
        m_nonces->retire(m_serverNonce, m_connection);
}

int CDigestAuth::setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress)
{
    CAuthModule::setOption(rightsCheck, urlType, channel, nullptr);
    if (peerAddress)
        m_issueAddress = peerAddress;
    return 0;
}

int CDigestAuth::getUser(std::string& user)
{
    user = m_info.username;
    return 0;
}

int CDigestAuth::chooseAlgorithms()
{
    const bool onvif = m_account_type == accountOnvif;
    uint32_t set = m_option.defaultAlgorithms;
    if (m_option.capsSource != DigestAuthOption::capsDefault) {
        auto manager = Component::getComponentInstance<Manager::IUserManager2>(Component::ClassID::local,
                                                                                Component::ServerInfo::none);
        if (!manager) {
            FLUMEN_LOG(logError, "[%p], IUserManager2Ptr invalid \n", static_cast<void*>(this));
        } else {
            Json::Value caps;
            const bool extended = m_option.capsSource == DigestAuthOption::capsHostExtended;
            bool ok = extended ? manager->getAuthorityCapsEx(caps, onvif) : manager->getAuthorityCaps(caps, onvif);
            if (!ok) {
                FLUMEN_LOG(logError, "[%p], getAuthorityCaps failed \n", static_cast<void*>(this));
            } else {
                FLUMEN_LOG(logInfo, "[%p], accountType=%d, authorityCaps=%s", static_cast<void*>(this), onvif ? 1 : 0,
                           redactForLog(caps.toStyledString()).c_str());
                uint32_t bits = 0;
                if (caps.isArray()) {
                    for (const Json::Value& entry : caps) {
                        if (!entry.isString())
                            continue;
                        const std::string name = entry.asString();
                        if (name == "HttpDigest" || name == "Default")
                            bits |= digestMd5;
                        else if (name == "DigestSHA2_256")
                            bits |= digestSha256;
                        else if (name == "DigestSM3")
                            bits |= digestSm3;
                    }
                }
                if (bits == 0) {
                    FLUMEN_LOG(logError, "[%p], invalid auth Caps\n", static_cast<void*>(this));
                    return -1;
                }
                set = bits;
            }
        }
    }
    uint32_t effective = m_option.allowedAlgorithms & set;
    if (effective == 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], algo not in algoCaps: algo=%d, algoCaps=%d\n", static_cast<void*>(this),
                           static_cast<int>(set), static_cast<int>(m_option.allowedAlgorithms));
        return -1;
    }
    m_md5.reset();
    m_sha256.reset();
    m_sm3.reset();
    if (effective & digestMd5)
        m_md5 = makeAlgorithm<CDigestMD5>("[%p], create MD5 algorithm failed \n", this);
    if (effective & digestSha256)
        m_sha256 = makeAlgorithm<CDigestSHA256>("[%p], create SHA256 algorithm failed \n", this);
    if (effective & digestSm3)
        m_sm3 = makeAlgorithm<CDigestSM3>("[%p], create SM3 algorithm failed \n", this);
    return 0;
}

std::string CDigestAuth::makeRealm()
{
    const bool onvif = m_account_type == accountOnvif;
    auto manager = Component::getComponentInstance<Manager::IUserManager2>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
    std::string text;
    if (manager && manager->getRealm(0, text, onvif))
        return "Login to " + text;
    auto vantor = Component::getComponentInstance<Manager::IVantor>(Component::ClassID::local,
                                                                     Component::ServerInfo::none);
    if (vantor) {
        text.clear();
        vantor->getDeviceId(text);
        return "Login to " + text;
    }
    FLUMEN_LOG(logError, "[%p], getComponentInstance<Manager::IVantor> failed. \n", static_cast<void*>(this));
    return {};
}

uint64_t CDigestAuth::now() const { return m_clock ? m_clock() : Fundus::CTime::getCurrentMilliSecond(); }

bool CDigestAuth::nonceExpired() const { return now() - m_nonceIssuedMs > m_nonceLifetimeMs; }

void CDigestAuth::setRequest(const char* request, int length)
{
    m_requestMethod.clear();
    m_requestUri.clear();
    if (!request || length <= 0)
        return;
    std::string_view text(request, static_cast<size_t>(length));
    text = text.substr(0, text.find_first_of("\r\n"));
    size_t methodEnd = text.find(' ');
    if (methodEnd == std::string_view::npos)
        return;
    size_t uriStart = text.find_first_not_of(' ', methodEnd);
    size_t uriEnd = uriStart == std::string_view::npos ? uriStart : text.find(' ', uriStart);
    if (uriEnd == std::string_view::npos)
        return;
    m_requestMethod = std::string(text.substr(0, methodEnd));
    m_requestUri = std::string(text.substr(uriStart, uriEnd - uriStart));
}

// The method the answer covers: the request's own. Without a request the
// one the calling server appended last, never one the client wrote first.
std::string CDigestAuth::answeredMethod(const std::string& text) const
{
    if (!m_requestMethod.empty())
        return m_requestMethod;
    std::string method;
    const size_t appended = text.rfind(", Method=");
    if (appended != std::string::npos)
        readAuthParam(std::string_view(text).substr(appended + 2), "Method", method);
    return method;
}

// The answered uri names the request's own URI (RFC 7616 3.4.6): the whole
// URL, or its path and query as some clients write it.
bool CDigestAuth::uriMatchesRequest() const
{
    if (m_requestUri.empty() || m_info.uri == m_requestUri)
        return true;
    const size_t scheme = m_requestUri.find("://");
    if (scheme == std::string::npos || m_info.uri.empty() || m_info.uri[0] != '/')
        return false;
    const size_t path = m_requestUri.find('/', scheme + 3);
    return path != std::string::npos && m_requestUri.compare(path, std::string::npos, m_info.uri) == 0;
}

// With qop every answer counts up its nc (eight hexadecimal digits); the
// store refuses one at or below a count that already logged in.
bool CDigestAuth::readCount()
{
    if (m_info.nc.empty() || m_info.nc.size() > 8 ||
        m_info.nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    m_use.nc = std::stoull(m_info.nc, nullptr, 16);
    return true;
}

// The connection's nonce is past use for a new login: the next challenge
// brings another.
void CDigestAuth::renewNonce()
{
    m_nonces->retire(m_serverNonce, m_connection);
    m_serverNonce.clear();
}

std::string CDigestAuth::challengeValue(IDigestAlgorithm& algorithm)
{
    if (m_serverNonce.empty()) {
        // Never from a seed: a nonce anyone could have been given before
        // would let an old answer in again.
        algorithm.createNonce(std::string(), m_serverNonce);
        m_nonceIssuedMs = now();
        m_counted = false;
        m_nonces->issue(m_serverNonce, m_connection, m_issueAddress, m_nonceIssuedMs, m_nonceLifetimeMs);
    }
    std::string name, opaque, qop;
    algorithm.getParam("algorithm", name);
    algorithm.getParam("opaque", opaque);
    algorithm.getParam("qop", qop);
    std::string value = "Digest realm=\"" + m_offeredRealm + "\", nonce=\"" + m_serverNonce + "\", ";
    if (!name.empty())
        value += "algorithm=" + name + ", ";
    if (!opaque.empty())
        value += "opaque=\"" + opaque + "\", ";
    if (!qop.empty())
        value += "qop=\"" + qop + "\", ";
    if (m_stale)
        value += "stale=TRUE, ";
    value.resize(value.size() - 2);
    if (value.size() > 511)
        value.resize(511);
    return value;
}

int CDigestAuth::checkAuth(std::pair<std::string, std::string> headers[3], int& count)
{
    count = 0;
    if (chooseAlgorithms() != 0) {
        FLUMEN_LOG(logError, "[%p], fail to init digest algorithm\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_serverNonce.empty() && nonceExpired()) {
        // A fresh nonce; the client learns that its old answer was stale.
        renewNonce();
        m_stale = true;
    } else if (!m_serverNonce.empty() && m_counted) {
        // A new challenge after a login: clients start their nc over with
        // it, which the old nonce would take for a replay.
        renewNonce();
    }
    IDigestAlgorithm* list[3];
    int listed = 0;
    if (m_md5)
        list[listed++] = m_md5.get();
    if (m_sha256)
        list[listed++] = m_sha256.get();
    if (m_sm3)
        list[listed++] = m_sm3.get();
    if (m_option.strongestFirst == 1 && listed >= 2)
        std::swap(list[0], list[listed - 1]);
    m_offeredRealm = makeRealm();
    for (int i = 0; i < listed; ++i)
        headers[count++] = {"WWW-Authenticate", challengeValue(*list[i])};
    m_stale = false;
    return count > 0 ? checkAuthChallenge : checkAuthNotNeeded;
}

int CDigestAuth::challenge(const std::string& authDetail, std::string clientAddress)
{
    return runChallenge(authDetail, clientAddress);
}

IDigestAlgorithm* CDigestAuth::picked() const
{
    const std::string& name = m_info.algorithm;
    if (name == "MD5")
        return m_md5.get();
    if (name == "SHA-256")
        return m_sha256.get();
    if (name == "SM3")
        return m_sm3.get();
    return nullptr;
}

int CDigestAuth::parse()
{
    const std::string& text = m_authDetail;
    // A login rests only on what this text carries: nothing of an earlier
    // answer (its response above all) stands in for a missing parameter.
    m_info = DigestInfo{};
    readParam(text, "algorithm", m_info.algorithm);
    if (m_info.algorithm.empty())
        m_info.algorithm = "MD5";
    IDigestAlgorithm* algorithm = picked();
    if (!algorithm) {
        FLUMEN_LOG_LIMITED(logError, "[%p], algorithm not supported\n", static_cast<void*>(this));
        return -1;
    }
    readParam(text, "username", m_info.username);
    readParam(text, "realm", m_info.realm);
    readParam(text, "nonce", m_info.nonce);
    readParam(text, "opaque", m_info.opaque);
    readParam(text, "stale", m_info.stale);
    readParam(text, "qop", m_info.qop);
    readParam(text, "nc", m_info.nc);
    readParam(text, "cnonce", m_info.cnonce);
    readParam(text, "uri", m_info.uri);
    readParam(text, "response", m_info.response);
    if (m_info.realm.empty() || m_info.realm != m_offeredRealm) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], realm invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (m_info.nonce.empty()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], Nonce missing\n", static_cast<void*>(this));
        return -1;
    }
    if (m_info.username.empty() || m_info.response.empty()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], username or response missing\n", static_cast<void*>(this));
        return -1;
    }
    if (!uriMatchesRequest()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], uri is not the request's\n", static_cast<void*>(this));
        return -1;
    }
    if (algorithm != m_md5.get()) {
        std::string offered;
        algorithm->getParam("qop", offered);
        if ((m_info.qop.empty() && !offered.empty()) || offered.find(m_info.qop) == std::string::npos) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], qop invalid \n", static_cast<void*>(this));
            return -1;
        }
    }
    const std::string method = answeredMethod(text);
    const bool qopPresent = m_info.qop == "auth" || m_info.qop == "auth-int";
    m_use = DigestNonceUse{m_info.nonce, m_connection, m_client_ip, qopPresent, 0};
    if (qopPresent && !readCount()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], nc invalid\n", static_cast<void*>(this));
        return -1;
    }
    if (!admitNonce())
        return -1;
    const bool md5 = algorithm == m_md5.get();
    std::string a2;
    algorithm->calcHA2(method, m_info.uri, "", m_info.qop, a2, md5);
    if (qopPresent)
        m_authorityInfo = m_info.nc + ":" + m_info.cnonce + ":" + m_info.qop + (md5 ? ":" : "|") + a2;
    else
        m_authorityInfo = a2;
    return 0;
}

// The one place that judges the nonce of an answer, for every server.
bool CDigestAuth::admitNonce()
{
    const DigestNonceVerdict verdict = m_nonces->admit(m_use, now(), m_nonceLifetimeMs, m_hold);
    switch (verdict) {
    case DigestNonceVerdict::fresh:
        return true;
    case DigestNonceVerdict::stale:
        // The client knew a nonce of ours: it may try again with a new one.
        FLUMEN_LOG_LIMITED(logWarn, "[%p], Nonce is past its lifetime\n", static_cast<void*>(this));
        m_stale = true;
        break;
    case DigestNonceVerdict::replayed:
        FLUMEN_LOG_LIMITED(logWarn, "[%p], nonce used up or nc repeated\n", static_cast<void*>(this));
        // A nonce reused without a count on another connection (a client
        // that sends its last answer again) is told to take the new one.
        m_stale = !m_use.counted;
        break;
    case DigestNonceVerdict::otherAddress:
        FLUMEN_LOG_LIMITED(logWarn, "[%p], nonce of another peer address\n", static_cast<void*>(this));
        break;
    case DigestNonceVerdict::otherConnection:
    case DigestNonceVerdict::unknown:
        FLUMEN_LOG_LIMITED(logWarn, "[%p], Nonce is different from Server gives\n", static_cast<void*>(this));
        if (!m_serverNonce.empty() && m_info.nonce == m_serverNonce) {
            // Our own nonce, pushed out of the full store: a new one.
            renewNonce();
            m_stale = true;
        }
        break;
    }
    return false;
}

int CDigestAuth::check()
{
    // An answer before any challenge of this module (a client answering
    // over a new connection the 401 of another) is checked as it stands: a
    // challenge made first would only put a nonce nobody answers in the store.
    if (!m_md5 && !m_sha256 && !m_sm3 && chooseAlgorithms() == 0)
        m_offeredRealm = makeRealm();
    if (!m_md5 && !m_sha256 && !m_sm3) {
        FLUMEN_LOG_LIMITED(logError, "[%p], digest algorithm invalid \n", static_cast<void*>(this));
        return -authRefused;
    }
    // From here on an admitted nonce use is settled by the login.
    if (parse() != 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], parsing the authDetail fail \n", static_cast<void*>(this));
        return -authRefused;
    }
    IDigestAlgorithm* algorithm = picked();
    Component::ServerInfo info{};
    info.userName = m_info.username.c_str();
    info.password = m_info.response.c_str();
    info.random = m_info.nonce.c_str();
    info.clientType = "RtspClient";
    info.clientAddress = m_client_ip.c_str();
    info.authorityInfo = m_authorityInfo.c_str();
    if (algorithm == m_md5.get()) {
        info.passwordType = "HttpDigest";
    } else if (algorithm == m_sha256.get()) {
        info.passwordType = "DigestSHA2_256";
        info.loginProtocol = "DigestSHA2_256";
        info.setDigestKind(m_account_type == accountGeneral ? 6 : 5);
    } else {
        info.passwordType = "DigestSM3";
    }
    AccountCheck how;
    how.voiceCheck = true;
    how.blockedCode = -authBlocked;
    if (m_account_type == accountOnvif) {
        how.onvifPath = true;
        if (algorithm != m_sha256.get())
            info.loginProtocol = "Onvif";
    }
    const int result = checkAccount(info, how);
    // A refused answer opens nothing: what it took of the nonce goes back.
    m_nonces->settle(m_use, m_hold, static_cast<bool>(m_login));
    if (m_login && m_use.counted && m_info.nonce == m_serverNonce)
        m_counted = true;
    return result;
}

} // namespace Ostrel::Flumen
