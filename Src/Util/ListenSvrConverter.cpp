// UDT and QUIC listeners. Their sockets come from the stream-server
// library's socket converter components; this platform registers neither, so
// both openers end in their failure branch once the look-up comes back empty.
#include "Util/ListenSvr.h"

#include "FlumenLog.h"
#include "Util/JsonMember.h"
#include "Util/SockConverterLookup.h"

namespace Ostrel::Flumen {

int CListenSvr::openUdt(const Tessel::CSockAddrStorage& addr, uint16_t port)
{
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", static_cast<void*>(this), port);
        return -1;
    }
    if (!isSockConverterRegistered(udtSockConverterName)) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Corsa::IOxtsSockConvert> failed\n", static_cast<void*>(this));
        return -1;
    }
    // A converter is registered, but the library has no interface through
    // which to ask it for an acceptor.
    Fundus::CGuard guard(m_mutex);
    FLUMEN_LOG(logError, "[%p], createUdtAcceptor failed\n", static_cast<void*>(this));
    return -1;
}

int CListenSvr::openQuic(const Tessel::CSockAddrStorage& addr, uint16_t port, const Json::Value& options)
{
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", static_cast<void*>(this), port);
        return -1;
    }
    if (!isSockConverterRegistered(quicSockConverterName)) {
        FLUMEN_LOG(logError, "[%p], Component::getComponentInstance<Corsa::IQuicSockConvert> failed. \n",
                   static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    const Json::Value* config = jsonMember(options, "QuicSvrConfig");
    if (!config || !config->isObject()) {
        FLUMEN_LOG(logError, "[%p], json config is invalid \n", static_cast<void*>(this));
        return -1;
    }
    const Json::Value* keyFile = jsonMember(*config, "PrivateKeyFile");
    const Json::Value* certFile = jsonMember(*config, "CertFile");
    if (!keyFile || !certFile || !keyFile->isString() || !certFile->isString()) {
        FLUMEN_LOG(logWarn, "[%p], quicconfig is invalid.\n", static_cast<void*>(this));
        return -1;
    }
    if (keyFile->asString().empty() || certFile->asString().empty()) {
        FLUMEN_LOG(logError, "[%p], PrivateKeyFile or CertFile is null\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logError, "[%p], m_acceptor is null\n", static_cast<void*>(this));
    return -1;
}

} // namespace Ostrel::Flumen
