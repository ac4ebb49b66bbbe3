/*
 * Makes sure a PEM file with a certificate and its private key exists at a path.
 * ensureSelfSignedPem() returns early when the file is there; otherwise makePem() builds key and
 * certificate in memory and writeOwnerOnlyFile() stores them. The OpenSSL objects sit in owning
 * pointers, so an early return frees them.
 */
#include "device/SelfSignedCertificate.h"

#include "device/OwnerOnlyFile.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>

namespace Host {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

bool addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext() stores a copy, so ext still frees its own; -1 appends.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool makePem(std::string& pem)
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        return false;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The chain stops at the first failure. Version 2 means X.509 v3, which extensions need; the
    // lifetime is 315,360,000 seconds, which fits a 32-bit long. Issuer equals subject, and
    // signing comes last because the signature covers the fields set before it.
    bool ok = X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 &&
              addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
              addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!ok || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data)
        return false;
    // data points into the BIO's own buffer, so the bytes are copied before bio is freed.
    pem.assign(data, static_cast<size_t>(size));
    return true;
}

} // namespace

bool ensureSelfSignedPem(const std::string& path, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        return true;
    std::string pem;
    if (!makePem(pem)) {
        error = "cannot make a self-signed certificate";
        return false;
    }
    const bool written = writeOwnerOnlyFile(path, pem);
    // Wiped before the result is looked at, so the key text is cleared on failure too.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace Host
