/*
 * Adapts private media frames to RTMP output: it strips the private header, settles the codec,
 * decides which frame must carry the sequence header, and passes the payload to CFrame2Rtmp. Work
 * goes in pairs: after putPacket accepts a frame, getPacket is called until it returns -1, and
 * only then is the next frame taken. m_cached marks that a frame is still being collected. Options
 * and session parameters feed the same packer, and their order matters, because setParameter arms
 * the sequence headers again and applies the stored time mode.
 */
#include "Rtmp/Transformat/OX2RtmpTransformat.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Rtmp/Transformat/PrivateFramePayload.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Codec class of a private encoding; -1 when the RTMP side carries none.
int codecClassOf(int encoding, bool video)
{
    // An encoding of the other medium also gives -1, so a video frame marked as AAC is refused
    // just like an unknown codec.
    switch (encoding) {
    case Corsa::OXVideoEncode::h264:
    case Corsa::OXVideoEncode::h264Alt:
        return video ? static_cast<int>(FlvVideoCodec::h264) : -1;
    case Corsa::OXVideoEncode::h265:
        return video ? static_cast<int>(FlvVideoCodec::h265) : -1;
    case Corsa::OXAudioEncode::g711a:
        return video ? -1 : static_cast<int>(FlvAudioCodec::pcma);
    case Corsa::OXAudioEncode::aac:
        return video ? -1 : static_cast<int>(FlvAudioCodec::aac);
    default:
        return -1;
    }
}

} // namespace

// The allocation does not throw; m_rtmp may be null, which is why its users test it first.
COX2RtmpTransformat::COX2RtmpTransformat(int sourceType, int destinationType)
    : m_rtmp(new (std::nothrow) CFrame2Rtmp())
{
    FLUMEN_LOG(logDebug, "[%p], CFrame2RtmpTransformat create! src_type:%d >> dst_type:%d\n", static_cast<void*>(this),
               sourceType, destinationType);
}

COX2RtmpTransformat::~COX2RtmpTransformat()
{
    FLUMEN_LOG(logInfo, "[%p], CFrame2RtmpTransformat destroy! \n", static_cast<void*>(this));
}

// Names not known here are accepted with 0, so a caller may offer options meant for other
// converters.
int COX2RtmpTransformat::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (std::strcmp(name, "PKTSIZE") == 0) {
        int32_t size = 0;
        std::memcpy(&size, value, sizeof size);
        // A size of zero or less is ignored and reported as success; the chunk size in use stays.
        if (size <= 0)
            return 0;
        if (!m_rtmp) {
            FLUMEN_LOG(logError, "[%p], m_rtmp is null\n", static_cast<void*>(this));
            return -1;
        }
        m_rtmp->SetChunkSize(static_cast<uint32_t>(size));
        return 0;
    }
    if (std::strcmp(name, "absoluteTs") == 0) {
        if (len != 1) {
            FLUMEN_LOG(logError, "[%p], invalid absoluteTs enable len:%d\n", static_cast<void*>(this), len);
            return -1;
        }
        // Only stored here. It reaches the packer in setParameter, so it has to be set before that
        // call.
        m_absoluteTs = *static_cast<const uint8_t*>(value) != 0;
        return 0;
    }
    // Takes over a stream that is already running. It has to follow setParameter, which would
    // otherwise set both pending starts again.
    if (std::strcmp(name, Corsa::transformatOptionContinue) == 0) {
        Corsa::TransformatContinue from;
        if (len != static_cast<int>(sizeof from))
            return -1;
        std::memcpy(&from, value, sizeof from);
        // A medium that has started sends no sequence header again.
        if (from.video)
            m_videoStartPending = false;
        if (from.audio)
            m_audioStartPending = false;
        if (m_rtmp)
            m_rtmp->Continue(from.video ? from.videoPts : 0, from.audio ? from.audioPts : 0);
        return 0;
    }
    if (std::strcmp(name, "useERtmp") == 0) {
        if (len != 1) {
            FLUMEN_LOG(logError, "[%p], invalid useERtmp enable len:%d\n", static_cast<void*>(this), len);
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], setOption useERtmp to CFrame2Rtmp\n", static_cast<void*>(this));
        if (m_rtmp)
            m_rtmp->SetERtmp(*static_cast<const uint8_t*>(value) != 0);
        return 0;
    }
    return 0;
}

// Both media will send their sequence header again, even when no parameters are given. The latched
// codecs are not cleared here.
int COX2RtmpTransformat::setParameter(const Corsa::TransformatParameterEx* param)
{
    m_videoStartPending = true;
    m_audioStartPending = true;
    if (!param)
        return 0;
    Corsa::CSdpParser sdp;
    if (sdp.attach(param->text.c_str(), static_cast<int>(param->text.size())) != 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                   redactForLog(param->text).c_str());
        return -1;
    }
    int audioIndex = -1;
    const int audioSubType = sdp.getAudioSubType(audioIndex);
    // For other audio, or none, the sample rate keeps its earlier value.
    if ((audioSubType == Corsa::sdpAudioAac || audioSubType == Corsa::sdpAudioG711A) && audioIndex >= 0) {
        m_sampleRate = static_cast<uint32_t>(Corsa::CSdpHelper(sdp).getSample(audioIndex));
        FLUMEN_LOG(logDebug, "[%p], audio samples is :%d \n", static_cast<void*>(this), static_cast<int>(m_sampleRate));
    }
    // ~0 stands for no start time. With a nonzero one the jump check is armed too, so the first
    // large gap in each medium is smoothed.
    if (m_rtmp && param->d != ~0ull) {
        m_rtmp->SetAbsoluteTime(param->d, false);
        if (param->d != 0)
            m_rtmp->EnableJumpCheck();
    }
    int videoIndex = -1;
    sdp.getVideoSubType(videoIndex);
    // Has to stay behind the block above: for send-only video it replaces the start time with 0
    // and brings in the absoluteTs option.
    if (m_rtmp && videoIndex >= 0 && sdp.getSendRecvAttr(videoIndex) == Corsa::sdpSendOnly)
        m_rtmp->SetAbsoluteTime(0, m_absoluteTs);
    return 0;
}

// Decides whether a frame may be packed and with which codec. The first readable encoding of each
// medium is latched and later frames must match it. Types other than audio and video pass with
// codec untouched.
bool COX2RtmpTransformat::checkEncode(int type, int encoding, uint32_t& codec)
{
    const bool video = Corsa::FrameType::isVideo(type);
    if (!video && type != Corsa::FrameType::audio)
        return true;
    // A frame without a readable encoding can borrow the latched codec only if it is an inter
    // frame of a video stream that has not changed codec. Key frames and audio are refused.
    if (encoding < 0) {
        const bool inter = type == Corsa::FrameType::videoP || type == Corsa::FrameType::videoB ||
                           type == Corsa::FrameType::pAlt2;
        codec = video ? m_videoCodec : m_audioCodec;
        return inter && !m_videoCodecChanged && m_videoCodec != RtmpCodecClass::videoNone;
    }
    const int cls = codecClassOf(encoding, video);
    if (cls < 0)
        return false;
    codec = static_cast<uint32_t>(cls);
    uint32_t& latched = video ? m_videoCodec : m_audioCodec;
    const uint32_t none = video ? RtmpCodecClass::videoNone : RtmpCodecClass::audioNone;
    if (latched == none) {
        latched = codec;
        return true;
    }
    // With H.264 latched, an H.265 key frame is refused and sets the flag, so the inter frames
    // behind it without an encoding are refused too, until a readable H.264 frame clears it.
    if (latched != codec) {
        if (video)
            m_videoCodecChanged = true;
        return false;
    }
    if (video)
        m_videoCodecChanged = false;
    return true;
}

// Returns 1 when the frame is accepted and -1 when it is refused. A refused frame is not cached,
// so the next one can follow at once.
int COX2RtmpTransformat::putPacket(int track, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || track < 0 || track >= 8 || !m_rtmp) {
        FLUMEN_LOG(logError, "[%p], args invalid, frame or mediaIndex:%d or m_rtmp:%p is invalid\n",
                   static_cast<void*>(this), track, static_cast<void*>(m_rtmp.get()));
        return -1;
    }
    // PutFrame would drop the messages still queued, so a new frame has to wait until getPacket
    // has cleared the cache.
    if (m_cached.valid()) {
        FLUMEN_LOG(logError, "[%p], still has frame not transformat complete\n", static_cast<void*>(this));
        return -1;
    }
    const int type = frame.getType();
    const uint8_t* buf = frame.getBuffer();
    const uint32_t len = static_cast<uint32_t>(frame.size());
    uint32_t payloadLen = 0;
    const int head = privateFramePayload(this, buf, len, payloadLen);
    if (head <= 0) {
        FLUMEN_LOG(logError, "[%p],  GetHeaderLength head_len = %d  \n", static_cast<void*>(this), head);
        return -1;
    }
    const int encoding = Corsa::COXFrame::GetFrameEnc(buf, len);
    uint32_t codec = 0;
    if (!checkEncode(type, encoding, codec)) {
        // Logs refusals number 0, 50, 100 and so on, and only once a video codec is latched; the
        // counter runs in either case.
        if (m_refused % 50 == 0 && m_videoCodec != RtmpCodecClass::videoNone)
            FLUMEN_LOG(logError, "[%p], The encoding type[%d] of the frame[%d] is not supported or has changed.\n",
                       static_cast<void*>(this), encoding, type);
        ++m_refused;
        return -1;
    }
    // A refused frame keeps the pending start, so the next key frame still
    // carries the sequence header.
    int start = 0;
    // Video can start only at a key frame, while audio starts at its next frame.
    if (Corsa::FrameType::isKey(type) && m_videoStartPending) {
        start = 1;
        m_videoStartPending = false;
    } else if (type == Corsa::FrameType::audio && m_audioStartPending) {
        start = 1;
        m_audioStartPending = false;
    }
    // Other frame types are accepted without packing anything; getPacket clears the cache when it
    // finds nothing pending.
    if (!Corsa::FrameType::isVideo(type) && type != Corsa::FrameType::audio) {
        m_cached = frame;
        return 1;
    }
    if (m_rtmp->PutFrame(buf + head, payloadLen, frame.getPts(), type, start, m_sampleRate, codec) != 0) {
        FLUMEN_LOG(logError, "[%p], m_rtmp putframe error frame.getType = %d \n", static_cast<void*>(this), type);
        // Nothing of the frame went out: the next one still starts the stream.
        if (start == 1) {
            if (type == Corsa::FrameType::audio)
                m_audioStartPending = true;
            else
                m_videoStartPending = true;
        }
        return -1;
    }
    m_cached = frame;
    return 1;
}

// Hands out one message per call. A first AAC frame with a sequence header gives 0 twice, with
// data types 2 and 3, and then -1. That final -1 is the normal end, and it frees the cache for the
// next putPacket.
int COX2RtmpTransformat::getPacket(int track, Corsa::CMediaFrame& out)
{
    if (track < 0 || track >= 8 || !m_rtmp) {
        FLUMEN_LOG(logError, "[%p], args invalid, mediaIndex:%d or m_rtmp:%p is invalid\n", static_cast<void*>(this),
                   track, static_cast<void*>(m_rtmp.get()));
        return -1;
    }
    const uint32_t n = m_rtmp->GetPendingSize();
    if (n == 0) {
        m_cached.reset();
        return -1;
    }
    Corsa::CMediaFrame frame(n);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], m_frame alloc failed!\n", static_cast<void*>(this));
        m_cached.reset();
        return -1;
    }
    int dataType = 0;
    uint32_t written = 0;
    // The frame was allocated for the bound, so its size is cut to the bytes really written.
    if (m_rtmp->GetFrame(frame.getBuffer(), n, dataType, written) != 0 || !frame.setSize(written)) {
        FLUMEN_LOG(logError, "[%p], GetFrame failed!\n", static_cast<void*>(this));
        m_cached.reset();
        return -1;
    }
    frame.setDataType(dataType);
    out = frame;
    // The room is a bound from the payload's length (any NAL unit may be a
    // short one behind a 3-byte start code), and a video message mostly
    // fills three quarters of it. The packing is held by the converter's
    // last frames and every player's queue: they hold the written bytes,
    // copied once for all of them.
    const uint32_t slack = n - written;
    // Both limits must hold: with room for 8000 and 6000 written, the slack of 2000 passes the
    // one-eighth limit of 1000 and is then still held against minTrimmedSlack.
    if (slack >= minTrimmedSlack && slack >= n / 8) {
        Corsa::CMediaFrame exact(written);
        // If the smaller copy cannot be made, the roomy frame already in out stands and the call
        // still succeeds.
        if (exact.valid() && exact.append(frame.getBuffer(), written)) {
            exact.setDataType(dataType);
            out = exact;
        }
    }
    return 0;
}

} // namespace Ostrel::Flumen
