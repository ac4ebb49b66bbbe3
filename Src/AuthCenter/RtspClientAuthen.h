#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// The Authorization values of the RTSP and HTTP talkback clients: keeps the
// credentials, the chosen challenge and the Digest state from one request to
// the next.
class FLUMEN_INTERNAL CRtspClientAuthenImpl {
public:
    // The scheme of a challenge, as GetAuthType gives it.
    enum Scheme : int { schemeOther = 0, schemeBasic = 1, schemeDigest = 2 };

    struct RtspAuthParam {
        std::string realm, domain, nonce, opaque, stale, algorithm, qop, cnonce, nc, sessionKey;
        // What the session key was made for: a new nonce or realm makes a new one.
        std::string sessionNonce, sessionRealm;
    };

    void SetUserInfo(const std::string& user, const std::string& password);
    void GetUserInfo(std::string& user, std::string& password) const;
    void SetWWWAuthenticate(const std::vector<std::string>& values);
    void SetWWWAuthenticateValue(const std::string& value);
    void SetMethod(int methodId);
    void SetMethodName(const std::string& method) { m_method = method; }
    void SetUri(const std::string& uri) { m_uri = uri; }
    bool GetAuthorization(std::string& value);
    int GetAuthType() const { return m_scheme; }
    void Reset();

    static int schemeOf(const std::string& challenge);
    static std::string create_cnonce();

private:
    bool get_authorization_basic(std::string& value);
    bool get_authorization_digest(std::string& value);
    bool parse_auth_diget_header();
    std::string auth_get_param(const char* name) const;
    void countNonce();
    std::string auth_digest_md5();
    std::string auth_digest_sha256(bool sm3);

    std::string m_user, m_password, m_uri, m_challenge, m_method, m_lastNonce;
    uint32_t m_nonceCount = 0;
    RtspAuthParam m_param;
    int m_scheme = schemeOther;
};

class FLUMEN_INTERNAL CRtspClientAuthen {
public:
    CRtspClientAuthen();
    ~CRtspClientAuthen();
    CRtspClientAuthen(const CRtspClientAuthen&) = delete;
    CRtspClientAuthen& operator=(const CRtspClientAuthen&) = delete;

    void SetUserInfo(const std::string& user, const std::string& password);
    void GetUserInfo(std::string& user, std::string& password);
    void SetWWWAuthenticate(const std::vector<std::string>& values);
    void SetWWWAuthenticateValue(const std::string& value);
    void SetMethod(int methodId);
    void SetMethodName(const std::string& method);
    void SetUri(const std::string& uri);
    bool GetAuthorization(std::string& value);
    int GetAuthType();
    void Reset();

private:
    std::unique_ptr<CRtspClientAuthenImpl> m_impl;
};

} // namespace Ostrel::Flumen
