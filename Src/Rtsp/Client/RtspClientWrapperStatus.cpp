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
        case rtspStatusCode(rtspStatusServiceUnavailable):
            return STREAM_STATUS_UNAVAILABLE;
        case rtspCodeAuthExhausted:
            return STREAM_STATUS_AUTH_EXHAUSTED;
        case rtspCodeExtError0:
            return STREAM_STATUS_EXT_ERROR0;
        case rtspCodeExtError1:
            return STREAM_STATUS_EXT_ERROR1;
        default:
            return STREAM_STATUS_FAILED;
        }
    case MSG_RTSP_READY:
        return STREAM_STATUS_READY;
    case MSG_RTSP_PAUSE:
        return STREAM_STATUS_PAUSED;
    case MSG_RTSP_PLAY:
        return STREAM_STATUS_PLAYING;
    case MSG_RTSP_FINISH:
        return STREAM_STATUS_FINISHED;
    case MSG_RTSP_AUTH:
        return value == rtspStatusCode(rtspStatusAccountBlocked) ? STREAM_STATUS_ACCOUNT_BLOCKED : STREAM_STATUS_AUTH_REFUSED;
    case MSG_RTSP_USRMSG:
        // The session only posts user codes 0..999.
        if (code < 0 || code > 999)
            return -1;
        return STREAM_STATUS_USER_BASE + static_cast<int>(code);
    case MSG_RTSP_REDIRECT:
        return STREAM_STATUS_REDIRECTED;
    case MSG_RTSP_PAUSE_SUPPORT:
        if (code != 0) {
            FLUMEN_LOG(logDebug, "the device support pause\n");
            return STREAM_STATUS_PAUSE_SUPPORTED;
        }
        FLUMEN_LOG(logDebug, "the device don't support pause\n");
        return STREAM_STATUS_PAUSE_UNSUPPORTED;
    case MSG_RTSP_LIVE_OVER:
        return STREAM_STATUS_LIVE_OVER;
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
    if (status == STREAM_STATUS_FAILED) {
        flag = false;
        m_endGiven = endStatus;
        callState(endStatus);
        callState(STREAM_STATUS_FAILED);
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
    if (endOfStreamRule(m_fileOver, STREAM_STATUS_FINISHED, status))
        return;
    if (endOfStreamRule(m_liveOver, STREAM_STATUS_LIVE_OVER, status))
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
