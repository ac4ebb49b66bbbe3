#include "Http/HttpFlv/Transformat/Frame2Flv.h"

#include "Corsa/MediaFrame.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"

#include <cstring>

namespace Ostrel::Flumen {

void writeFlvTagHeader(uint8_t* out, uint8_t type, uint32_t dataSize, uint32_t time)
{
    out[0] = type;
    writeBe24(out + 1, dataSize);
    writeBe24(out + 4, time & 0xFFFFFF);
    out[7] = static_cast<uint8_t>(time >> 24);
    out[8] = out[9] = out[10] = 0;
}

CFrame2Flv::CFrame2Flv()
{
    FLUMEN_LOG(logDebug, "[%p], create CFrame2Flv \n", static_cast<void*>(this));
}

CFrame2Flv::~CFrame2Flv()
{
    FLUMEN_LOG(logInfo, "[%p], destory CFrame2Flv \n", static_cast<void*>(this));
}

int CFrame2Flv::PutFrame(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t frameType, uint32_t sampleRate,
                         uint32_t videoEncType, uint32_t audioEncType)
{
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], args invalid, buf is null \n", static_cast<void*>(this));
        return -1;
    }
    m_lastFrameType = frameType;
    const int type = static_cast<int>(frameType);
    if (Corsa::FrameType::isVideo(type))
        return ProcessVideo2Flv(buf, len, timestamp, frameType, videoEncType);
    if (type == Corsa::FrameType::audio)
        return ProcessAudio2Flv(buf, len, timestamp, sampleRate, audioEncType);
    return -1;
}

int CFrame2Flv::ProcessVideo2Flv(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t frameType,
                                 uint32_t videoEncType)
{
    if (!buf || !m_video.video_nal_unit) {
        FLUMEN_LOG(logError, "[%p], args invalid src:%p\n", static_cast<void*>(this), static_cast<const void*>(buf));
        return -1;
    }
    if (m_videoTimeBase == 0)
        m_videoTimeBase = timestamp;
    m_video.clearFrame();
    if (Video2FlvStream(buf, len, &m_video, 0, static_cast<int>(frameType), videoEncType, 0) != 0) {
        FLUMEN_LOG(logError, "[%p], Video2FlvStream failed \n", static_cast<void*>(this));
        return -1;
    }
    writeFlvTagHeader(m_videoTagHeader, FlvTag::video, m_video.bodyLength(),
                      static_cast<uint32_t>(timestamp - m_videoTimeBase));
    return 0;
}

int CFrame2Flv::ProcessAudio2Flv(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t sampleRate,
                                 uint32_t audioEncType)
{
    if (!buf || sampleRate == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (m_audioTimeBase == 0)
        m_audioTimeBase = timestamp;
    m_audio = Flv_Audio_Packet{};
    if (Audio2FlvStream(buf, len, &m_audio, 0, sampleRate, audioEncType) != 0) {
        FLUMEN_LOG(logError, "[%p], Audio2FlvStream failed \n", static_cast<void*>(this));
        return -1;
    }
    writeFlvTagHeader(m_audioTagHeader, FlvTag::audio, m_audio.len + 2,
                      static_cast<uint32_t>(timestamp - m_audioTimeBase));
    return 0;
}

uint32_t CFrame2Flv::GetPackLen() const
{
    const int type = static_cast<int>(m_lastFrameType);
    if (Corsa::FrameType::isVideo(type)) {
        if (!m_video.video_nal_unit) {
            FLUMEN_LOG(logError, "[%p], h264_nal_unit buf is null \n", static_cast<const void*>(this));
            return 0;
        }
        return FlvTag::headerSize + m_video.bodyLength() + FlvTag::previousSize;
    }
    if (type == Corsa::FrameType::audio)
        return m_audio.len + 17;
    return 0;
}

int CFrame2Flv::GetFrame(uint8_t* buf, uint32_t bufLen)
{
    const int type = static_cast<int>(m_lastFrameType);
    const bool video = Corsa::FrameType::isVideo(type);
    if (!buf || (video && !m_video.video_nal_unit)) {
        FLUMEN_LOG(logError, "[%p], args invalid buf:%p\n", static_cast<void*>(this), static_cast<void*>(buf));
        return -1;
    }
    if (!video && type != Corsa::FrameType::audio)
        return 0;
    const uint32_t need = GetPackLen();
    if (bufLen < need) {
        FLUMEN_LOG(logError, "[%p], buflen: %u is not enough than taglen:%u \n", static_cast<void*>(this), bufLen,
                   need);
        return -1;
    }
    uint8_t* p = buf;
    if (video) {
        std::memcpy(p, m_videoTagHeader, FlvTag::headerSize);
        p += FlvTag::headerSize;
        std::memcpy(p, m_video.tag, sizeof m_video.tag);
        p += sizeof m_video.tag;
        for (uint32_t i = 0; i < m_video.maxNum && m_video.video_nal_unit[i].size; ++i) {
            const FlvNalUnit& unit = m_video.video_nal_unit[i];
            std::memcpy(p, unit.length, 4);
            std::memcpy(p + 4, unit.data, unit.size - 4);
            p += unit.size;
        }
        writeBe32(p, FlvTag::headerSize + m_video.bodyLength());
        return 0;
    }
    std::memcpy(p, m_audioTagHeader, FlvTag::headerSize);
    p += FlvTag::headerSize;
    std::memcpy(p, m_audio.tag, sizeof m_audio.tag);
    p += sizeof m_audio.tag;
    if (m_audio.len)
        std::memcpy(p, m_audio.data, m_audio.len);
    p += m_audio.len;
    writeBe32(p, m_audio.len + 13);
    return 0;
}

} // namespace Ostrel::Flumen
