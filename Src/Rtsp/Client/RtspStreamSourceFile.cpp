// The playback source of a remote device's recording: one source per
// request, with the driver's play control (pause, speed, seeks).
#include "Rtsp/Client/RtspStreamSource.h"

#include "FlumenLog.h"
#include "Rtsp/Client/RtspClient.h"

#include <new>

namespace Ostrel::Flumen {

// Feeds a recording from the RTSP driver to the attached frame procedure. The constructor makes
// the driver with onFrame as its callback; start attaches the procedure, builds the URL and
// launches the driver, and each frame then passes through onFrame to handOn. The driver comes from
// a nothrow new, so it can be null and the control methods test it before use. A failed driver
// start or an invalid frame sets m_state to failed; start is refused unless the state is idle,
// which stop restores when its detach returns 0.
CRtspFileStream::CRtspFileStream(const std::string& url, const std::string& user, const std::string& password)
    : CRtspStreamSourceBase(url, user, password)
{
    m_rtsp_client = new (std::nothrow) CRtspClient(CRtspClient::FrameProc(&CRtspFileStream::onFrame, this));
}

CRtspFileStream::~CRtspFileStream() { closeDriver(); }

void CRtspFileStream::destroy() { delete this; }

Fundus::CVersion CRtspFileStream::getVersion()
{
    return Fundus::CVersion("Rtsp.MediaFileStream", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CRtspFileStream::state() { return m_state.load(); }

void CRtspFileStream::onFrame(int, Corsa::CMediaFrame& frame)
{
    enterCallback();
    if (frame.valid())
        m_last_frame_time = frame.getUtc();
    else
        m_state = stateFailed; // the driver's report of a failure or of the end
    // Invalid frames are handed on as well, after m_state has changed, so a receiver that reads
    // state() here already sees the failure.
    handOn(frame);
    leaveCallback();
}

bool CRtspFileStream::start(FrameProc proc)
{
    std::string url;
    int ret;
    {
        // The lock covers the state check, the attach and the copying of the URL. The driver is
        // started after its release, from the local copy.
        Fundus::CGuard guard(m_mutex);
        if (m_state != stateIdle)
            return false;
        ret = m_signal.attach(proc);
        // Only a result of 1 goes on to start the driver. A larger one is success without a start,
        // 0 or less is failure.
        if (ret != 1)
            return ret > 0;
        url = m_url;
        // An extension of 1 to 255 characters is appended; one of 256 is left out whole and the
        // plain URL is played.
        if (!m_extended_url.empty() && m_extended_url.size() <= 255)
            url += m_extended_url;
        giveRecvBuf();
    }
    if (!m_rtsp_client || !m_rtsp_client->start(url, m_user, m_password, "RtpOverRtsp")) {
        FLUMEN_LOG(logError, "[%p], rtsp client start: failured \n", static_cast<void*>(this));
        m_state = stateFailed;
        return false;
    }
    return true;
}

bool CRtspFileStream::stop(FrameProc proc)
{
    // Detaching waits for the procedure running elsewhere: no lock held.
    const int ret = m_signal.detach(proc);
    // Only 0 goes on to reset the state and stop the driver. A positive result returns true with
    // the driver left running, a negative one returns false.
    if (ret != 0)
        return ret >= 0;
    {
        Fundus::CGuard guard(m_mutex);
        m_state = stateIdle;
    }
    if (m_rtsp_client)
        m_rtsp_client->stop();
    return true;
}

bool CRtspFileStream::pause()
{
    if (!m_rtsp_client || !m_rtsp_client->pause()) {
        FLUMEN_LOG(logError, "[%p], rtsp client pause: failured \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

bool CRtspFileStream::resume()
{
    if (!m_rtsp_client || !m_rtsp_client->resume()) {
        FLUMEN_LOG(logError, "[%p], rtsp client play: failured \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

bool CRtspFileStream::setSpeed(float speed)
{
    if (m_rtsp_client)
        m_rtsp_client->setSpeed(speed);
    return true;
}

bool CRtspFileStream::seek(uint32_t pos, int flag)
{
    if (flag != 0)
        return false;
    if (m_rtsp_client)
        m_rtsp_client->seekByPos(static_cast<uint64_t>(pos));
    return true;
}

bool CRtspFileStream::seekByTime(const Fundus::CTime& time)
{
    // The order matters to the driver, which gets a bare array: the weekday stands fourth, between
    // the day and the hour.
    const uint32_t fields[7] = {static_cast<uint32_t>(time.year),    static_cast<uint32_t>(time.month),
                                static_cast<uint32_t>(time.day),     static_cast<uint32_t>(time.weekday),
                                static_cast<uint32_t>(time.hour),    static_cast<uint32_t>(time.minute),
                                static_cast<uint32_t>(time.second)};
    if (!m_rtsp_client || !m_rtsp_client->seekByTime(fields)) {
        FLUMEN_LOG(logError, "[%p], rtsp client seekByTime: failured \n", static_cast<void*>(this));
        return false;
    }
    // Written only once the driver has accepted the seek. It holds the target time until the next
    // valid frame replaces it with its own UTC.
    m_last_frame_time = static_cast<double>(time.makeTime());
    return true;
}

bool CRtspFileStream::seekBySeconds(int seconds, int flag)
{
    if (flag != 0) {
        // Frame stepping is not offered.
        FLUMEN_LOG(logError, "[%p], rtsp client stepFrame: failured \n", static_cast<void*>(this));
        return false;
    }
    if (m_rtsp_client)
        m_rtsp_client->seekBySeconds(static_cast<float>(seconds));
    return true;
}

bool CRtspFileStream::getSpeed(float& speed)
{
    // Without a driver the speed reads as 1.0 and the call still succeeds.
    speed = m_rtsp_client ? m_rtsp_client->getSpeed() : 1.0f;
    return true;
}

bool CRtspFileStream::getError(int& code)
{
    code = m_rtsp_client ? m_rtsp_client->getErrorCode() : -1;
    return true;
}

} // namespace Ostrel::Flumen
