#pragma once

#include "Component/ComPtr.h"
#include "Maintenance/IErrorLog.h"
#include "Util/SessionStateCommon.h"

namespace Ostrel::Flumen {

// The server-side reporter (RTSP and private HTTP server sessions): hands
// every report to the host's "Maintenance::ErrorLog" and keeps the latest
// init, exit, lost-frame and delay texts for getEventInfo.
class CSvrSessState : public CSessStateCommon {
public:
    static constexpr const char* classId = "Flumen::CSvrSessState";

    using CFactory = TSessStateFactory<CSvrSessState>;

    CSvrSessState();

    Fundus::CVersion getVersion() override;

    bool setSourceInfo(int channel, int streamType, int serviceType, const char* url) override;
    bool setRequestInfo(const char* requestId, const char* userAgent) override;
    bool initend(uint64_t timeMs, uint32_t thresholdMs) override;
    bool setExitStat(const std::string& exitTime, uint32_t exitCode, const char* detail) override;
    bool addLostFrameCalc(const LostFrameStat& stat) override;
    bool addFrameDelayCalc(const FrameDelayStat& stat) override;
    bool addStreamAbnormal(const AbnormalStat& stat) override;
    bool getEventInfo(int eventCode, std::string& text, int mediaIndex) override;

protected:
    ~CSvrSessState() override;

private:
    // Where a delivered report's text is kept.
    enum class Keep { none, init, exit, lostVideo, lostAudio, delayVideo, delayAudio };
    void deliver(Json::Value& report, const char* message, Keep keep);

    // The host's log, asked for at the first report: most sessions never
    // report, and a held log is a login of its own for the session's life.
    Component::TComPtr<Maintenance::IErrorLog> errorLog();

    Component::TComPtr<Maintenance::IErrorLog> m_errorLog; // under m_textLock
    bool m_errorLogAsked = false;                          // under m_textLock
    Fundus::CMutex m_textLock;
    std::string m_initText;
    std::string m_exitText;
    std::string m_lostText[2];  // by SessionTrack::video and SessionTrack::audio
    std::string m_delayText[2];
};

} // namespace Ostrel::Flumen
