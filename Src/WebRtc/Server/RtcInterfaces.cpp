// Names and default bodies of the two RTC interfaces.
#include "Flumen/IRtcSession.h"
#include "Flumen/IRtcSvr.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

// CRtcSvr::CFactory registers and unregisters under this string, so both ends must use the same
// text.
const char* IRtcSvr::IFactory::iid() { return "Flumen::RtcSvr"; }
IRtcSvr::IFactory::~IFactory() = default;
IRtcSvr::~IRtcSvr() = default;

// A subclass that leaves out one of these still builds and gives the reserved or notImplemented
// answer; CRtcSvr overrides all five.
bool IRtcSvr::startRtcSvr(int) { return reserved(); }
bool IRtcSvr::stopRtcSvr(bool) { return reserved(); }
bool IRtcSvr::setConfig(int, void*) { return reserved(); }
bool IRtcSvr::getConfig(int, void*) { return reserved(); }
int IRtcSvr::getStatisticInfo(Json::Value&) { return notImplemented(); }

const char* IRtcSession::IFactory::iid() { return "Flumen::IRtcSession"; }
IRtcSession::IFactory::~IFactory() = default;
Component::IUnknown* IRtcSession::IFactory::create() { return nullptr; }
// Neither create of the base factory makes anything, so a caller must be ready for null.
IRtcSession* IRtcSession::IFactory::create(std::string, int) { return nullptr; }
IRtcSession::~IRtcSession() = default;

bool IRtcSession::init(EventProc) { return reserved(); }
bool IRtcSession::setRemoteSdp(const std::string&) { return reserved(); }
int IRtcSession::setParam(const Json::Value&) { return notImplemented(); }

} // namespace Ostrel::Flumen
