#pragma once

#include <cstddef>

namespace Tessel {

// A server certificate (with its chain) and private key loaded from PEM
// files. The key password is used for loading only and never kept.
class CSslX509 {
public:
    CSslX509();
    ~CSslX509();
    CSslX509(const CSslX509&) = delete;
    CSslX509& operator=(const CSslX509&) = delete;

    // 0 on success, -1 when a file cannot be read or key and certificate
    // do not belong together.
    int SetCert(const char* certPath, const char* keyPath);
    int SetCert(const char* certPath, const char* keyPath, const char* pwd, int pwdLen);
    bool IsLoaded() const;

    // OpenSSL objects for the TLS acceptor (X509*, STACK_OF(X509)*, EVP_PKEY*).
    void* GetCert() const;
    void* GetChain() const;
    void* GetKey() const;

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace Tessel
