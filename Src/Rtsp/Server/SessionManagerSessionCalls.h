#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

class CSvrSessionBase;

// What the session manager asks of one server session, in one place: the
// manager's table code stays independent of the session's layout.
namespace SessionCalls {

// What the manager tells a session (its on_manager_event).
enum ManagerNotice : int {
    noticeServiceStop = 0,     // the listener stops
    noticeSettingsChanged = 1, // the multicast settings changed
    noticeStopSession = 2,     // StopSession picked this session
};

// The deleting destructor.
void destroy(CSvrSessionBase* session);
int managerEvent(CSvrSessionBase* session, int notice);
int configChange(CSvrSessionBase* session, int id);
int updateEncodeConfig(CSvrSessionBase* session);
std::string user(CSvrSessionBase* session);
std::string uri(CSvrSessionBase* session);
// True when the session never started a stream and its last request is
// more than limitMs old.
bool idleWithoutStream(CSvrSessionBase* session, uint64_t nowMs, uint64_t limitMs);
// The entry of the manager's per-address counts the session is counted in
// (null: none); the manager's alone, under its session mutex.
std::pair<const std::string, long>* addressCount(CSvrSessionBase* session);
void setAddressCount(CSvrSessionBase* session, std::pair<const std::string, long>* entry);

// The bytes a session sent since its last report, by kind. Taking a sample
// moves the session's last-reported count forward. Call with the manager's
// session mutex held.
enum FlowKind : int { flowTalk = 0, flowLive = 1, flowVod = 2, flowNone = 3 }; // flowNone: not counted
struct FlowSample {
    int kind = flowNone; // FlowKind
    uint64_t delta = 0;
    std::string sourceId;
};
FlowSample takeFlow(CSvrSessionBase* session);

// The control request for the session's media session; -1 without one.
int streamControl(CSvrSessionBase* session, const Json::Value& control);

struct DumpInfo {
    std::string clientIp;
    std::string urlType;
    std::string userAgent;
    std::string url;
    unsigned long sessionId = 0;
};
DumpInfo dumpInfo(CSvrSessionBase* session);

// Sessions that count against the connection limit (process-wide).
unsigned countedSessions();

} // namespace SessionCalls

} // namespace Ostrel::Flumen
