#pragma once

#include "Flumen/ISessionState.h"
#include "Fundus/Mutex.h"

#include <json/value.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

struct InitStep {
    uint64_t timeMs = 0;
    std::string name;
};

// What both reporters know about their session.
struct SessionStateInfo {
    static constexpr size_t addressSize = 40;

    char remoteAddress[addressSize] = {};
    int32_t remotePort = 0;
    int32_t channel = -1;
    int32_t streamType = -1;
    int32_t transportId = -1;   // getTransportName ids
    int32_t mediaProtocol = 0;  // getProtocolTypeName ids
    int32_t serviceType = 0;    // getSessionKindName ids
    std::string userAgent;
    std::string url;
    std::string requestId;
    std::string startTime;
    std::vector<InitStep> steps; // guarded by stepLock
    bool started = false;        // set by the first init report, never cleared
    uint32_t sendBufferKB = 0;
    uint32_t recvBufferKB = 0;
    std::string exitTime;
    uint32_t exitCode = 0;       // high 16 bits main code, low 16 bits extra code
    std::string exitDetail;
    Fundus::CMutex stepLock;
};

// The start-up time line closed by initend.
struct InitTimeline {
    uint32_t cost = 0;
    uint32_t connectCost = 0;    // client side: last "connect" step minus the first step
    std::string detail;          // absolute times
    std::string detailCost;      // differences
};

// The operations both reporters implement alike, and the pieces of the
// common report layout.
class CSessStateCommon : public ISessionState {
public:
    void destroy() override { delete this; }
    bool setIpInfo(const char* remoteAddress, uint32_t remotePort, uint32_t mediaProtocol) override;
    bool setSockType(uint32_t socketType, bool multicast) override;
    bool setInitStart(const std::string& startTime, uint64_t startMs) override;
    bool setInitstat(const char* step, uint64_t timeMs) override;
    bool setSockBufInfo(uint32_t sendBytes, uint32_t recvBytes) override;

    const SessionStateInfo& info() const { return m_info; }

protected:
    explicit CSessStateCommon(bool serverSide) : m_serverSide(serverSide) {}
    ~CSessStateCommon() override;

    enum class InitOutcome { noSteps, belowThreshold, report };
    // Appends "initend", measures the cost and, when a report is due, builds
    // the time line texts. The steps are emptied unless a report is due
    // (the caller empties them after reporting).
    InitOutcome closeInitSteps(uint64_t timeMs, uint32_t thresholdMs, InitTimeline& timeline);
    void clearSteps();
    // closeInitSteps with the start-up report built into report when one
    // is due.
    InitOutcome closeInitReport(uint64_t timeMs, uint32_t thresholdMs, InitTimeline& timeline, Json::Value& report);
    // After the start-up report went out: the session counts as started,
    // the steps are emptied, and the text kept for getEventInfo is returned
    // (without the peer, and without the url when asked).
    std::string keptInitText(Json::Value& report, bool removeUrl);

    // {"type", "log": {"level", "BasicInfo", "MediaProtocolInfo"}}; the caller
    // adds the section under "log".
    Json::Value makeReport(const char* type, const char* level) const;
    Json::Value& section(Json::Value& report, const char* name) const { return report["log"][name]; }
    // The start-up report ("StreamStartSuccess" without a threshold,
    // "StreamStartTimeOut" with one) with its "InitInfo" section.
    Json::Value makeInitReport(const InitTimeline& timeline, uint32_t thresholdMs) const;
    // The exit report ("StreamDisconnect" once started, "StreamStartFailed"
    // before) with its "ExitInfo" section stamped with exitTime.
    Json::Value makeExitReport(const std::string& exitTime) const;
    // The "StreamLostFrame" report with the parts both sides give: counts,
    // duration in seconds, start time, media type, track, and the socket
    // buffer of the track's direction (the send buffer when this end sends
    // the track).
    Json::Value makeLostFrameReport(const LostFrameStat& stat, const std::string& startTime, bool sent) const;
    // The exit detail with the main and extra codes appended.
    static std::string exitDetailText(const char* detail, uint32_t code);
    // Drops the peer address (and, when asked, the url) from a report.
    static void removePeer(Json::Value& report, bool removeUrl);

    SessionStateInfo m_info;
    bool m_serverSide;
};

// The factory of a reporter class State (registered under its classId).
template <class State>
class TSessStateFactory : public ISessionState::IFactory {
public:
    const char* getClassID() override { return State::classId; }
    Component::IUnknown* create() override { return new (std::nothrow) State(); }
    ~TSessStateFactory() override { unregisterFactory(ISessionState::IFactory::iid()); }
};

// A uint32 bandwidth as v / 1024 cut to three decimals.
double bandwidthKB(uint32_t value);
// "video" for the video track, "audio" for the audio and talk audio tracks
// (and the back channel when asked), empty otherwise.
const char* mediaTypeOfTrack(int track, bool backChannelIsAudio);

} // namespace Ostrel::Flumen
