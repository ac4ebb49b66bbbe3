#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/AuthModule.h"
#include "AuthCenter/DigestAlgorithm.h"
#include "AuthCenter/DigestNonces.h"

#include <functional>
#include <memory>

namespace Ostrel::Flumen {

// Digest authentication (authType 2) with MD5, SHA-256 or SM3, the one
// Digest check of every server. The module never knows a password: it
// checks that the answer's nonce is one of the process's nonce store
// (CDigestNonces) that this answer may still use, and hands the response
// with the data it covers to the host's login. One module serves one
// connection, whose current nonce it issues.
class FLUMEN_INTERNAL CDigestAuth : public CAuthModule {
public:
    struct DigestInfo {
        std::string username, realm, nonce, uri, opaque, stale, algorithm, qop, nc, cnonce, response;
    };

    static constexpr uint64_t defaultNonceLifetimeMs = 10 * 60 * 1000;

    CDigestAuth(uint32_t accountType, const DigestAuthOption* option);
    ~CDigestAuth() override;

    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override;
    int challenge(const std::string& authDetail, std::string clientAddress) override;
    // peerAddress, when given, is the address the challenges go to: the
    // peer may then answer them over another of its connections (HTTP
    // clients that reconnect after a 401). Without it a nonce is answered
    // first on the connection it was issued on.
    int setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress) override;
    // The request whose Authorization comes next: its method and URI are
    // what the answer must cover, whatever the header itself claims.
    void setRequest(const char* request, int length) override;
    int reChallenge() override { return repeatChallenge("Digest"); }
    int getUser(std::string& user) override;

    // How long a nonce is accepted after it was issued; a later answer is
    // refused and the next challenge carries a new nonce marked stale.
    void setNonceLifetime(uint64_t milliseconds) { m_nonceLifetimeMs = milliseconds; }
    const std::string& serverNonce() const { return m_serverNonce; }
    // Milliseconds of a monotonic clock; the base library's by default.
    void setClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    // The nonces this module issues and checks against (set before the first
    // checkAuth); the process's by default.
    void setNonceStore(CDigestNonces& store) { m_nonces = &store; }

protected:
    int check() override;

private:
    int chooseAlgorithms();
    std::string challengeValue(IDigestAlgorithm& algorithm);
    std::string makeRealm();
    int parse();
    bool nonceExpired() const;
    uint64_t now() const;
    bool uriMatchesRequest() const;
    bool readCount();
    bool admitNonce();
    void renewNonce();
    std::string answeredMethod(const std::string& text) const;
    IDigestAlgorithm* picked() const;

    DigestInfo m_info;
    std::string m_authorityInfo;
    std::string m_issueAddress;
    std::string m_serverNonce;
    std::string m_offeredRealm;
    DigestAuthOption m_option;
    std::unique_ptr<CDigestMD5> m_md5;
    std::unique_ptr<CDigestSHA256> m_sha256;
    std::unique_ptr<CDigestSM3> m_sm3;
    uint64_t m_nonceIssuedMs = 0;
    uint64_t m_nonceLifetimeMs = defaultNonceLifetimeMs;
    bool m_stale = false;
    std::function<uint64_t()> m_clock;
    std::string m_requestMethod;
    std::string m_requestUri;
    CDigestNonces* m_nonces;
    const uint64_t m_connection;  // this module's name in the nonce store
    bool m_counted = false;       // a login with a count took the server nonce
    DigestNonceUse m_use;         // the answer being checked
    DigestNonceHold m_hold;
};

} // namespace Ostrel::Flumen
