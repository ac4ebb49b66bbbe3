// TLS listener: certificate and options from the "Ssl" settings object.
#include "Util/ListenSvr.h"

#include "FlumenLog.h"
#include "Tessel/SslAsyncAcceptor.h"
#include "Tessel/SslX509.h"
#include "Util/JsonMember.h"
#include "Util/ListenSslOptions.h"

#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

// The text of member key when it is a string.
bool stringMember(const Json::Value& object, const char* key, std::string& out)
{
    const Json::Value* value = jsonMember(object, key);
    // A missing member and one of another type, such as a number, both count as not given. out
    // then keeps its former content, so test the result before reading it.
    if (!value || !value->isString())
        return false;
    out = value->asString();
    return true;
}

// Loads the certificate in the first form the settings give:
// CertPath + KeyPath (+ KeyPwd), CacertPath + PrivkeyPath, or PemPath.
int loadCertificate(const void* self, Tessel::CSslAsyncAcceptor& acceptor, const Json::Value& ssl)
{
    std::string cert, key;
    // A form counts as given only when both of its members are strings. CertPath without KeyPath
    // falls through to the next form, while CertPath with an empty KeyPath ends with -1 and no
    // later form is tried.
    if (stringMember(ssl, "CertPath", cert) && stringMember(ssl, "KeyPath", key)) {
        if (cert.empty() || key.empty()) {
            FLUMEN_LOG(logError, "[%p], CertPath or KeyPath is null\n", self);
            return -1;
        }
        auto* x509 = new (std::nothrow) Tessel::CSslX509();
        if (!x509) {
            FLUMEN_LOG(logError, "[%p], x509 is null\n", self);
            return -1;
        }
        std::string password;
        int loaded;
        // KeyPwd is optional: when it is absent or not a string, the certificate is loaded without
        // a password. An empty string is an error and not a way to ask for no password.
        if (stringMember(ssl, "KeyPwd", password)) {
            if (password.empty()) {
                FLUMEN_LOG(logError, "[%p], KeyPwd is null\n", self);
                delete x509;
                return -1;
            }
            // Both SetCert results are folded into 0 or -1: this overload fails below zero, the
            // other one on anything but 0.
            loaded = x509->SetCert(cert.c_str(), key.c_str(), password.c_str(), int(password.size())) < 0 ? -1 : 0;
        } else {
            loaded = x509->SetCert(cert.c_str(), key.c_str()) != 0 ? -1 : 0;
        }
        // The acceptor keeps the certificate only when it takes it.
        using Acceptor = Tessel::CSslAsyncAcceptor;
        // The || stops at a failed load, so SetOption only ever sees a loaded certificate. When
        // either step fails, x509 still belongs to this function and is deleted; after success it
        // belongs to the acceptor and must not be deleted here.
        if (loaded != 0 || acceptor.SetOption(Acceptor::OPT_CERT, Acceptor::certX509, x509) < 0) {
            FLUMEN_LOG(logError, "[%p], SetCert failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], CertPath:[%s], KeyPath:[%s]\n", self, cert.c_str(), key.c_str());
            delete x509;
            return -1;
        }
        return 0;
    }
    // cert may still hold the CertPath text from the first test. That is harmless, since the body
    // runs only when both reads succeeded and overwrote the two strings.
    if (stringMember(ssl, "CacertPath", cert) && stringMember(ssl, "PrivkeyPath", key)) {
        if (cert.empty() || key.empty()) {
            FLUMEN_LOG(logError, "[%p], CacertPath or PrivkeyPath is empty\n", self);
            return -1;
        }
        if (acceptor.SetFullPemPath(cert.c_str(), key.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetFullPemPath failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], CacertPath:%s, PrivkeyPath:%s\n", self, cert.c_str(), key.c_str());
            return -1;
        }
        return 0;
    }
    std::string pem;
    if (stringMember(ssl, "PemPath", pem)) {
        if (pem.empty()) {
            FLUMEN_LOG(logError, "[%p], pempath is null\n", self);
            return -1;
        }
        if (acceptor.SetPemPath(pem.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", self, pem.c_str());
            return -1;
        }
        return 0;
    }
    // Reached when no form is complete, for example with an Ssl object that holds only CertPath.
    // openSsl then gives up before it opens the socket.
    FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", self);
    return -1;
}

// The options that apply to the open socket.
int applyOptions(const void* self, Tessel::CSslAsyncAcceptor& acceptor, const Json::Value& ssl)
{
    // The options are set one after another and the first refusal ends the function. Those set
    // before it are not taken back, so the caller has to discard the socket on -1.
    if (acceptor.SetOption(Tessel::CSslAsyncAcceptor::OPT_SESSION_REUSE, sslSessionReuse(ssl), nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], reuse session failed.\n", self);
        return -1;
    }
    // SetOption takes this value by address, so it needs a variable of its own.
    int timeoutMs = sslHandshakeTimeoutMs(ssl);
    if (acceptor.SetOption(Tessel::CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, &timeoutMs) < 0) {
        FLUMEN_LOG(logError, "[%p], set Type_SSL_HandShake_timeout failed.\n", self);
        return -1;
    }
    std::string text;
    // This setting and the two below are optional: a missing, non-string or empty text skips its
    // SetOption call. They share one string, and the && keeps a value left from an earlier key
    // from being used when a later key is absent.
    if (stringMember(ssl, "KeyAlgorithm", text) && !text.empty()) {
        FLUMEN_LOG(logDebug, "[%p], https_key_algorithm:%s \n", self, text.c_str());
        if (acceptor.SetOption(Tessel::CSslAsyncAcceptor::OPT_KEY_ALGORITHM, 0, text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetOption KeyAlgorithm failed.\n", self);
            return -1;
        }
    }
    if (stringMember(ssl, "CiphersRule", text) && !text.empty()) {
        FLUMEN_LOG(logDebug, "[%p], ssl_ciphers_rule:%s\n", self, text.c_str());
        if (acceptor.SetOption(Tessel::CSslAsyncAcceptor::OPT_CIPHERS, 1, text.c_str(), int(text.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], live SetOption Cipher Rule failed.\n", self);
            return -1;
        }
    }
    if (stringMember(ssl, "ProtocolsBan", text) && !text.empty()) {
        // The list of protocols becomes one bit mask, which travels as the integer argument, so
        // the pointer argument stays null.
        int mask = sslProtocolBanMask(text);
        FLUMEN_LOG(logDebug, "[%p], ssl_protocols_ban:%s, type=%x\n", self, text.c_str(), mask);
        if (acceptor.SetOption(Tessel::CSslAsyncAcceptor::OPT_BAN_PROTOCOLS, mask, nullptr) < 0) {
            FLUMEN_LOG(logError, "[%p], SetOption ssl_protocols_ban failed.\n", self);
            return -1;
        }
    }
    return 0;
}

} // namespace

// The order is certificate, open, options, all under the mutex. m_sockType changes only when all
// three have succeeded.
int CListenSvr::openSsl(const Tessel::CSockAddrStorage& addr, uint16_t port, const Json::Value& options)
{
    const void* self = this;
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", self, port);
        return -1;
    }
    const Json::Value* sslMember = jsonMember(options, "Ssl");
    if (!sslMember || !sslMember->isObject()) {
        FLUMEN_LOG(logWarn, "[%p], config is invalid.\n", self);
        return -1;
    }
    const Json::Value& ssl = *sslMember;

    // A bad address or a missing Ssl object was turned away above and leaves the old acceptor in
    // place. A certificate problem shows only after the old acceptor has been dropped.
    Fundus::CGuard guard(m_mutex);
    dropAcceptorLocked();
    auto* acceptor = new (std::nothrow) Tessel::CSslAsyncAcceptor();
    if (!acceptor) {
        FLUMEN_LOG(logError, "[%p], m_acceptor is null\n", self);
        return -1;
    }
    // Stored at once so that the member holds the object: the failure returns below need no
    // delete, and the next opener call drops it.
    m_acceptor = acceptor;
    if (loadCertificate(self, *acceptor, ssl) != 0)
        return -1;
    if (acceptor->Open(addr, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open ssl listen failed, port:%d\n", self, port);
        return -1;
    }
    // A socket that listens without all of its settings must not be
    // started by mistake: it closes (the object stays until the next open).
    if (applyOptions(self, *acceptor, ssl) != 0) {
        acceptor->Close();
        return -1;
    }
    m_sockType = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    FLUMEN_LOG(logInfo, "[%p], open SSL Listen Server success! listen port: %d, address type: %d\n", self, port,
               addr.GetRealType());
    return 0;
}

} // namespace Ostrel::Flumen
