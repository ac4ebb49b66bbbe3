#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

using AuthHeaderList = std::vector<std::pair<std::string, std::string>>;

// The private HTTP client's answer to a 401: header fields for the repeated
// request. Builders open nothing and send nothing.
class FLUMEN_INTERNAL CAuthModuleClient {
public:
    enum Item : int {
        itemUser = 0,
        itemPassword = 1,
        itemUri = 2,
        itemMethod = 3,
        itemChallenge = 4,
        itemDigestPassword = 5,
        itemCreated = 6,
    };

    // Builder types of create and getType.
    enum Type : int { typeNone = 0, typeDigest = 1, typeWsse = 2 };

    // typeDigest or typeWsse; null (logged) for any other type.
    static CAuthModuleClient* create(int type);

    // 0 stored, -1 refused (empty value or an item the builder does not take).
    virtual int setAuthInfo(int item, const std::string& value);
    // 0 when the pairs were appended; -1 with nothing appended.
    virtual int getAuthorization(AuthHeaderList& headers);
    virtual int getType() { return typeNone; }
    virtual void destroy() { delete this; }
    virtual ~CAuthModuleClient() = default;

protected:
    // Shared by both builders: the checks of setAuthInfo around the store.
    int storeItem(int item, const std::string& value, std::string* slot);
};

// Answers one Digest challenge (MD5, MD5-sess, SHA-256, SHA-256-sess, SM3).
class FLUMEN_INTERNAL CDigestAuthClient : public CAuthModuleClient {
public:
    int setAuthInfo(int item, const std::string& value) override;
    int getAuthorization(AuthHeaderList& headers) override;
    int getType() override { return typeDigest; }

    // The value of one auth-param of a challenge as a malloc'ed text (free
    // it), or null when the challenge has no such parameter.
    static char* auth_get_param(const char* text, const char* name);
    static std::string create_cnonce();

private:
    struct AuthParam {
        std::string realm, domain, nonce, opaque, stale, algorithm, qop, cnonce;
        bool hasRealm = false, hasNonce = false, hasOpaque = false, hasAlgorithm = false, hasQop = false;
        bool hasCnonce = false;
        uint32_t nonceCount = 0;
    };

    bool parse_auth_diget_header();
    std::string auth_digest_md5();
    std::string auth_digest_sha256(bool sm3);

    std::string m_user, m_password, m_uri, m_method, m_challenge;
    AuthParam m_param;
};

// A WS-Security UsernameToken in its PasswordDigest form.
class FLUMEN_INTERNAL CWSSEAuthClient : public CAuthModuleClient {
public:
    int setAuthInfo(int item, const std::string& value) override;
    int getAuthorization(AuthHeaderList& headers) override;
    int getType() override { return typeWsse; }

    static std::string create_nonce();

private:
    std::string m_user, m_password, m_digestPassword, m_created;
};

} // namespace Ostrel::Flumen
