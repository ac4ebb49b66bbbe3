#include "Rtsp/Client/ClientTalkStreamSource.h"

#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Rtsp/Client/ClientPushFrameCheck.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/FrameInfoParser.h"
#include "Util/LogRedact.h"

#include <climits>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// The audio encoding of a private audio frame, -1 when the frame does not
// describe one. Reads no byte past the frame's size.
int frameAudioEncoding(const Corsa::CMediaFrame& frame)
{
    const uint8_t* buffer = frame.valid() ? frame.getBuffer() : nullptr;
    if (!buffer)
        return -1;
    const int size = frame.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(frame.size());
    if (check_valid_frame(buffer, size) < 0)
        return -1;
    AudioFrameInfo audio;
    if (CFrameInfoParser::parseAudioInfo(buffer, privateHeaderLength(buffer), &audio) < 0)
        return -1;
    for (const AudioTrackInfo& track : audio.tracks)
        if (track.initialised)
            return static_cast<int>(track.encodeType);
    return -1;
}

// The medium of the SDP that a talk frame for that media index goes out on.
// The index is the medium's position when the session sends RTP, but with
// the private packing over TCP it is the interleaved channel's half, which
// need not be a position at all; the back channel is then found by its
// direction.
int backChannelMedia(const Corsa::CSdpParser& sdp, int mediaIndex)
{
    const int total = sdp.getMediaTotal();
    if (mediaIndex >= 0 && mediaIndex < total && sdp.getSendRecvAttr(mediaIndex) == Corsa::sdpSendOnly)
        return mediaIndex;
    for (int i = 0; i < total; ++i)
        if (sdp.getSendRecvAttr(i) == Corsa::sdpSendOnly)
            return i;
    return mediaIndex;
}

} // namespace

COnvifTalkStreamSource::COnvifTalkStreamSource(const std::string& sdpText)
{
    m_param.type = Corsa::paramSdpIndexTracks;
    m_param.setText(sdpText);
}

COnvifTalkStreamSource::~COnvifTalkStreamSource() = default;

int COnvifTalkStreamSource::init(Corsa::SourceEventProc eventProc)
{
    Fundus::CGuard guard(m_lock);
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], init onvif talk source failed,invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    m_event_proc = eventProc;
    m_event_proc(Corsa::streamEventInitSdpSuccess, &m_param);
    return 0;
}

int COnvifTalkStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], start onvif talk source failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_lock);
    m_frame_proc = frameProc;
    m_started = true;
    return 0;
}

int COnvifTalkStreamSource::stop()
{
    Fundus::CGuard guard(m_lock);
    m_frame_proc = Corsa::SourceFrameProc();
    m_started = false;
    m_check_state = checkNext;
    return 0;
}

void COnvifTalkStreamSource::setReleaseNotice(const ReleaseNotice& notice)
{
    Fundus::CGuard guard(m_lock);
    m_release_notice = notice;
}

void COnvifTalkStreamSource::destroy()
{
    // The owner of the pointer lets go first (waiting for a put of its own
    // under way), so that nothing reaches the source once it is deleted.
    ReleaseNotice notice;
    {
        Fundus::CGuard guard(m_lock);
        notice = m_release_notice;
    }
    if (!notice.empty())
        notice();
    {
        Fundus::CGuard guard(m_lock);
        m_started = false;
        m_check_state = checkNext;
    }
    delete this;
}

int COnvifTalkStreamSource::checkState()
{
    Fundus::CGuard guard(m_lock);
    return m_check_state;
}

int COnvifTalkStreamSource::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    Fundus::CGuard guard(m_lock);
    if (!m_started) {
        FLUMEN_LOG(logError, "[%p], Has not started\n", static_cast<void*>(this));
        return 0;
    }
    if (const char* fault = hostFrameFault(frame)) {
        FLUMEN_LOG(logError, "[%p], talk frame refused: %s\n", static_cast<void*>(this), fault);
        return -1;
    }
    if (m_check_state == checkNext)
        m_check_state = isPacketValid(mediaIndex, frame) < 0 ? checkRefused : checkAccepted;
    if (m_check_state == checkAccepted && !m_frame_proc.empty())
        m_frame_proc(mediaIndex, frame);
    return 0;
}

int COnvifTalkStreamSource::isPacketValid(int mediaIndex, Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    const int encoding = frameAudioEncoding(frame);
    if (encoding < 0) {
        FLUMEN_LOG(logWarn, "[%p], fail to parse audioInfo\n", self);
        return 0;
    }
    Corsa::CSdpParser sdp;
    if (sdp.attach(m_param.text) < 0) {
        FLUMEN_LOG(logWarn, "[%p], fail to attach sdp\n", self);
        return 0;
    }
    char name[65] = {};
    sdp.getPayloadName(backChannelMedia(sdp, mediaIndex), name, 64);
    if (COXAudioHeader::checkAudioEncode(name, encoding))
        return 0;
    FLUMEN_LOG(logError, "[%p], frame is invalid, frameEncType:%d, sdpAudioEncName:%s\n", self, encoding, redactForLog(name).c_str());
    return -1;
}

int COnvifTalkStreamSource::updateTransformatParam(const Corsa::TransformatParameter& record)
{
    Fundus::CGuard guard(m_lock);
    if (m_event_proc.empty()) {
        FLUMEN_LOG(logError, "[%p], update onvif talk source TransformatParam failed: m_event_proc is empty\n",
                   static_cast<void*>(this));
        return -1;
    }
    std::memcpy(m_param.text, record.text, sizeof m_param.text);
    m_param.text[sizeof m_param.text - 1] = '\0';
    m_event_proc(Corsa::streamEventInitSdpChange, &m_param);
    m_check_state = checkNext;
    return 0;
}

int COnvifTalkStreamSource::updateTransformatParam(const Corsa::TransformatParameterEx& param)
{
    Corsa::TransformatParameter record;
    record.setText(param.text);
    return updateTransformatParam(record);
}

} // namespace Ostrel::Flumen
