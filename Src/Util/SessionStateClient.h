#pragma once

#include "Util/SessionStateCommon.h"

namespace Ostrel::Flumen {

// The client-side reporter (RTSP and private HTTP clients): hands every
// report to the procedure its session installs and keeps the text of the
// last init report for getEventInfo.
class CClientSessState : public CSessStateCommon {
public:
    static constexpr const char* classId = "Flumen::CClientSessState";

    using CFactory = TSessStateFactory<CClientSessState>;

    CClientSessState();

    Fundus::CVersion getVersion() override;

    bool setSourceInfo(int channel, int streamType, int serviceType, const char* url) override;
    bool setRequestInfo(const char* requestId, const char* userAgent) override;
    bool initend(uint64_t timeMs, uint32_t thresholdMs) override;
    bool setExitStat(const std::string& exitTime, uint32_t exitCode, const char* detail) override;
    bool addLostFrameCalc(const LostFrameStat& stat) override;
    bool setReportProc(const ReportProc& proc) override;
    bool getEventInfo(int eventCode, std::string& text, int mediaIndex) override;
    bool getEventInfoJson(int eventCode, Json::Value& report) override;

protected:
    ~CClientSessState() override;

private:
    void deliver(Json::Value& report);

    ReportProc m_reportProc;
    Fundus::CMutex m_textLock;
    std::string m_initText;
};

} // namespace Ostrel::Flumen
