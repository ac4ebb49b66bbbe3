/*
 * Supplies the failing default bodies for two transport listener interfaces, so a host component
 * overrides only what it offers. All of them go through one helper that records the error and
 * hands back the failure value.
 */
#include "Rtsp/Server/ITransportSvr.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

// Result is deduced from the argument, so reserved(false) yields a bool and reserved(-1) an int.
template <class Result>
Result reserved(Result result)
{
    Fundus::setLastError(Fundus::errReserved);
    return result;
}

} // namespace

const char* IOxtsSvr::IFactory::iid() { return "IOxtsSvr"; }
IOxtsSvr::IFactory::~IFactory() = default;
IOxtsSvr::~IOxtsSvr() = default;
bool IOxtsSvr::start(const Tessel::CSockAddrStorage&) { return reserved(false); }
bool IOxtsSvr::setConfig(const RtspSvrSessionConfig&) { return reserved(false); }
bool IOxtsSvr::stop(bool, bool) { return reserved(false); }
bool IOxtsSvr::StopSession(int, const void*, int) { return reserved(false); }
bool IOxtsSvr::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>&) { return reserved(false); }
bool IOxtsSvr::dumpsessions(int, bool) { return reserved(false); }
bool IOxtsSvr::isStarted() { return reserved(false); }
// Fails with false, unlike ISslSvr::addNewConnect, which fails with -1. A shared test for a result
// below 0 would take this false, which converts to 0, for success.
bool IOxtsSvr::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>&, const char*, const Corsa::AddSessionOption*)
{
    return reserved(false);
}
int IOxtsSvr::GetStatisticInfo(Json::Value&, bool) { return reserved(-1); }

const char* IQuicSvr::IFactory::iid() { return "IQuicSvr"; }
IQuicSvr::IFactory::~IFactory() = default;
IQuicSvr::~IQuicSvr() = default;
bool IQuicSvr::start(int, const Json::Value&) { return reserved(false); }
bool IQuicSvr::setConfig(const RtspSvrSessionConfig&) { return reserved(false); }
bool IQuicSvr::stop(bool, bool) { return reserved(false); }
bool IQuicSvr::StopSession(int, const void*, int) { return reserved(false); }
bool IQuicSvr::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>&) { return reserved(false); }
bool IQuicSvr::dumpsessions(int, bool) { return reserved(false); }
// Holds the place in the virtual table where IOxtsSvr has isStarted(); removing it would shift the
// entries after it for components already built.
bool IQuicSvr::reservedSlot11() { return reserved(false); }
bool IQuicSvr::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>&, const char*, const Corsa::AddSessionOption*)
{
    return reserved(false);
}
int IQuicSvr::GetStatisticInfo(Json::Value&, bool) { return reserved(-1); }

} // namespace Ostrel::Flumen
