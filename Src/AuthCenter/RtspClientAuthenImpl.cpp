#include "AuthCenter/AuthParams.h"
#include "AuthCenter/DigestAlgorithm.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Rtsp/RtspInfo.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr size_t maxPart = 2047;

std::string cut(std::string text)
{
    if (text.size() > maxPart)
        text.resize(maxPart);
    return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

} // namespace

void CRtspClientAuthenImpl::SetUserInfo(const std::string& user, const std::string& password)
{
    m_user = user;
    m_password = password;
}

void CRtspClientAuthenImpl::GetUserInfo(std::string& user, std::string& password) const
{
    user = m_user;
    password = m_password;
}

int CRtspClientAuthenImpl::schemeOf(const std::string& challenge)
{
    const std::string word = authScheme(challenge);
    if (word.size() > 127)
        return schemeOther;
    if (equalsNoCase(word, "BASIC"))
        return schemeBasic;
    if (equalsNoCase(word, "DIGEST"))
        return schemeDigest;
    return schemeOther;
}

void CRtspClientAuthenImpl::SetWWWAuthenticate(const std::vector<std::string>& values)
{
    if (values.empty()) {
        FLUMEN_LOG(logWarn, "[%p],  auth_info list is empty! \n", static_cast<void*>(this));
        return;
    }
    // Digest whenever the server offers it: Basic would send the password
    // itself. Among the Digest values the strongest hash wins.
    std::vector<const std::string*> digests;
    for (const std::string& value : values)
        if (schemeOf(value) == schemeDigest)
            digests.push_back(&value);
    if (digests.empty()) {
        m_challenge = values.front();
    } else {
        m_challenge = *digests.front();
        for (const std::string* value : digests) {
            if (contains(*value, "SHA-256")) {
                m_challenge = *value;
                break;
            }
            if (contains(*value, "SM3"))
                m_challenge = *value;
            else if (contains(*value, "MD5") && !contains(m_challenge, "SM3"))
                m_challenge = *value;
        }
    }
    m_scheme = schemeOf(m_challenge);
}

void CRtspClientAuthenImpl::SetWWWAuthenticateValue(const std::string& value)
{
    m_challenge = value;
    m_scheme = schemeOf(value);
}

void CRtspClientAuthenImpl::SetMethod(int methodId)
{
    switch (methodId) {
    case rtspDescribe:
        m_method = "DESCRIBE";
        break;
    case rtspSetup:
        m_method = "SETUP";
        break;
    case rtspPlay:
        m_method = "PLAY";
        break;
    case rtspPause:
        m_method = "PAUSE";
        break;
    case rtspTeardown:
        m_method = "TEARDOWN";
        break;
    case rtspSetParameter:
        m_method = "SET_PARAMETER";
        break;
    case rtspGetParameter:
        m_method = "GET_PARAMETER";
        break;
    default: m_method = "OPTIONS"; break;
    }
}

void CRtspClientAuthenImpl::Reset()
{
    m_param = RtspAuthParam{};
    m_uri.clear();
    m_challenge.clear();
    m_method.clear();
    m_lastNonce.clear();
    m_nonceCount = 0;
    m_scheme = schemeOther;
}

bool CRtspClientAuthenImpl::GetAuthorization(std::string& value)
{
    if (m_user.empty()) {
        FLUMEN_LOG(logError, "[%p], user info not set, error.\n", static_cast<void*>(this));
        return false;
    }
    value.clear();
    m_scheme = schemeOf(m_challenge);
    if (m_scheme == schemeBasic)
        return get_authorization_basic(value);
    if (m_scheme == schemeDigest)
        return get_authorization_digest(value);
    FLUMEN_LOG(logError, "[%p], WWWAuthenticate info error:%s\n", static_cast<void*>(this), redactHeaderValueForLog("WWW-Authenticate", m_challenge).c_str());
    return false;
}

bool CRtspClientAuthenImpl::get_authorization_basic(std::string& value)
{
    std::string text = m_user + ":" + m_password;
    if (text.size() > 1024)
        text.resize(1024);
    const int encodedLength = Utils::base64EncodeLen(static_cast<int>(text.size()));
    if (encodedLength >= 2048) {
        FLUMEN_LOG(logError, "[%p], usrname and passwd length:%d is too long \n", static_cast<void*>(this),
                   encodedLength);
        return false;
    }
    std::vector<char> encoded(static_cast<size_t>(encodedLength) + 1);
    if (Utils::base64Encode(encoded.data(), encodedLength + 1, text.data(), static_cast<int>(text.size())) < 0)
        return false;
    value = std::string("Basic ") + encoded.data();
    return true;
}

std::string CRtspClientAuthenImpl::auth_get_param(const char* name) const
{
    std::string value;
    readAuthParam(m_challenge, name, value);
    return value;
}

bool CRtspClientAuthenImpl::parse_auth_diget_header()
{
    m_param.realm = auth_get_param("realm");
    m_param.domain = auth_get_param("domain");
    m_param.nonce = auth_get_param("nonce");
    m_param.opaque = auth_get_param("opaque");
    m_param.stale = auth_get_param("stale");
    m_param.algorithm = auth_get_param("algorithm");
    m_param.qop = auth_get_param("qop");
    if (m_param.realm.empty() || m_param.nonce.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid auth from svr:%s\n", static_cast<void*>(this), redactHeaderValueForLog("WWW-Authenticate", m_challenge).c_str());
        return false;
    }
    const std::string& a = m_param.algorithm;
    if (!a.empty() && !equalsNoCase(a, "MD5") && !equalsNoCase(a, "SHA-256") && !equalsNoCase(a, "SHA-256-sess") &&
        !equalsNoCase(a, "SM3") && a != "MD5-sess") {
        FLUMEN_LOG(logError, "[%p], invalid auth from algorithm svr:%s, algorithm:%s\n", static_cast<void*>(this),
                   redactHeaderValueForLog("WWW-Authenticate", m_challenge).c_str(), redactForLog(a).c_str());
        return false;
    }
    if (!m_param.qop.empty() && !contains(m_param.qop, "auth")) {
        FLUMEN_LOG(logWarn, "[%p], Digest Authentication: Mandatory 'qop' value is illegal \n",
                   static_cast<void*>(this));
        return true;
    }
    // A list of choices ("auth,auth-int"): answer with plain auth.
    if (contains(m_param.qop, ",")) {
        size_t at = m_param.qop.find("auth");
        if (at != std::string::npos && m_param.qop.find("auth-int") != std::string::npos)
            m_param.qop = "auth";
    }
    return true;
}

void CRtspClientAuthenImpl::countNonce()
{
    // Each value made under one nonce carries the next count, from 00000001.
    if (!m_lastNonce.empty() && m_lastNonce == m_param.nonce)
        ++m_nonceCount;
    else
        m_nonceCount = 1;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", m_nonceCount);
    m_param.nc = text;
}

std::string CRtspClientAuthenImpl::create_cnonce()
{
    uint8_t bytes[16];
    Corsa::random_bytes(bytes, sizeof bytes);
    return Utils::CMd5::hexOf(bytes, sizeof bytes);
}

std::string CRtspClientAuthenImpl::auth_digest_md5()
{
    if (m_param.realm.empty()) {
        FLUMEN_LOG(logError, "[%p], Digest Authentication: Mandatory 'realm' value not available \n",
                   static_cast<void*>(this));
        return {};
    }
    CDigestMD5 md5;
    const std::string uri = m_uri.empty() ? "/" : m_uri;
    std::string ha1;
    const bool sess = equalsNoCase(m_param.algorithm, "MD5-sess");
    if (sess) {
        if (m_param.sessionKey.empty() || m_param.sessionNonce != m_param.nonce ||
            m_param.sessionRealm != m_param.realm) {
            if (m_param.cnonce.empty())
                m_param.cnonce = create_cnonce();
            ha1 = md5.hash(md5.hash(m_user + ":" + m_param.realm + ":" + m_password) + ":" + m_param.nonce + ":" +
                           m_param.cnonce);
            m_param.sessionKey = ha1;
            m_param.sessionNonce = m_param.nonce;
            m_param.sessionRealm = m_param.realm;
        } else {
            ha1 = m_param.sessionKey;
        }
    } else {
        ha1 = md5.hash(m_user + ":" + m_param.realm + ":" + m_password);
    }
    std::string a2 = m_method + ":" + uri;
    if (equalsNoCase(m_param.qop, "auth-int"))
        a2 += ":" + md5.hash(std::string());
    std::string input = ha1 + ":" + m_param.nonce + ":";
    if (equalsNoCase(m_param.qop, "auth") || equalsNoCase(m_param.qop, "auth-int")) {
        if (m_param.cnonce.empty())
            m_param.cnonce = create_cnonce();
        countNonce();
        input += m_param.nc + ":" + m_param.cnonce + ":" + m_param.qop + ":";
    }
    input += md5.hash(a2);
    return md5.hash(input);
}

std::string CRtspClientAuthenImpl::auth_digest_sha256(bool sm3)
{
    if (m_param.realm.empty()) {
        FLUMEN_LOG(logError, "[%p], Digest Authentication: Mandatory 'realm' value not available \n",
                   static_cast<void*>(this));
        return {};
    }
    CDigestSHA256 sha256;
    CDigestSM3 sm3Algorithm;
    CDigestAlgorithmBase& h = sm3 ? static_cast<CDigestAlgorithmBase&>(sm3Algorithm) : sha256;
    if (m_param.cnonce.empty())
        h.getParam("cnonce", m_param.cnonce);
    countNonce();
    std::string ha1;
    h.calcHA1(m_user, m_param.realm, m_password, sm3 ? std::string() : m_param.algorithm, m_param.nonce,
              m_param.cnonce, ha1);
    std::string a2 = m_method + ":" + (m_uri.empty() ? std::string("/") : m_uri);
    if (m_param.qop == "auth-int") {
        a2 += ':';
        a2 += h.hash(std::string());
    }
    std::string input = ha1 + ":" + m_param.nonce;
    if (!m_param.qop.empty()) {
        input += ':';
        input += m_param.nc + ":" + m_param.cnonce + ":" + m_param.qop;
    }
    input += ':';
    input += h.hash(a2);
    return h.hash(input);
}

bool CRtspClientAuthenImpl::get_authorization_digest(std::string& value)
{
    if (!parse_auth_diget_header())
        return false;
    std::string response;
    const std::string& a = m_param.algorithm;
    if (equalsNoCase(a, "SHA-256") || equalsNoCase(a, "SHA-256-sess"))
        response = auth_digest_sha256(false);
    else if (equalsNoCase(a, "SM3"))
        response = auth_digest_sha256(true);
    else
        response = auth_digest_md5();
    if (response.empty()) {
        FLUMEN_LOG(logError, "[%p], fail to generate response of authInfo\n", static_cast<void*>(this));
        return false;
    }
    const bool quoted = equalsNoCase(a, "MD5");
    auto token = [quoted](const std::string& text) { return quoted ? "\"" + text + "\"" : text; };
    std::string first = cut("Digest username=\"" + m_user + "\", realm=\"" + m_param.realm + "\", nonce=\"" +
                            m_param.nonce + "\", uri=\"" + (m_uri.empty() ? std::string("/") : m_uri) +
                            "\", response=\"" + response + "\"");
    std::string second;
    if (!a.empty())
        second += ", algorithm=" + token(a);
    if (!m_param.cnonce.empty())
        second += ", cnonce=\"" + m_param.cnonce + "\"";
    if (!m_param.opaque.empty())
        second += ", opaque=\"" + m_param.opaque + "\"";
    if (!m_param.qop.empty())
        second += ", qop=" + token(m_param.qop);
    if (!m_param.nc.empty())
        second += ", nc=" + m_param.nc;
    value = first + cut(second);
    m_lastNonce = m_param.nonce;
    return true;
}

} // namespace Ostrel::Flumen
