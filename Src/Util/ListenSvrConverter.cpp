// UDT and QUIC listeners. Their sockets come from the stream-server
// library's socket converter components, which a host with those stacks
// registers; without one the opener fails.
#include "Util/ListenSvr.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Util/JsonMember.h"

namespace Ostrel::Flumen {

// The address check and the converter lookup come before the mutex and touch no member, so a
// failure there leaves a listener opened earlier as it was. From the guard on, the old acceptor is
// gone, and 0 is returned only when the new one was both created and opened.
int CListenSvr::openUdt(const Tessel::CSockAddrStorage& addr, uint16_t port)
{
    void* self = static_cast<void*>(this);
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", self, port);
        return -1;
    }
    auto convert =
        Component::getComponentInstance<Corsa::IOxtsSockConvert>(Component::ClassID::local, Component::ServerInfo::none);
    if (convert.empty()) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Corsa::IOxtsSockConvert> failed\n", self);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    m_udtConvert = convert;
    dropAcceptorLocked();
    // Stored in the member before open is tried: when open fails, the acceptor stays in m_acceptor
    // and the next opener call drops it.
    m_acceptor = m_udtConvert->createAcceptor();
    if (!m_acceptor) {
        FLUMEN_LOG(logError, "[%p], createUdtAcceptor failed\n", self);
        return -1;
    }
    if (m_udtConvert->open(*m_acceptor, addr) < 0) {
        FLUMEN_LOG(logError, "[%p], open listen failed, port:%d\n", self, port);
        return -1;
    }
    // Set only after open has succeeded. acceptConvertedLocked picks the converter by this value,
    // so it must match the acceptor now in place.
    m_sockType = Tessel::CSock::SOCK_TYPE_UDT;
    FLUMEN_LOG(logInfo, "[%p], open udt Server success! listen port: %d, ip_type: %d\n", self, port,
               addr.GetRealType());
    return 0;
}

int CListenSvr::openQuic(const Tessel::CSockAddrStorage& addr, uint16_t port, const Json::Value& options)
{
    void* self = static_cast<void*>(this);
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", self, port);
        return -1;
    }
    auto convert =
        Component::getComponentInstance<Corsa::IQuicSockConvert>(Component::ClassID::local, Component::ServerInfo::none);
    if (convert.empty()) {
        FLUMEN_LOG(logError, "[%p], Component::getComponentInstance<Corsa::IQuicSockConvert> failed. \n", self);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    m_quicConvert = convert;
    // The settings are checked before the old acceptor is dropped: a missing QuicSvrConfig, a
    // PrivateKeyFile that is a number or an empty CertFile returns -1 with m_acceptor untouched.
    const Json::Value* config = jsonMember(options, "QuicSvrConfig");
    if (!config || !config->isObject()) {
        FLUMEN_LOG(logError, "[%p], json config is invalid \n", self);
        return -1;
    }
    const Json::Value* keyFile = jsonMember(*config, "PrivateKeyFile");
    const Json::Value* certFile = jsonMember(*config, "CertFile");
    if (!keyFile || !certFile || !keyFile->isString() || !certFile->isString()) {
        FLUMEN_LOG(logWarn, "[%p], quicconfig is invalid.\n", self);
        return -1;
    }
    // These copies must live until open returns, because the listen settings are filled from their
    // c_str() pointers.
    const std::string key = keyFile->asString();
    const std::string cert = certFile->asString();
    if (key.empty() || cert.empty()) {
        FLUMEN_LOG(logError, "[%p], PrivateKeyFile or CertFile is null\n", self);
        return -1;
    }
    dropAcceptorLocked();
    m_acceptor = m_quicConvert->createAcceptor();
    if (!m_acceptor) {
        FLUMEN_LOG(logError, "[%p], m_acceptor is null\n", self);
        return -1;
    }
    Corsa::IQuicSockConvert::ListenConfig listen;
    listen.privateKeyFile = key.c_str();
    listen.certFile = cert.c_str();
    const Tessel::CSockAddrStorage copy = addr;
    if (m_quicConvert->open(*m_acceptor, copy, listen) < 0) {
        FLUMEN_LOG(logError, "[%p], open listen failed, port:%d\n", self, port);
        return -1;
    }
    m_sockType = Tessel::CSock::SOCK_TYPE_QUIC;
    FLUMEN_LOG(logInfo, "[%p], open QUIC Listen Server success! listen port: %d, ip_type: %d\n", self, port,
               addr.GetRealType());
    return 0;
}

// Chooses by m_sockType: UDT goes to m_udtConvert and every other value falls through to
// m_quicConvert, so call it only for those two types. Without an acceptor or the matching
// converter the result is null, which callers must expect.
Tessel::CSockStream* CListenSvr::acceptConvertedLocked()
{
    if (!m_acceptor)
        return nullptr;
    if (m_sockType == Tessel::CSock::SOCK_TYPE_UDT)
        return m_udtConvert.empty() ? nullptr : m_udtConvert->accept(*m_acceptor);
    return m_quicConvert.empty() ? nullptr : m_quicConvert->accept(*m_acceptor);
}

} // namespace Ostrel::Flumen
