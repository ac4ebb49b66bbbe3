/*
 * Builds the header fields with which an HTTP client answers a 401, either as Digest or as a WSSE
 * UsernameToken. The caller creates a builder by type, fills it through setAuthInfo and then calls
 * getAuthorization, which fails while a required item is missing. For Digest, the stored challenge
 * is parsed into m_param, one of two hash routines computes the response, and the header is
 * written from the same m_param. That sharing matters: the server repeats the calculation from the
 * header, so cnonce, count, realm and URI must be those that were hashed.
 */
#include "AuthCenter/AuthModuleClient.h"

#include "AuthCenter/AuthParams.h"
#include "AuthCenter/DigestAlgorithm.h"
#include "AuthCenter/DigestHash.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Limits each of the two halves of a Digest value separately. With the two characters that join
// them, the value has at most 2047 + 2 + 2047 = 4096 characters.
constexpr size_t maxPart = 2047;

// The nc form of Digest: eight lower-case hex digits, so 1 gives 00000001 and 26 gives 0000001a.
// The hash input and the header both use it and must agree digit for digit.
std::string hex8(uint32_t count)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", count);
    return text;
}

std::string cut(std::string text)
{
    if (text.size() > maxPart)
        text.resize(maxPart);
    return text;
}

} // namespace

CAuthModuleClient* CAuthModuleClient::create(int type)
{
    // Null stands for an unknown type and also for a failed allocation; only the unknown type is
    // logged.
    if (type == typeDigest)
        return new (std::nothrow) CDigestAuthClient;
    if (type == typeWsse)
        return new (std::nothrow) CWSSEAuthClient;
    FLUMEN_LOG(logError, "authType[%d] is not support\n", type);
    return nullptr;
}

int CAuthModuleClient::setAuthInfo(int item, const std::string& value) { return -1; }
int CAuthModuleClient::getAuthorization(AuthHeaderList& headers) { return -1; }

int CAuthModuleClient::storeItem(int item, const std::string& value, std::string* slot)
{
    // An empty value is refused and the slot keeps what it held, so an item cannot be cleared this
    // way.
    if (value.empty()) {
        FLUMEN_LOG(logError, "value is empty \n");
        return -1;
    }
    if (!slot) {
        FLUMEN_LOG(logError, "wsse client is not support set config[%d] \n", item);
        return -1;
    }
    *slot = value;
    return 0;
}

int CDigestAuthClient::setAuthInfo(int item, const std::string& value)
{
    // Items without a slot here, such as itemCreated, yield null, which storeItem turns into -1.
    std::string* slot = item == itemUser        ? &m_user
                        : item == itemPassword  ? &m_password
                        : item == itemUri       ? &m_uri
                        : item == itemMethod    ? &m_method
                        : item == itemChallenge ? &m_challenge
                                                : nullptr;
    return storeItem(item, value, slot);
}

char* CDigestAuthClient::auth_get_param(const char* text, const char* name)
{
    if (!text || !name)
        return nullptr;
    std::string value;
    if (!readAuthParam(text, name, value))
        return nullptr;
    // A parameter that is present but empty gives an empty text, not null, so callers can tell it
    // from a missing one.
    return strdup(value.c_str());
}

std::string CDigestAuthClient::create_cnonce() { return CWSSEAuthClient::create_nonce(); }

bool CDigestAuthClient::parse_auth_diget_header()
{
    // Only the nonce count outlives the reset. Everything else from the previous challenge is
    // dropped, including the cnonce, so every answer draws a new one when it needs it.
    const uint32_t count = m_param.nonceCount;
    m_param = AuthParam{};
    m_param.nonceCount = count;
    const std::string& text = m_challenge;
    m_param.hasRealm = readAuthParam(text, "realm", m_param.realm);
    readAuthParam(text, "domain", m_param.domain);
    m_param.hasNonce = readAuthParam(text, "nonce", m_param.nonce);
    m_param.hasOpaque = readAuthParam(text, "opaque", m_param.opaque);
    readAuthParam(text, "stale", m_param.stale);
    m_param.hasAlgorithm = readAuthParam(text, "algorithm", m_param.algorithm);
    m_param.hasQop = readAuthParam(text, "qop", m_param.qop);
    // Both values enter the hash, so there is no answer without them. The test is for presence: a
    // realm sent as an empty string is accepted.
    if (!m_param.hasRealm || !m_param.hasNonce) {
        FLUMEN_LOG(logError, "[%p], invalid auth from svr:%s\n", static_cast<void*>(this), redactHeaderValueForLog("WWW-Authenticate", text).c_str());
        return false;
    }
    // A named algorithm that cannot be computed here is refused, because getAuthorization would
    // otherwise fall through to MD5. A challenge naming none is accepted and answered with MD5.
    if (m_param.hasAlgorithm) {
        const std::string& a = m_param.algorithm;
        if (!equalsNoCase(a, "MD5") && !equalsNoCase(a, "MD5-sess") && !equalsNoCase(a, "SHA-256") &&
            !equalsNoCase(a, "SHA-256-sess") && !equalsNoCase(a, "SM3")) {
            FLUMEN_LOG(logError, "[%p], invalid auth from algorithm svr:%s\n", static_cast<void*>(this), redactHeaderValueForLog("WWW-Authenticate", text).c_str());
            return false;
        }
    }
    return true;
}

std::string CDigestAuthClient::auth_digest_md5()
{
    CDigestMD5 md5;
    const std::string uri = m_uri.empty() ? "/" : m_uri;
    std::string ha1 = md5.hash(m_user + ":" + m_param.realm + ":" + m_password);
    // Draws the cnonce at most once per answer, since MD5-sess and qop may both ask for it and
    // must hash the same value. It also raises a count of 0 to 1, the first valid nc.
    auto needCnonce = [&] {
        if (!m_param.hasCnonce) {
            m_param.cnonce = create_cnonce();
            m_param.hasCnonce = true;
            if (m_param.nonceCount == 0)
                m_param.nonceCount = 1;
        }
    };
    // The session variant hashes the first HA1 again together with nonce and cnonce, so the cnonce
    // has to exist before this point.
    if (equalsNoCase(m_param.algorithm, "MD5-sess")) {
        needCnonce();
        ha1 = md5.hash(ha1 + ":" + m_param.nonce + ":" + m_param.cnonce);
    }
    std::string a2 = m_method + ":" + uri;
    // auth-int also covers the request body. The hash of an empty string stands for a request
    // without one.
    if (equalsNoCase(m_param.qop, "auth-int")) {
        a2 += ':';
        a2 += md5.hash(std::string());
    }
    const std::string ha2 = md5.hash(a2);
    std::string input = ha1 + ":" + m_param.nonce + ":";
    // With qop auth and a count of 1 the input is HA1:nonce:00000001:cnonce:auth:HA2. Without a
    // qop it is the older form HA1:nonce:HA2.
    if (equalsNoCase(m_param.qop, "auth") || equalsNoCase(m_param.qop, "auth-int")) {
        needCnonce();
        input += hex8(m_param.nonceCount) + ":" + m_param.cnonce + ":" + m_param.qop + ":";
    }
    input += ha2;
    return md5.hash(input);
}

std::string CDigestAuthClient::auth_digest_sha256(bool sm3)
{
    CDigestSHA256 sha256;
    CDigestSM3 sm3Algorithm;
    // Both hashes share one base class, so the steps below serve SHA-256 and SM3 alike.
    CDigestAlgorithmBase& h = sm3 ? static_cast<CDigestAlgorithmBase&>(sm3Algorithm) : sha256;
    // Needed before calcHA1, which takes the cnonce as an argument. Unlike the MD5 routine, this
    // one fetches it whether or not a qop was sent, so the header carries it too.
    if (!m_param.hasCnonce) {
        h.getParam("cnonce", m_param.cnonce);
        m_param.hasCnonce = true;
    }
    std::string ha1;
    h.calcHA1(m_user, m_param.realm, m_password, sm3 ? std::string() : m_param.algorithm, m_param.nonce,
              m_param.cnonce, ha1);
    std::string a2 = m_method + ":" + (m_uri.empty() ? std::string("/") : m_uri);
    if (m_param.qop == "auth-int") {
        a2 += ':';
        a2 += h.hash(std::string());
    }
    const std::string ha2 = h.hash(a2);
    // Counted up before it is hashed, so the first answer uses 00000001 and the next call on this
    // builder 00000002. getAuthorization later prints the same number.
    ++m_param.nonceCount;
    std::string input = ha1 + ":" + m_param.nonce;
    if (!m_param.qop.empty()) {
        input += ':';
        input += hex8(m_param.nonceCount) + ":" + m_param.cnonce + ":" + m_param.qop;
    }
    input += ':';
    input += ha2;
    return h.hash(input);
}

int CDigestAuthClient::getAuthorization(AuthHeaderList& headers)
{
    // The URI may stay empty: the hash and the header then both use "/".
    if (m_user.empty() || m_password.empty() || m_challenge.empty()) {
        FLUMEN_LOG(logError, "[%p], please set auth info first. \n", static_cast<void*>(this));
        return -1;
    }
    if (!parse_auth_diget_header()) {
        FLUMEN_LOG(logError, "[%p], fail to parse auth diget header\n", static_cast<void*>(this));
        return -1;
    }
    std::string response;
    // An absent algorithm is an empty string here and ends in the MD5 branch, as do MD5 and
    // MD5-sess. The parser has already refused other names.
    if (equalsNoCase(m_param.algorithm, "SHA-256") || equalsNoCase(m_param.algorithm, "SHA-256-sess"))
        response = auth_digest_sha256(false);
    else if (equalsNoCase(m_param.algorithm, "SM3"))
        response = auth_digest_sha256(true);
    else
        response = auth_digest_md5();
    if (response.empty()) {
        FLUMEN_LOG(logError, "[%p], fail to generate response of authInfo\n", static_cast<void*>(this));
        return -1;
    }
    std::string value = cut("Digest username=\"" + m_user + "\", realm=\"" + m_param.realm + "\", nonce=\"" +
                            m_param.nonce + "\", uri=\"" + (m_uri.empty() ? std::string("/") : m_uri) +
                            "\", response=\"" + response + "\"");
    // The optional parameters are collected apart from the required ones, each followed by a comma
    // and a blank. The ones guarded by a has flag appear only if the challenge sent them or a
    // cnonce was drawn.
    std::string second;
    if (m_param.hasAlgorithm)
        second += "algorithm=\"" + m_param.algorithm + "\", ";
    if (m_param.hasCnonce)
        second += "cnonce=\"" + m_param.cnonce + "\", ";
    if (m_param.hasOpaque)
        second += "opaque=\"" + m_param.opaque + "\", ";
    if (m_param.hasQop)
        second += "qop=\"" + m_param.qop + "\", ";
    // The count comes last and has no separator. If it is 0, as after a first MD5 answer without
    // qop or session variant, the list would end as in algorithm="MD5" plus a comma and a blank,
    // which the next step cuts off.
    if (m_param.nonceCount != 0)
        second += "nc=" + hex8(m_param.nonceCount);
    // No empty list element at the end.
    if (second.size() >= 2 && second.compare(second.size() - 2, 2, ", ") == 0)
        second.resize(second.size() - 2);
    if (!second.empty())
        value += ", " + cut(second);
    headers.emplace_back("Authorization", value);
    return 0;
}

int CWSSEAuthClient::setAuthInfo(int item, const std::string& value)
{
    std::string* slot = item == itemUser             ? &m_user
                        : item == itemPassword       ? &m_password
                        : item == itemDigestPassword ? &m_digestPassword
                        : item == itemCreated        ? &m_created
                                                     : nullptr;
    return storeItem(item, value, slot);
}

std::string CWSSEAuthClient::create_nonce()
{
    // Random bytes only: a nonce worked out from the clock could be guessed.
    uint8_t bytes[16];
    Corsa::random_bytes(bytes, sizeof bytes);
    return Utils::CMd5::hexOf(bytes, sizeof bytes);
}

int CWSSEAuthClient::getAuthorization(AuthHeaderList& headers)
{
    if (m_user.empty() || m_password.empty() || m_digestPassword.empty()) {
        FLUMEN_LOG(logError, "[%p], please set auyh info first. user:%s\n", static_cast<void*>(this), redactForLog(m_user).c_str());
        return -1;
    }
    // A new nonce for every call, so two tokens from the same credentials and creation time still
    // differ.
    const std::string nonce = create_nonce();
    Utils::CSha1 sha1;
    sha1.init();
    // The order nonce, creation time, password is fixed by the UsernameToken profile. The nonce
    // goes in as its hex text, the same characters the token carries.
    sha1.update(nonce.data(), nonce.size());
    sha1.update(m_created.data(), m_created.size());
    sha1.update(m_digestPassword.data(), m_digestPassword.size());
    uint8_t digest[Utils::CSha1::digestSize];
    char encoded[256];
    // A SHA-1 digest has 20 bytes and needs 28 Base64 characters, well within the buffer. A
    // failure in any step returns before the header list is touched.
    if (!sha1.final(digest) || Utils::base64EncodeLen(sizeof digest) >= 256 ||
        Utils::base64Encode(encoded, sizeof encoded, digest, sizeof digest) < 0) {
        FLUMEN_LOG(logError, "[%p], base64 encode passwd_digest failed.\n", static_cast<void*>(this));
        return -1;
    }
    std::string token = "UsernameToken Username=\"" + m_user + "\", PasswordDigest=\"" + encoded + "\", Nonce=\"" +
                        nonce + "\", Created=\"" + m_created + "\"";
    // The token travels in a field of its own, while Authorization only names the profile. The
    // server needs both, so they are appended together after the last step that can fail.
    headers.emplace_back("WSSE", token);
    headers.emplace_back("Authorization", "WSSE profile=\"UsernameToken\"");
    return 0;
}

} // namespace Ostrel::Flumen
