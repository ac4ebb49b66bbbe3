/*
 * Gives the three socket converter interfaces their default behaviour, which is to fail each
 * operation: creators and accept return null, while open, connect and recv return -1. A converter
 * therefore overrides just the operations it supports, and callers must be ready for these results
 * from the rest. Each factory interface also carries its own identifier string.
 */
#include "Corsa/SockConvert.h"

namespace Corsa {

// A converter that leaves an operation out fails it.
const char* IOxtsSockConvert::IFactory::iid() { return "Corsa.OxtsSockConvert"; }
IOxtsSockConvert::IFactory::~IFactory() = default;
IOxtsSockConvert::~IOxtsSockConvert() = default;
Tessel::CSock* IOxtsSockConvert::createAcceptor() { return nullptr; }
int IOxtsSockConvert::open(Tessel::CSock&, const Tessel::CSockAddr&) { return -1; }
Tessel::CSockStream* IOxtsSockConvert::accept(Tessel::CSock&) { return nullptr; }
Tessel::CSockStream* IOxtsSockConvert::createSocket() { return nullptr; }
int IOxtsSockConvert::connect(Tessel::CSockStream&, const Tessel::CSockAddr&) { return -1; }
int IOxtsSockConvert::connectMultipath(Tessel::CSockStream&, const Path*, int, const Tessel::CSockAddr&, bool)
{
    return -1;
}
// Answers with a final state, so a caller polling for the connection sees a failure and not one
// still in progress.
int IOxtsSockConvert::getConnectStatus(Tessel::CSockStream&) { return connectFailed; }
int IOxtsSockConvert::recv(Tessel::CSockStream&, void*, size_t, int) { return -1; }

// The three iid strings must stay distinct, since each names a different factory interface.
const char* IQuicSockConvert::IFactory::iid() { return "Corsa.QuicSockConvert"; }
IQuicSockConvert::IFactory::~IFactory() = default;
IQuicSockConvert::~IQuicSockConvert() = default;
Tessel::CSockStream* IQuicSockConvert::createSocket() { return nullptr; }
int IQuicSockConvert::connect(Tessel::CSockStream&, const Tessel::CSockAddr&, const Tessel::zquic_client_ssl_config&)
{
    return -1;
}
Tessel::CSock* IQuicSockConvert::createAcceptor() { return nullptr; }
int IQuicSockConvert::open(Tessel::CSock&, const Tessel::CSockAddr&, const ListenConfig&) { return -1; }
Tessel::CSockStream* IQuicSockConvert::accept(Tessel::CSock&) { return nullptr; }
int IQuicSockConvert::recv(Tessel::CSockStream&, void*, size_t, int) { return -1; }

const char* IKwrtSockConvert::IFactory::iid() { return "Corsa.KwrtSockConvert"; }
IKwrtSockConvert::IFactory::~IFactory() = default;
IKwrtSockConvert::~IKwrtSockConvert() = default;
Tessel::CSockStream* IKwrtSockConvert::createSocket() { return nullptr; }
// The target is given as text here, not as a CSockAddr as in the other two converters.
int IKwrtSockConvert::connect(Tessel::CSockStream&, const char*) { return -1; }

} // namespace Corsa
