/*
 * Turns a stream of frames into fMP4 fragments by feeding CFrame2Fmp4 and holding back the frame
 * that opens the next fragment. setParameter sets the builder up from the SDP, putPacket then
 * takes frames until it returns 1, and getPacket hands out the pieces. The held frame, m_cached,
 * enters the builder only at the next putPacket, so a finished fragment has to be collected before
 * more frames are put. isCacheData closes what is left at the end of the stream.
 */
#include "Http/Transformat/OX2Fmp4Transformat.h"

#include "Corsa/PacketForm.h"
#include "FlumenLog.h"
#include "Http/Transformat/Fmp4SdpInfo.h"
#include "Util/LogRedact.h"

#include <string>

namespace Ostrel::Flumen {

COX2Fmp4Transformat::COX2Fmp4Transformat(uint32_t sourceType, uint32_t destinationType)
    : m_sourceType(sourceType), m_destinationType(destinationType)
{
    FLUMEN_LOG(logDebug, "[%p], CPV2Fmp4Transformat create! \n", static_cast<void*>(this));
    const bool streamed = destinationType == static_cast<uint32_t>(Corsa::formStreamedFmp4);
    m_perFrame = streamed ? 1 : 0;
    m_endMarks = streamed ? 0 : 1;
    m_chunked = streamed ? 1 : 0;
}

COX2Fmp4Transformat::~COX2Fmp4Transformat()
{
    FLUMEN_LOG(logInfo, "[%p], CPV2Fmp4Transformat destroy! \n", static_cast<void*>(this));
}

int COX2Fmp4Transformat::setParameter(const Corsa::TransformatParameterEx* param)
{
    void* self = this;
    Corsa::CSdpParser parser;
    if (param == nullptr || parser.attach(param->text.c_str(), static_cast<int>(param->text.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", self,
                   param ? redactForLog(param->text).c_str() : "");
        return -1;
    }
    Fmp4SdpInfo info;
    if (readFmp4SdpInfo(parser, info, self) < 0)
        return -1;
    m_builder.init(info.frameRate, info.audio, info.sampleRate);
    m_builder.setChunked(m_chunked);
    return 0;
}

// The length of a fragment is known only once the next one starts: a held frame at 1000 and a next
// frame at 1040 give a duration of 40. The next frame then takes the held place and waits,
// pending, for the following putPacket.
int COX2Fmp4Transformat::closeFragment(const Corsa::CMediaFrame& next, int track)
{
    const uint64_t span = next.getPts(0) - m_cached.getPts(0);
    m_builder.setDuration(static_cast<uint32_t>(span), m_endMarks != 0);
    m_cached = next;
    m_cachedTrack = track;
    m_pending = 1;
    return 1;
}

int COX2Fmp4Transformat::putPacket(int track, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || track < 0 || track > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], args invalid, frame:%d, mediaIndex:%d \n", static_cast<void*>(this),
                   frame.valid() ? 1 : 0, track);
        return -1;
    }
    if (m_cached.valid() && m_pending) {
        if (m_builder.addFrame(m_cached) < 0) {
            FLUMEN_LOG(logError, "[%p], put new slice fail \n", static_cast<void*>(this));
            // Drops the held frame, so that the next call does not offer it to the builder again.
            m_cached = Corsa::CMediaFrame();
            return -1;
        }
        m_pending = 0;
    }
    // Until a frame is held, unmarked frames have no fragment to join and are dropped with a
    // result of 0.
    if (!m_cached.valid() && frame.getSlice() == Corsa::sliceNone)
        return 0;
    m_collected = 0;
    const bool video = Corsa::FrameType::isVideo(frame.getType());
    if (video && m_cached.valid())
        m_lastVideoInterval = frame.getPts(0) - m_cached.getPts(0);
    if (frame.getSlice() != Corsa::sliceFirst) {
        if (m_perFrame && video)
            return closeFragment(frame, track);
        if (m_builder.addFrame(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], put frame fail \n", static_cast<void*>(this));
            return -1;
        }
        return 0;
    }
    if (m_cached.valid())
        return closeFragment(frame, track);
    // Runs when a first frame is held, before it reaches the builder, so DECODEFROMPTS has to be
    // set before that frame is put.
    if (m_decodeFromPts) {
        m_builder.setDecodeTime(frame.getPts(0));
        m_decodeFromPts = false;
    }
    m_cached = frame;
    m_pending = 1;
    m_cachedTrack = track;
    return 0;
}

int COX2Fmp4Transformat::getPacket(int track, Corsa::CMediaFrame& out)
{
    if (track < 0 || track > maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    m_collected = 1;
    return m_builder.GetFrame(out);
}

int COX2Fmp4Transformat::setOption(const char* name, const void*, int)
{
    if (name && std::string(name) == "DECODEFROMPTS") {
        m_decodeFromPts = true;
        return 0;
    }
    return -1;
}

void COX2Fmp4Transformat::setFrameInfo(Corsa::CMediaFrame&, Corsa::CMediaFrame&) {}

bool COX2Fmp4Transformat::isCacheData(int& track)
{
    // No next frame exists to measure against, so the last one is given the builder's frame
    // duration. m_lastVideoInterval runs from the held frame to the latest video frame: held at
    // 1000, latest at 1080, frame duration 40 gives 80 + 40 = 120.
    const uint32_t duration = static_cast<uint32_t>(m_lastVideoInterval) + m_builder.getFrameDuration();
    FLUMEN_LOG(logInfo, "[%p], cache data:%u \n", static_cast<void*>(this), duration);
    m_builder.setDuration(duration, m_endMarks != 0);
    track = m_cachedTrack;
    return m_collected == 0;
}

} // namespace Ostrel::Flumen
