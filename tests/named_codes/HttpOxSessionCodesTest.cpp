// The private HTTP session's codes beyond the wire's methods and causes:
// its states, trace levels, URL styles, track bits and ids, range types,
// media and sink results, the report records it gives the media session,
// and the URL's transport kinds; the manager's states and the message
// encryption of a handed-over connection.
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvSvrManager.h"
#include "Http/Protocol/HttpUrlInfo.h"
#include "Util/SessionTracer.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpOxSessionCodes)
{
    const NamedCode table[] = {
        {HpvSessionState::running, 0},       {HpvSessionState::closing, 1},     {HpvSessionState::ended, 2},
        {HpvTraceLevel::off, 0},             {HpvTraceLevel::normal, 1},        {HpvTraceLevel::debug, 2},
        {HpvUrlStyle::standard, 0},          {HpvUrlStyle::media, 1},           {HpvUrlStyle::mediaRaw, 2},
        {HpvStreamStrategy::streamSwitch, 2}, {HpvStreamStrategy::adaptive, 1}, {HpvStreamStrategy::adaptTypeOn, 1},
        {HpvMediaResult::failed, -1},        {HpvMediaResult::sinkRefused, -2}, {HpvMediaResult::talkBusy, -2},
        {HpvSinkError::dropFrame, 0},        {HpvSinkError::storeFailed, 1},    {HpvSinkError::busy, 3},
        {HpvTrackId::video, 0},              {HpvTrackId::talkAudio, 6},        {HpvTrackId::talkVideo, 7},
        {HpvTrack::video, 1},                {HpvTrack::audio, 2},              {HpvTrack::talkAudio, 64},
        {HpvTrack::talkVideo, 128},          {HpvTrack::flagLimit, 256},        {HpvRangeType::npt, 0},
        {HpvRangeType::none, 255},           {HpvStreamKind::live, 1},          {HpvStreamKind::playback, 2},
        {HpvStreamKind::talk, 4},            {HpvEnvelopeType::rtsv, 1},        {HpvSendPolicy::downloadOption, 5},
        {HpvSendPolicy::downloadDataLength, 24576}, {HpvSendPolicy::shapedMaxDelayMs, 30},
        {HpvTrace::exitCodePreset, 0x10000}, {HpvTrace::lostReportTrace, 1},    {HpvTrace::lostReportStats, 2},
        {HpvTrace::tracePeriodMs, 60000},    {HpvTrace::lostFlagTalkAudio, 32}, {HpvTrace::lostFlagTalkVideo, 128},
        {HpvTrace::startVideo, 1},           {HpvTrace::startVideoSentAndReceived, 3}, {HpvTrace::startTalk, 64},
        {HttpTransType::connection, 0},      {HttpTransType::udp, 1},           {HttpTransType::multicast, 2},
        {AddOxSessionOption::flagSet, 1},    {SessionTraceInfo::mediaDownload, 3},
        {HpvUrlStyle::unread, -1},           {CHttpOxSvrManager::statusRunning, 0},
        {CHttpOxSvrManager::statusStopping, 1}, {HttpOxMsgEncrypt::none, 0},    {HttpOxMsgEncrypt::preArranged, 1},
        {HttpOxMsgEncrypt::envelope, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
