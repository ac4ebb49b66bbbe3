/*
 * Gives the virtual operations of the TLS listener interface bodies that only fail, so a host
 * component may override just the ones it supports. The int operations answer -1 and the bool ones
 * false, all through one helper that sets the last error first.
 */
#include "Rtsp/SSlServer/ISslSvr.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

template <class Result>
Result reserved(Result result)
{
    Fundus::setLastError(Fundus::errReserved);
    return result;
}

} // namespace

const char* ISslSvr::IFactory::iid() { return "ISslSvr"; }

ISslSvr::IFactory::~IFactory() = default;

ISslSvr::~ISslSvr() = default;

int ISslSvr::start(const SslSvrConfig&, const Tessel::CSockAddrStorage&) { return reserved(-1); }
bool ISslSvr::setConfig(const RtspSvrSessionConfig&) { return reserved(false); }
bool ISslSvr::stop(bool, bool) { return reserved(false); }
int ISslSvr::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>&, const char*, const Corsa::AddSessionOption*)
{
    return reserved(-1);
}
bool ISslSvr::StopSession(int, const void*, int) { return reserved(false); }
bool ISslSvr::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>&) { return reserved(false); }
bool ISslSvr::dumpsessions(int, bool) { return reserved(false); }
// Even this plain query overwrites the last error, so a caller must read the code of an earlier
// failure before asking.
bool ISslSvr::isStarted() { return reserved(false); }
int ISslSvr::GetStatisticInfo(Json::Value&, bool) { return reserved(-1); }
bool ISslSvr::updateSession(const Json::Value&, const Json::Value&) { return reserved(false); }

} // namespace Ostrel::Flumen
