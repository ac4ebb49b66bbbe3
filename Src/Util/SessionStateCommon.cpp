/*
 * Keeps the session facts and the start-up time line that both reporters share, and turns them
 * into the JSON reports they send. The setters fill m_info as the session learns its address,
 * socket type and buffer sizes; the report builders only read it, so a value set after a report
 * was built is not in that report. The time line is opened by setInitStart, extended by
 * setInitstat and closed when a reporter's initend reaches closeInitSteps. The methods here touch
 * the step list only under stepLock.
 */
#include "Util/SessionStateCommon.h"

#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

CSessStateCommon::~CSessStateCommon() { clearSteps(); }

bool CSessStateCommon::setIpInfo(const char* remoteAddress, uint32_t remotePort, uint32_t mediaProtocol)
{
    if (!remoteAddress) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    memset(m_info.remoteAddress, 0, sizeof(m_info.remoteAddress));
    // At most 39 characters go into the 40-byte field, so its last byte stays the zero written by
    // memset; a longer address is cut.
    strncpy(m_info.remoteAddress, remoteAddress, sizeof(m_info.remoteAddress) - 1);
    m_info.remotePort = static_cast<int32_t>(remotePort);
    m_info.mediaProtocol = static_cast<int32_t>(mediaProtocol);
    return true;
}

bool CSessStateCommon::setSockType(uint32_t socketType, bool multicast)
{
    m_info.transportId = socktypetoProtocolType(static_cast<int>(socketType), multicast);
    return true;
}

bool CSessStateCommon::setInitStart(const std::string& startTime, uint64_t startMs)
{
    m_info.startTime = startTime;
    Fundus::CGuard guard(m_info.stepLock);
    // A repeated start drops the earlier time line, so costs count from the newest start.
    m_info.steps.clear();
    m_info.steps.push_back(InitStep{startMs, "initstart"});
    return true;
}

bool CSessStateCommon::setInitstat(const char* step, uint64_t timeMs)
{
    if (!step) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    Fundus::CGuard guard(m_info.stepLock);
    // The list is empty before a start is recorded and again once the time line was closed and
    // emptied. A step is refused then, as there is no first step to measure it from.
    if (m_info.steps.empty())
        return false;
    m_info.steps.push_back(InitStep{timeMs, step});
    return true;
}

bool CSessStateCommon::setSockBufInfo(uint32_t sendBytes, uint32_t recvBytes)
{
    // Whole kilobytes, rounded down: 65535 bytes give 63, and fewer than 1024 give 0.
    m_info.sendBufferKB = sendBytes >> 10;
    m_info.recvBufferKB = recvBytes >> 10;
    return true;
}

void CSessStateCommon::clearSteps()
{
    Fundus::CGuard guard(m_info.stepLock);
    m_info.steps.clear();
}

// For initstart at 1000, connect at 1040 and a close at 1100 on the client side, cost is 100 and
// connectCost 40. The detail is "initstart[1000]->connect[1040]->initend[1100]" and the detailCost
// "initstart[0]->connect[40]->initend[60]".
CSessStateCommon::InitOutcome CSessStateCommon::closeInitSteps(uint64_t timeMs, uint32_t thresholdMs,
                                                              InitTimeline& timeline)
{
    Fundus::CGuard guard(m_info.stepLock);
    std::vector<InitStep>& steps = m_info.steps;
    if (steps.empty())
        return InitOutcome::noSteps;
    steps.push_back(InitStep{timeMs, "initend"});
    // Both ends are cut to 32 bits before the unsigned subtraction, so the cost stays right when
    // the low half wraps between them.
    uint32_t first = static_cast<uint32_t>(steps.front().timeMs);
    timeline.cost = static_cast<uint32_t>(steps.back().timeMs) - first;
    // A cost equal to the threshold is still in time: with a threshold of 100, a cost of 100 makes
    // no report and 101 does. A threshold of 0 skips this test, so a report is due whatever the
    // cost.
    if (thresholdMs > 0 && timeline.cost <= thresholdMs) {
        steps.clear();
        return InitOutcome::belowThreshold;
    }
    char text[64];
    for (size_t i = 0; i < steps.size(); ++i) {
        const InitStep& step = steps[i];
        bool last = step.name == "initend";
        timeline.detail += step.name;
        snprintf(text, sizeof(text), last ? "[%" PRIu64 "]" : "[%" PRIu64 "]->", step.timeMs);
        timeline.detail += text;

        timeline.detailCost += step.name;
        // The first step has no predecessor, and a time of 0 counts as not known. Showing 0 avoids
        // a meaningless difference against such a neighbour.
        if (i == 0 || step.timeMs == 0 || steps[i - 1].timeMs == 0) {
            timeline.detailCost += "[0]->";
        } else {
            uint64_t diff = step.timeMs - steps[i - 1].timeMs;
            snprintf(text, sizeof(text), last ? "[%" PRIu64 "]" : "[%" PRIu64 "]->", diff);
            timeline.detailCost += text;
        }
        // A later "connect" step overwrites an earlier one, so after a reconnect the last attempt
        // counts.
        if (!m_serverSide && step.name == "connect")
            timeline.connectCost = static_cast<uint32_t>(step.timeMs) - first;
    }
    return InitOutcome::report;
}

// The report argument is assigned only for InitOutcome::report; otherwise it stays as the caller
// passed it.
CSessStateCommon::InitOutcome CSessStateCommon::closeInitReport(uint64_t timeMs, uint32_t thresholdMs,
                                                               InitTimeline& timeline, Json::Value& report)
{
    const InitOutcome outcome = closeInitSteps(timeMs, thresholdMs, timeline);
    if (outcome == InitOutcome::report)
        report = makeInitReport(timeline, thresholdMs);
    return outcome;
}

// Call this after the report was handed out, because removePeer strips the caller's object itself,
// not a copy.
std::string CSessStateCommon::keptInitText(Json::Value& report, bool removeUrl)
{
    m_info.started = true;
    clearSteps();
    removePeer(report, removeUrl);
    return report.toStyledString();
}

Json::Value CSessStateCommon::makeInitReport(const InitTimeline& timeline, uint32_t thresholdMs) const
{
    // A nonzero threshold gets this far only when closeInitSteps found it exceeded, so the
    // threshold alone tells success from time-out.
    const bool success = thresholdMs == 0;
    Json::Value report = makeReport(success ? "StreamStartSuccess" : "StreamStartTimeOut", success ? "debug" : "error");
    Json::Value& init = section(report, "InitInfo");
    init["inittime"] = m_info.startTime;
    init["cost"] = timeline.cost;
    init["detail"] = timeline.detail;
    init["detailcost"] = timeline.detailCost;
    init["threshold"] = thresholdMs;
    return report;
}

// The exit code and detail come from m_info, so the caller has to store them before calling.
Json::Value CSessStateCommon::makeExitReport(const std::string& exitTime) const
{
    Json::Value report = makeReport(m_info.started ? "StreamDisconnect" : "StreamStartFailed", "error");
    Json::Value& exit = section(report, "ExitInfo");
    exit["inittime"] = m_info.startTime;
    exit["exittime"] = exitTime;
    exit["exitcode"] = m_info.exitCode;
    exit["detail"] = m_info.exitDetail;
    return report;
}

Json::Value CSessStateCommon::makeReport(const char* type, const char* level) const
{
    Json::Value report(Json::objectValue);
    report["type"] = type;
    Json::Value& log = report["log"];
    log["level"] = level;

    Json::Value& basic = log["BasicInfo"];
    std::string protocolName = getProtocolTypeName(m_info.mediaProtocol);
    basic["channel"] = m_serverSide ? m_info.channel : -1;
    basic["mediaProtocol"] = protocolName;
    basic["protocolType"] = getTransportName(m_info.transportId);
    basic["remoteip"] = m_info.remoteAddress;
    basic["remoteport"] = m_info.remotePort;
    basic["serviceType"] = getSessionKindName(m_info.serviceType);
    basic["sessionType"] = m_serverSide ? "server" : "client";
    basic["streamType"] = m_serverSide ? getStreamTypeName(m_info.streamType) : std::string();

    // The protocol name is also the key of this section, which is why removePeer walks the member
    // names instead of using a fixed one.
    Json::Value& protocol = log["MediaProtocolInfo"][protocolName];
    protocol["requestid"] = m_info.requestId;
    protocol["url"] = m_info.url;
    protocol["userAgent"] = m_info.userAgent;
    return report;
}

Json::Value CSessStateCommon::makeLostFrameReport(const LostFrameStat& stat, const std::string& startTime,
                                                   bool sent) const
{
    Json::Value report = makeReport("StreamLostFrame", "error");
    Json::Value& lost = report["log"]["LostFrameInfo"];
    lost["lostcount"] = stat.lostCount;
    lost["lostduration"] = stat.lostDuration / 1000;
    lost["lostnum"] = stat.lostNumber;
    lost["loststarttime"] = startTime;
    const char* mediaType = mediaTypeOfTrack(stat.trackId, true);
    if (*mediaType)
        lost["mediatype"] = mediaType;
    if (sent)
        lost["syssendbuffer"] = m_info.sendBufferKB;
    else
        lost["sysrecvbuffer"] = m_info.recvBufferKB;
    lost["trackid"] = stat.trackId;
    return report;
}

std::string CSessStateCommon::exitDetailText(const char* detail, uint32_t code)
{
    char codes[64];
    // For code 131077 (0x00020005) the suffix is "[mainCode:2, extraCode:5]".
    snprintf(codes, sizeof(codes), "[mainCode:%u, extraCode:%u]", code >> 16, code & 0xFFFFu);
    return std::string(detail ? detail : "") + codes;
}

void CSessStateCommon::removePeer(Json::Value& report, bool removeUrl)
{
    Json::Value& log = report["log"];
    log["BasicInfo"].removeMember("remoteip");
    log["BasicInfo"].removeMember("remoteport");
    if (!removeUrl)
        return;
    Json::Value& protocols = log["MediaProtocolInfo"];
    for (const std::string& name : protocols.getMemberNames())
        protocols[name].removeMember("url");
}

double bandwidthKB(uint32_t value)
{
    // Widened to 64 bits because the product passes 32 bits for values above 4294967. For 1000 the
    // integer steps give 976, returned as 0.976.
    uint64_t scaled = static_cast<uint64_t>(value) * 1000 / 1024;
    return static_cast<double>(scaled) / 1000.0;
}

// Never returns null, so callers test the first character and leave the member out when the text
// is empty.
const char* mediaTypeOfTrack(int track, bool backChannelIsAudio)
{
    if (track == SessionTrack::video)
        return "video";
    if (track == SessionTrack::audio || track == SessionTrack::talkAudio ||
        (backChannelIsAudio && track == SessionTrack::backChannel))
        return "audio";
    return "";
}

} // namespace Ostrel::Flumen
