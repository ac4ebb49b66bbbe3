#include "Flumen/ISessionState.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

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

bool ISessionState::rev_func17() { return reserved(); }
bool ISessionState::rev_func16() { return reserved(); }
bool ISessionState::rev_func15() { return reserved(); }
bool ISessionState::rev_func14() { return reserved(); }
bool ISessionState::rev_func13() { return reserved(); }
bool ISessionState::rev_func12() { return reserved(); }
bool ISessionState::rev_func11() { return reserved(); }
bool ISessionState::rev_func10() { return reserved(); }
bool ISessionState::rev_func9() { return reserved(); }
bool ISessionState::rev_func8() { return reserved(); }
bool ISessionState::rev_func7() { return reserved(); }
bool ISessionState::rev_func6() { return reserved(); }
bool ISessionState::rev_func5() { return reserved(); }
bool ISessionState::rev_func4() { return reserved(); }
bool ISessionState::rev_func3() { return reserved(); }
bool ISessionState::rev_func2() { return reserved(); }
bool ISessionState::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
