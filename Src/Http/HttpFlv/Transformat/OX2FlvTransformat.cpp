#include "Http/HttpFlv/Transformat/OX2FlvTransformat.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Rtmp/Transformat/PrivateFramePayload.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

namespace {
constexpr int maxMediaIndex = 8;
}

COX2FlvTransformat::COX2FlvTransformat(uint32_t, uint32_t)
    : m_flv(new (std::nothrow) CFrame2Flv())
{
    FLUMEN_LOG(logDebug, "[%p], CFrame2FlvTransformat create! \n", static_cast<void*>(this));
}

COX2FlvTransformat::~COX2FlvTransformat()
{
    m_flv.reset();
    FLUMEN_LOG(logInfo, "[%p], CFrame2FlvTransformat destroy! \n", static_cast<void*>(this));
}

int COX2FlvTransformat::setParameter(const Corsa::TransformatParameterEx* param)
{
    Corsa::CSdpParser sdp;
    if (!param || sdp.attach(param->text.c_str(), static_cast<int>(param->text.size())) != 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                   param ? redactForLog(param->text).c_str() : "");
        return -1;
    }
    Corsa::CSdpHelper helper(sdp);
    int videoIndex = -1;
    m_videoType = static_cast<uint32_t>(sdp.getVideoSubType(videoIndex));
    if (videoIndex >= 0 && helper.getFps(videoIndex) > 0)
        m_frameRate = static_cast<uint32_t>(helper.getFps(videoIndex));
    int audioIndex = -1;
    m_audioType = static_cast<uint32_t>(sdp.getAudioSubType(audioIndex));
    if (m_audioType != Corsa::sdpAudioG711U && m_audioType != Corsa::sdpAudioG711A &&
        m_audioType != Corsa::sdpAudioAac)
        FLUMEN_LOG(logWarn, "[%p], unsupported audio enc:%d sample\n", static_cast<void*>(this),
                   static_cast<int>(m_audioType));
    if (audioIndex >= 0) {
        const int rate = helper.getSample(audioIndex);
        if (m_audioType == Corsa::sdpAudioAac) {
            m_sampleRate = static_cast<uint32_t>(rate);
        } else if (m_audioType == Corsa::sdpAudioG711U || m_audioType == Corsa::sdpAudioG711A) {
            m_sampleRate = static_cast<uint32_t>(rate);
            if (rate != 8000)
                FLUMEN_LOG(logWarn, "[%p], PCM unsupported %d sample\n", static_cast<void*>(this), rate);
        }
    }
    FLUMEN_LOG(logDebug, "[%p], video m_videoType is :%d; audio m_audioType is :%d, samples: %d\n",
               static_cast<void*>(this), static_cast<int>(m_videoType), static_cast<int>(m_audioType),
               static_cast<int>(m_sampleRate));
    return 0;
}

int COX2FlvTransformat::putPacket(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || mediaIndex < 0 || mediaIndex >= maxMediaIndex || !m_flv) {
        FLUMEN_LOG(logError, "[%p], args invalid, frame:%d, mediaIndex:%d, m_flv:%p \n", static_cast<void*>(this),
                   frame.valid() ? 1 : 0, mediaIndex, static_cast<void*>(m_flv.get()));
        return -1;
    }
    if (m_frame.valid()) {
        FLUMEN_LOG(logError, "[%p], still has frame not transformat complete\n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t* buf = frame.getBuffer();
    const uint32_t len = static_cast<uint32_t>(frame.size());
    uint32_t payloadLen = 0;
    const int head = privateFramePayload(this, buf, len, payloadLen);
    if (head <= 0) {
        FLUMEN_LOG(logError, "[%p], GetHeaderLength head_len: %d invalid \n", static_cast<void*>(this), head);
        return -1;
    }
    if (m_flv->PutFrame(buf + head, payloadLen, frame.getPts(0), static_cast<uint32_t>(frame.getType()),
                        m_sampleRate, m_videoType, m_audioType) != 0) {
        FLUMEN_LOG(logError, "[%p], m_flv putframe error frame.getType = %d \n", static_cast<void*>(this),
                   frame.getType());
        return -1;
    }
    m_frame = frame;
    return 1;
}

int COX2FlvTransformat::getPacket(int mediaIndex, Corsa::CMediaFrame& out)
{
    if (mediaIndex < 0 || mediaIndex >= maxMediaIndex || !m_flv) {
        FLUMEN_LOG(logError, "[%p], args invalid, mediaIndex:%d, m_flv:%p \n", static_cast<void*>(this), mediaIndex,
                   static_cast<void*>(m_flv.get()));
        return -1;
    }
    if (!m_frame.valid())
        return -1;
    const uint32_t size = m_flv->GetPackLen();
    if (size == 0) {
        m_frame.reset();
        return -1;
    }
    Corsa::CMediaFrame tag(size);
    if (!tag.valid() || !tag.setSize(size)) {
        FLUMEN_LOG(logError, "[%p], m_frame alloc failed!\n", static_cast<void*>(this));
        m_frame.reset();
        return -1;
    }
    const int written = m_flv->GetFrame(tag.getBuffer(), size);
    m_frame.reset();
    if (written != 0) {
        FLUMEN_LOG(logError, "[%p], GetFrame failed!\n", static_cast<void*>(this));
        return -1;
    }
    out = tag;
    return 0;
}

} // namespace Ostrel::Flumen
