// The live source of a remote device's channel: the driver runs from the
// first consumer to the last; its settings are in RtspStreamSourceRealOptions.cpp.
#include "Rtsp/Client/RtspStreamSource.h"

#include "Flumen/ICapacitySet.h"
#include "FlumenLog.h"
#include "Rtsp/Client/RtspClient.h"
#include "Util/LogRedact.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"

#include <new>

namespace Ostrel::Flumen {

// Shares one live driver among several consumers. start attaches a procedure and launches the
// driver when attach returns 1; onFrame hands each frame on; stop detaches and shuts the driver
// down when detach returns 0. start is accepted while the state is running or stopped. An invalid
// frame turns running into failed, after which start is refused until a stop whose detach returns
// 0 sets the state to stopped. The driver comes from a nothrow new and can be null.
CRtspRealStream::CRtspRealStream(const RtspRealStreamKey& key)
    : CRtspStreamSourceBase(key.url, key.user, key.password), m_key(key)
{
    m_rtsp_client = new (std::nothrow) CRtspClient(CRtspClient::FrameProc(&CRtspRealStream::onFrame, this));
}

CRtspRealStream::~CRtspRealStream()
{
    FLUMEN_LOG(logInfo, "[%p], CRtspRealStream destroy \n", static_cast<void*>(this));
    closeDriver();
}

void CRtspRealStream::destroy() { delete this; }

Fundus::CVersion CRtspRealStream::getVersion()
{
    return Fundus::CVersion("Rtsp.MediaRealStream", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CRtspRealStream::state() { return m_state.load(); }

void CRtspRealStream::onFrame(int, Corsa::CMediaFrame& frame)
{
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame type=%c, valid=%d \n", static_cast<void*>(this),
                   static_cast<char>(frame.getType()), frame.valid() ? 1 : 0);
    enterCallback();
    if (frame.valid()) {
        m_last_frame_time = frame.getUtc();
        Stream::CMediaFrame packet = frame.getPacket();
        packet.setStreamType(m_stream_type);
    } else {
        // The driver's report of a failure or of the end.
        int32_t running = stateRunning;
        // Only a running source becomes failed. If stop has already set the state to stopped, a
        // late invalid frame leaves it so and the next start is still accepted.
        m_state.compare_exchange_strong(running, stateFailed);
        FLUMEN_LOG(logWarn, "[%p], invalid frame \n", static_cast<void*>(this));
    }
    handOn(frame);
    leaveCallback();
}

// A missing component, a failed query and a document without commonSet.privateStream all give
// false. Only the presence of the key counts, so a privateStream of false still gives true.
bool CRtspRealStream::privateStreamCapable()
{
    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID("Local"), Component::ServerInfo::none);
    if (caps.empty())
        return false;
    Json::Value doc;
    return caps->getConfigCaps(doc) && doc.isObject() && doc["commonSet"].isObject() &&
           doc["commonSet"].isMember("privateStream");
}

// Reads several settings, so the caller must hold m_mutex, as start does. For a base URL U with
// multicast and private packets, but without the local capability, the result is
// U&unicast=false&oxpacket=true.
std::string CRtspRealStream::startUrl()
{
    std::string url = m_url;
    if (m_multicast) {
        url += "&unicast=false";
        if (m_private_packet)
            url += privateStreamCapable() ? "&packtype=RtpPrivate" : "&oxpacket=true";
    }
    if (m_srtp_mode == CRtspUrlParser::srtpMikeyServer)
        url += "&srtpmode=1";
    // The extension comes last, after the generated parameters; one longer than 255 characters is
    // dropped whole, not cut.
    if (!m_extended_url.empty() && m_extended_url.size() <= 255)
        url += m_extended_url;
    return url;
}

bool CRtspRealStream::start(FrameProc proc)
{
    void* self = static_cast<void*>(this);
    FLUMEN_LOG(logDebug, "[%p], rtsp real stream start, status=%d \n", self, state());
    FLUMEN_LOG(logDebug, "[%p], consumers attached: %d\n", self, m_signal.stat());
    std::string url, transport;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_state != stateRunning && m_state != stateStopped)
            return false;
        FLUMEN_LOG(logDebug, "[%p], CRtspRealStream::start\n", self);
        const int ret = m_signal.attach(proc);
        // Attaching the same procedure again is success and must not start the driver a second
        // time.
        if (ret == Fundus::Detail::signalAlreadyAttached)
            return true;
        FLUMEN_LOG(logDebug, "[%p], CRtspRealStream::start ret=%d \n", self, ret);
        // Only 1 goes on to launch the driver. Another positive result returns true at once, since
        // the driver is then already in use.
        if (ret != 1)
            return ret > 0;
        url = startUrl();
        transport = m_transport;
        giveRecvBuf();
    }
    FLUMEN_LOG(logDebug, "[%p], CRtspRealStream::start,url=%s, transport_type=%s\n", self, redactUrlForLog(url).c_str(),
               transport.c_str());
    if (!m_rtsp_client || !m_rtsp_client->start(url, m_user, m_password, transport)) {
        // The procedure was attached before the driver was tried, so a failed start has to take it
        // off again; otherwise its next start would be answered as already attached.
        m_signal.detach(proc);
        FLUMEN_LOG(logError, "[%p], rtsp client start: failured!!!\n", self);
        return false;
    }
    m_state = stateRunning;
    FLUMEN_LOG(logDebug, "[%p], CRtspRealStream::start finish, state=%d \n", self, state());
    return true;
}

bool CRtspRealStream::stop(FrameProc proc)
{
    void* self = static_cast<void*>(this);
    FLUMEN_LOG(logInfo, "[%p], CRtspRealStream::stop  \n", self);
    // Called without m_mutex, because detaching can wait for a procedure that is still running.
    const int ret = m_signal.detach(proc);
    FLUMEN_LOG(logInfo, "[%p], CRtspRealStream::stop ret=%d \n", self, ret);
    FLUMEN_LOG(logDebug, "[%p], consumers attached: %d\n", self, m_signal.stat());
    // A positive result leaves the driver and the state as they are and reports success; a
    // negative one reports failure.
    if (ret != 0)
        return ret >= 0;
    if (m_rtsp_client)
        m_rtsp_client->stop();
    m_state = stateStopped;
    FLUMEN_LOG(logInfo, "[%p], CRtspRealStream::stop finish, state=%d \n", self, state());
    return true;
}

bool CRtspRealStream::getSpeed(float& speed)
{
    speed = 1.0f;
    return true;
}

bool CRtspRealStream::getError(int& code)
{
    // Without a driver the call fails and leaves code untouched, whereas the file source reports
    // -1 and succeeds.
    if (!m_rtsp_client) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_client is null! \n", static_cast<void*>(this));
        return false;
    }
    code = m_rtsp_client->getErrorCode();
    return true;
}

bool CRtspRealStream::setIFrame()
{
    if (!m_rtsp_client) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_client is null! \n", static_cast<void*>(this));
        return false;
    }
    return m_rtsp_client->setIFrame();
}

} // namespace Ostrel::Flumen
