// What the real-time and playback RTSP sources share: the frame hand-on,
// the receive settings for the driver, and the driver's end.
#include "Rtsp/Client/RtspStreamSource.h"

#include "Rtsp/Client/RtspClient.h"

#include "FlumenLog.h"

#include "Fundus/Thread.h"

#include <cstring>
#include <limits>

namespace Ostrel::Flumen {

CRtspStreamSourceBase::CRtspStreamSourceBase(const std::string& url, const std::string& user,
                                             const std::string& password)
    : m_url(url), m_user(user), m_password(password)
{
}

CRtspStreamSourceBase::~CRtspStreamSourceBase() = default;

void CRtspStreamSourceBase::closeDriver()
{
    if (m_rtsp_client) {
        // No frame reaches this object once the callback is empty; the
        // driver then goes on its reactor.
        m_rtsp_client->clearFrameProc();
        m_rtsp_client->Close();
        m_rtsp_client = nullptr;
    }
    // A frame still being handed on by another thread finishes first; one of
    // this very thread (destroyed from its own frame procedure) cannot.
    while (m_in_callback.load() && m_callback_thread.load() != std::this_thread::get_id())
        Fundus::CThread::sleep(10);
}

bool CRtspStreamSourceBase::getTime(Fundus::CTime& time)
{
    const double seconds = m_last_frame_time.load();
    if (seconds <= 0)
        return false;
    time = Fundus::CTime(static_cast<uint64_t>(seconds));
    return true;
}

void CRtspStreamSourceBase::giveRecvBuf()
{
    if (!m_rtsp_client)
        return;
    // The record of the receive-buffer option: the UDP size, then the TCP size.
    const uint32_t sizes[2] = {m_udp_recv_buf, m_tcp_recv_buf};
    uint64_t value = 0;
    std::memcpy(&value, sizes, sizeof(value));
    m_rtsp_client->setRecvBuf(value);
}

bool CRtspStreamSourceBase::readDisorderWindow(const Json::Value& value)
{
    if (!value.isObject() || !value["Type"].isIntegral() || !value["Value"].isIntegral())
        return false;
    m_disorder_window.type = value["Type"].asInt();
    m_disorder_window.value = value["Value"].asInt();
    return true;
}

bool readUnsignedOption(const Json::Value& value, uint32_t& out)
{
    if (!value.isIntegral() || value.asLargestInt() < 0 ||
        value.asLargestUInt() > std::numeric_limits<uint32_t>::max())
        return false;
    out = static_cast<uint32_t>(value.asLargestUInt());
    return true;
}

void CRtspStreamSourceBase::takeRecvBufSize(const Json::Value& value, const char* firstWarning,
                                            const char* secondWarning)
{
    // Sizes this small are most likely a mistake of units.
    constexpr uint32_t lowRecvBuf = 8191;
    uint32_t size = 0;
    if (!readUnsignedOption(value, size))
        return;
    m_udp_recv_buf = m_tcp_recv_buf = size;
    if (size >= 1 && size <= lowRecvBuf) {
        FLUMEN_LOG(logWarn, firstWarning, static_cast<void*>(this), static_cast<int>(size));
        FLUMEN_LOG(logWarn, secondWarning, static_cast<void*>(this), static_cast<int>(size));
    }
}

bool CRtspStreamSourceBase::giveDisorderWindow(const DisorderWindow& window)
{
    if (window.type < 0) {
        FLUMEN_LOG(logWarn, "[%p], Maybe m_disorder_window.type:%d unsupport, please confirm !\n",
                   static_cast<void*>(this), window.type);
        return true;
    }
    if (!m_rtsp_client)
        return false;
    m_rtsp_client->setDisorderWindow(reinterpret_cast<const uint8_t*>(&window));
    return true;
}

void CRtspStreamSourceBase::enterCallback()
{
    m_callback_thread = std::this_thread::get_id();
    m_in_callback = true;
}

void CRtspStreamSourceBase::leaveCallback()
{
    m_in_callback = false;
    m_callback_thread = std::thread::id();
}

void CRtspStreamSourceBase::handOn(Corsa::CMediaFrame& frame)
{
    // The consumers share the driver's storage: no copy.
    const Stream::CMediaFrame packet = frame.getPacket();
    m_signal.emit(packet);
}

} // namespace Ostrel::Flumen
