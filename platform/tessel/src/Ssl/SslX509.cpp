/*
 * Loads a certificate, its chain and a private key from PEM files and keeps them as one matching
 * set. SetCert replaces the set as a whole: it clears the old one first, and on failure nothing
 * stays loaded. The getters lend out the OpenSSL objects, which are gone after the next SetCert or
 * the destructor.
 */
#include "Tessel/SslX509.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace Tessel {

struct CSslX509::Impl {
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    EVP_PKEY* key = nullptr;

    // Leaves null pointers behind, so it can run repeatedly, as in a failed SetCert followed by
    // the destructor.
    void reset()
    {
        X509_free(cert);
        cert = nullptr;
        if (chain)
            sk_X509_pop_free(chain, X509_free);
        chain = nullptr;
        EVP_PKEY_free(key);
        key = nullptr;
    }
};

namespace {

struct Password {
    const char* data;
    int len;
};

int passwordCallback(char* buf, int size, int, void* user)
{
    auto* pw = static_cast<Password*>(user);
    // A password longer than OpenSSL's buffer is refused, not cut, since a shortened one would be
    // a different password.
    if (!pw || !pw->data || pw->len <= 0 || pw->len > size)
        return -1;
    std::copy(pw->data, pw->data + pw->len, buf);
    return pw->len;
}

} // namespace

CSslX509::CSslX509() : m_impl(new Impl) {}

CSslX509::~CSslX509()
{
    m_impl->reset();
    delete m_impl;
}

int CSslX509::SetCert(const char* certPath, const char* keyPath)
{
    return SetCert(certPath, keyPath, nullptr, 0);
}

int CSslX509::SetCert(const char* certPath, const char* keyPath, const char* pwd, int pwdLen)
{
    m_impl->reset();
    if (!certPath || !*certPath || !keyPath || !*keyPath)
        return -1;
    if (pwd && pwdLen <= 0)
        return -1;
    ERR_clear_error();
    FILE* cf = std::fopen(certPath, "rb");
    if (!cf)
        return -1;
    m_impl->cert = PEM_read_X509(cf, nullptr, nullptr, nullptr);
    if (m_impl->cert) {
        m_impl->chain = sk_X509_new_null();
        // Reads on until no certificate is left. That last read fails by design and queues an
        // error, which is cleared further down.
        while (X509* extra = PEM_read_X509(cf, nullptr, nullptr, nullptr))
            sk_X509_push(m_impl->chain, extra);
    }
    std::fclose(cf);
    FILE* kf = std::fopen(keyPath, "rb");
    if (kf) {
        Password pw{pwd, pwdLen};
        // Without a password an encrypted key must fail rather than prompt.
        m_impl->key = PEM_read_PrivateKey(kf, nullptr, passwordCallback, &pw);
        std::fclose(kf);
    }
    ERR_clear_error();
    // X509_check_private_key compares the key with the first certificate in the file, so that one
    // must be the owner's own.
    if (!m_impl->cert || !m_impl->key || X509_check_private_key(m_impl->cert, m_impl->key) != 1) {
        m_impl->reset();
        ERR_clear_error();
        return -1;
    }
    return 0;
}

bool CSslX509::IsLoaded() const { return m_impl->cert && m_impl->key; }
void* CSslX509::GetCert() const { return m_impl->cert; }
void* CSslX509::GetChain() const { return m_impl->chain; }
void* CSslX509::GetKey() const { return m_impl->key; }

} // namespace Tessel
