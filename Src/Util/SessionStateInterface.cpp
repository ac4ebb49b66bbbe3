/*
 * Gives each operation of the session state interface a default body that returns the result of
 * reserved(), so a reporter overrides just the operations it supports. The server reporter, for
 * one, leaves setReportProc and getEventInfoJson to these defaults.
 */
#include "Flumen/ISessionState.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

// This string is the key for both registering a reporter factory and unregistering it in the
// TSessStateFactory destructor, so both sides must take it from here.
const char* ISessionState::IFactory::iid() { return "SessionState"; }
ISessionState::IFactory::~IFactory() = default;

ISessionState::~ISessionState() = default;

bool ISessionState::setIpInfo(const char*, uint32_t, uint32_t) { return reserved(); }
bool ISessionState::setSourceInfo(int, int, int, const char*) { return reserved(); }
bool ISessionState::setSockType(uint32_t, bool) { return reserved(); }
bool ISessionState::setRequestInfo(const char*, const char*) { return reserved(); }
bool ISessionState::setInitStart(const std::string&, uint64_t) { return reserved(); }
bool ISessionState::setInitstat(const char*, uint64_t) { return reserved(); }
bool ISessionState::initend(uint64_t, uint32_t) { return reserved(); }
bool ISessionState::setExitStat(const std::string&, uint32_t, const char*) { return reserved(); }
bool ISessionState::setSockBufInfo(uint32_t, uint32_t) { return reserved(); }
bool ISessionState::addLostFrameCalc(const LostFrameStat&) { return reserved(); }
bool ISessionState::addFrameDelayCalc(const FrameDelayStat&) { return reserved(); }
bool ISessionState::setReportProc(const ReportProc&) { return reserved(); }
bool ISessionState::addStreamAbnormal(const AbnormalStat&) { return reserved(); }
bool ISessionState::getEventInfo(int, std::string&, int) { return reserved(); }
bool ISessionState::getEventInfoJson(int, Json::Value&) { return reserved(); }

} // namespace Ostrel::Flumen
