#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/ProcessSecret.h"

#include <string>

namespace Ostrel::Flumen {

// One hash function of Digest authentication (RFC 2617 MD5, RFC 7616
// SHA-256, and SM3 in the SHA-256 scheme). Every operation returns 0.
class FLUMEN_INTERNAL IDigestAlgorithm {
public:
    virtual ~IDigestAlgorithm() = default;

    // The name a challenge offers (empty for MD5: its challenges name none).
    virtual int getName(std::string& name) = 0;
    // A nonce that outsiders cannot predict: with a seed, the same seed gives
    // the same nonce within this process; without one it is random.
    virtual int createNonce(const std::string& seed, std::string& nonce) = 0;
    // "algorithm", "qop", "cnonce" (a fresh random one) or empty.
    virtual int getParam(const std::string& key, std::string& value) = 0;
    virtual int calcHA1(const std::string& user, const std::string& realm, const std::string& password,
                        const std::string& algorithm, const std::string& nonce, const std::string& cnonce,
                        std::string& ha1) = 0;
    virtual int calcHA2(const std::string& method, const std::string& uri, const std::string& body,
                        const std::string& qop, std::string& ha2, bool hashed) = 0;
    virtual int calcResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                             const std::string& cnonce, const std::string& qop, const std::string& ha2,
                             std::string& response) = 0;
};

// The shared computation; subclasses give the hash, name and "-sess" name.
class FLUMEN_INTERNAL CDigestAlgorithmBase : public IDigestAlgorithm {
public:
    int getName(std::string& name) override;
    int createNonce(const std::string& seed, std::string& nonce) override;
    int getParam(const std::string& key, std::string& value) override;
    int calcHA1(const std::string& user, const std::string& realm, const std::string& password,
                const std::string& algorithm, const std::string& nonce, const std::string& cnonce,
                std::string& ha1) override;
    int calcHA2(const std::string& method, const std::string& uri, const std::string& body, const std::string& qop,
                std::string& ha2, bool hashed) override;
    int calcResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                     const std::string& cnonce, const std::string& qop, const std::string& ha2,
                     std::string& response) override;

    // The hash as lower-case hexadecimal text (unchanged out on no result).
    virtual void hash(const std::string& text, std::string& out) const = 0;
    std::string hash(const std::string& text) const
    {
        std::string out;
        hash(text, out);
        return out;
    }

protected:
    CDigestAlgorithmBase(const char* name, const char* sessName, const char* qop)
        : m_name(name), m_sessName(sessName), m_qop(qop)
    {
    }

private:
    const char* m_name;
    const char* m_sessName;  // null: no "-sess" form
    std::string m_qop;
};

class FLUMEN_INTERNAL CDigestMD5 : public CDigestAlgorithmBase {
public:
    CDigestMD5() : CDigestAlgorithmBase("", "MD5-sess", "") {}
    void hash(const std::string& text, std::string& out) const override;
    using CDigestAlgorithmBase::hash;
};

class FLUMEN_INTERNAL CDigestSHA256 : public CDigestAlgorithmBase {
public:
    CDigestSHA256() : CDigestAlgorithmBase("SHA-256", "SHA-256-sess", "auth") {}
    void hash(const std::string& text, std::string& out) const override;
    using CDigestAlgorithmBase::hash;
};

class FLUMEN_INTERNAL CDigestSM3 : public CDigestAlgorithmBase {
public:
    CDigestSM3() : CDigestAlgorithmBase("SM3", nullptr, "auth") {}
    void hash(const std::string& text, std::string& out) const override;
    using CDigestAlgorithmBase::hash;
};

// Keys the seeded nonces, so that a nonce cannot be worked out from the
// seed (a time and an address) by anyone outside this process.
FLUMEN_INTERNAL const CProcessSecret& digestNonceSecret();

} // namespace Ostrel::Flumen
