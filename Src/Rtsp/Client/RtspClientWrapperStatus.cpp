// What reaches the host from the session: statuses made from the session's
// messages, the server's messages, stream-information reports and frames.
#include "Rtsp/Client/RtspClientWrapper.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "FlumenLog.h"

#include "Tessel/StrParser.h"

#include <json/value.h>

#include <string>

namespace Ostrel::Flumen {

namespace {
constexpr int statusFailed = 1;
constexpr int statusFinished = 5;
constexpr int statusLiveOver = 12;
constexpr int frameChannel = 0;

bool containsNoCase(const char* text, const char* word)
{
    Tessel::CStrParser parser(text);
    return parser.LocateStringCase(word) >= 0;
}
} // namespace

int getStatus(unsigned int message, long code)
{
    uint32_t value = static_cast<uint32_t>(code);
    switch (message) {
    case MSG_RTSP_FAIL:
        switch (value) {
        case rtspStatusCode(503):
            return 99;
        case rtspCodeAuthExhausted:
            return 7;
        case rtspCodeExtError0:
            return 10;
        case rtspCodeExtError1:
            return 11;
        default:
            return statusFailed;
        }
    case MSG_RTSP_READY:
        return 2;
    case MSG_RTSP_PAUSE:
        return 6;
    case MSG_RTSP_PLAY:
        return 4;
    case MSG_RTSP_FINISH:
        return statusFinished;
    case MSG_RTSP_AUTH:
        return value == rtspStatusCode(553) ? 13 : 3;
    case MSG_RTSP_USRMSG:
        // The session only posts user codes 0..999.
        if (code < 0 || code > 999)
            return -1;
        return 100 + static_cast<int>(code);
    case MSG_RTSP_REDIRECT:
        return 14;
    case MSG_RTSP_PAUSE_SUPPORT:
        if (code != 0) {
            FLUMEN_LOG(logDebug, "the device support pause\n");
            return 8;
        }
        FLUMEN_LOG(logDebug, "the device don't support pause\n");
        return 9;
    case MSG_RTSP_LIVE_OVER:
        return statusLiveOver;
    default:
        return -1;
    }
}

int CRtspClientWrapper::handle_message(long, unsigned int msg, long param)
{
    if (msg == MSG_RTSP_READY) {
        Fundus::CGuard guard(m_mutex);
        if (m_client)
            m_client->attachDataProc(frameChannel, RtspDataProc(&CRtspClientWrapper::onFrame, this));
    } else if (msg == MSG_RTSP_PLAY) {
        Fundus::CGuard guard(m_mutex);
        if (m_client)
            m_playing = true;
    }
    int status = getStatus(msg, param);
    if (status < 0)
        return 0;
    deliverStatus(status);
    return 0;
}

// After a server notice of the end of a file (or of a live stream) the host
// sees the end status before the failure, in whichever order the session
// reports them. The session says nothing after a failure, so a failure that
// comes first is given at once together with the end it follows.
bool CRtspClientWrapper::endOfStreamRule(std::atomic<bool>& flag, int endStatus, int status)
{
    if (m_endGiven == endStatus && status == endStatus) {
        m_endGiven = 0;
        return true;
    }
    if (!flag)
        return false;
    if (status == statusFailed) {
        flag = false;
        m_endGiven = endStatus;
        callState(endStatus);
        callState(statusFailed);
        return true;
    }
    if (status == endStatus) {
        flag = false;
        callState(endStatus);
        return true;
    }
    return false;
}

void CRtspClientWrapper::deliverStatus(int status)
{
    Fundus::CGuard guard(m_statusMutex);
    if (endOfStreamRule(m_fileOver, statusFinished, status))
        return;
    if (endOfStreamRule(m_liveOver, statusLiveOver, status))
        return;
    callState(status);
}

void CRtspClientWrapper::callState(int status)
{
    StreamStateProc proc;
    void* user;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_stateProc;
        user = m_user;
    }
    if (!proc)
        return;
    Memory::TSharedPtr<CRtspClientWrapperGate> gate;
    if (!enterCallback(gate))
        return;
    proc(status, user);
    leaveCallback(this, gate);
}

void CRtspClientWrapper::onRtspMessage(const char* text)
{
    if (!text) {
        FLUMEN_LOG(logError, "[%p], rtspMessage invalid \n", static_cast<void*>(this));
        return;
    }
    Memory::TSharedPtr<CRtspClientWrapperGate> gate;
    if (!enterCallback(gate))
        return;
    if (containsNoCase(text, "OffLine")) {
        if (containsNoCase(text, "File Over"))
            m_fileOver = true;
        if (containsNoCase(text, "Live Over"))
            m_liveOver = true;
    }
    StreamMessageProc proc = m_messageProc;
    void* user = m_user;
    if (proc)
        proc(text, user, nullptr, nullptr);
    leaveCallback(this, gate);
}

void CRtspClientWrapper::onStreamInfo(Json::Value& info)
{
    Memory::TSharedPtr<CRtspClientWrapperGate> gate;
    if (!enterCallback(gate))
        return;
    StreamInfoProc proc = m_settings.streamInfo.infoProc;
    void* user = m_user;
    if (proc) {
        std::string text = info.toStyledString();
        proc(user, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    }
    leaveCallback(this, gate);
}

void CRtspClientWrapper::onFrame(int, Corsa::CMediaFrame& frame)
{
    Memory::TSharedPtr<CRtspClientWrapperGate> gate;
    if (!enterCallback(gate))
        return;
    StreamFrameProc proc = m_frameProc;
    void* user = m_user;
    if (proc && frame.valid())
        proc(frame.getBuffer(), static_cast<int>(frame.size()), user);
    leaveCallback(this, gate);
}

} // namespace Ostrel::Flumen
