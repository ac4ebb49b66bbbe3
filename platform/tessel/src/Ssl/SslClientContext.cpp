/*
 * Builds OpenSSL client contexts, either a fresh one for a given trust file or a shared one for
 * the system store.
 */
#include "SslClientContext.h"

#include <openssl/err.h>

#include <mutex>

namespace Tessel::Detail {

namespace {

SSL_CTX* newClientContext(const std::string& trustFile)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A store that cannot be loaded fails the whole context, so callers do not get one without its
    // trust anchors.
    int ok = trustFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                               : SSL_CTX_load_verify_locations(ctx, trustFile.c_str(), nullptr);
    if (ok != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

} // namespace

SSL_CTX* clientContext(const std::string& trustFile)
{
    if (!trustFile.empty())
        return newClientContext(trustFile);
    // Loading the system store is slow: share one context for it.
    static std::mutex mutex;
    static SSL_CTX* shared = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!shared)
        shared = newClientContext(std::string());
    // The static pointer keeps its own reference, so a caller's SSL_CTX_free leaves the shared
    // context alive. A failed load stays null and is tried again next time.
    if (shared)
        SSL_CTX_up_ref(shared);
    return shared;
}

} // namespace Tessel::Detail
