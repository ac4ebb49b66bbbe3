/*
 * Prepares the frames of one stream for sending as HTTP-FLV, optionally wrapped in WebSocket
 * frames. setParameter() takes the codecs and parameter sets from the SDP and has to succeed
 * first. Then put() accepts one frame and get() hands it out, with the FLV start data joined in
 * front of the first frame of each medium. takeStartData() can deliver that start data on its own
 * beforehand, after which put() no longer adds it. The m_videoStartSent and m_audioStartSent flags
 * record which medium has had its start data.
 */
#include "Http/HttpFlv/MediaAdapter/HttpFlvMediaAdapter.h"

#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flv/FlvCodes.h"
#include "Flv/FlvMeta.h"
#include "FlumenLog.h"
#include "Http/HttpFlv/Transformat/Frame2Flv.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Utils/AMF0Serializer.h"
#include "Rtmp/Utils/Variant.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"
#include "Stream/MediaFrame.h"
#include "Util/LogRedact.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int maxMediaIndex = 8;
constexpr uint8_t flvFlagAudio = 0x04;
constexpr uint8_t flvFlagVideo = 0x01;
constexpr uint32_t flvVideoCodecAvc = FlvVideoCodecId::avc;
constexpr uint32_t flvVideoCodecHevc = FlvVideoCodecId::hevc;
constexpr uint32_t flvAudioCodecAac = FlvSoundFormat::aac;
constexpr uint32_t flvAudioCodecG711A = FlvSoundFormat::g711a;

// Refuses a null, empty or oversized set and leaves the destination as it was. The length is
// signed, so the test against 1 has to come before the conversion to size_t.
bool copySet(const uint8_t* data, int32_t length, uint8_t* out, uint32_t& outLen)
{
    if (!data || length < 1 || length > static_cast<int32_t>(CHttpFlvMediaAdapter::setCapacity))
        return false;
    std::memcpy(out, data, static_cast<size_t>(length));
    outLen = static_cast<uint32_t>(length);
    return true;
}

} // namespace

CHttpFlvMediaAdapter::CHttpFlvMediaAdapter()
{
    FLUMEN_LOG(logDebug, "[%p], CHttpFlvMediaAdapter create ! \n", static_cast<void*>(this));
}

CHttpFlvMediaAdapter::~CHttpFlvMediaAdapter()
{
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvMediaAdapter destroy ! \n", static_cast<void*>(this));
}

// Reads what the start data needs from the SDP. A null parameter or one of another type fails the
// cast and returns -1. A codec not handled here is no error: its medium just counts as absent. A
// -1 can also come after the video fields are set, for instance on G.711 at 16000 Hz, so a failed
// adapter is not back in its initial state.
int CHttpFlvMediaAdapter::setParameter(Corsa::IMediaAdapterParameter* param)
{
    auto* flv = dynamic_cast<CHttpFlvMediaAdapterParameter*>(param);
    Corsa::CSdpParser sdp;
    if (!flv || sdp.attach(flv->sdp().c_str(), static_cast<int>(flv->sdp().size())) != 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp:%s \n", static_cast<void*>(this),
                   flv ? redactForLog(flv->sdp()).c_str() : "");
        return -1;
    }
    m_webSocket = flv->webSocket();
    Corsa::CSdpHelper helper(sdp);
    int videoIndex = -1;
    const int videoSubType = sdp.getVideoSubType(videoIndex);
    uint8_t scratch[1024];
    if (videoSubType == Corsa::sdpVideoH264) {
        // Without a usable rate in the SDP, m_frameRate keeps its earlier value.
        if (videoIndex >= 0 && helper.getFps(videoIndex) > 0)
            m_frameRate = static_cast<uint32_t>(helper.getFps(videoIndex));
        Corsa::H264KeyInfo info;
        if (helper.parseH264Sdp(scratch, sizeof scratch, info) < 1) {
            FLUMEN_LOG(logError, "[%p], parseH264Sdp failed\n", static_cast<void*>(this));
            return -1;
        }
        // The sets are copied into members because scratch and sdp, from which info was filled,
        // end with this call. m_hasVideo is set only after all of them fit.
        if (!copySet(info.sps, info.sps_len, m_sps.bytes, m_sps.length) ||
            !copySet(info.pps, info.pps_len, m_pps.bytes, m_pps.length)) {
            FLUMEN_LOG(logError,
                       "[%p], h264Info.sps: %p, h264Info.sps_len: %d, h264Info.pps: %p, h264Info.pps_len: %d invalid\n",
                       static_cast<void*>(this), static_cast<const void*>(info.sps), info.sps_len,
                       static_cast<const void*>(info.pps), info.pps_len);
            return -1;
        }
        m_videoType = FlvVideoCodec::h264;
        m_hasVideo = true;
    } else if (videoSubType == Corsa::sdpVideoH265) {
        if (videoIndex >= 0 && helper.getFps(videoIndex) > 0)
            m_frameRate = static_cast<uint32_t>(helper.getFps(videoIndex));
        Corsa::H265KeyInfo info;
        if (helper.parseH265Sdp(scratch, sizeof scratch, info) < 1) {
            FLUMEN_LOG(logError, "[%p], parseH265Sdp failed\n", static_cast<void*>(this));
            return -1;
        }
        // H.265 needs the VPS as well; if one of the three sets is missing or too long, the stream
        // is refused.
        if (!copySet(info.sps, info.sps_len, m_sps.bytes, m_sps.length) ||
            !copySet(info.pps, info.pps_len, m_pps.bytes, m_pps.length) ||
            !copySet(info.vps, info.vps_len, m_vps.bytes, m_vps.length)) {
            FLUMEN_LOG(logError,
                       "[%p], h265Info.sps: %p, h265Info.sps_len: %d, h265Info.pps: %p, h265Info.pps_len: %d "
                       "h265Info.vps: %p, h265Info.vps_len: %d invalid\n",
                       static_cast<void*>(this), static_cast<const void*>(info.sps), info.sps_len,
                       static_cast<const void*>(info.pps), info.pps_len, static_cast<const void*>(info.vps),
                       info.vps_len);
            return -1;
        }
        m_videoType = FlvVideoCodec::h265;
        m_hasVideo = true;
    }
    int audioIndex = -1;
    const int audioSubType = sdp.getAudioSubType(audioIndex);
    if (audioSubType == Corsa::sdpAudioAac) {
        m_audioenc = FlvAudioCodec::aac;
        m_audiosample = audioIndex >= 0 ? static_cast<uint32_t>(helper.getSample(audioIndex)) : 0;
        FLUMEN_LOG(logInfo, "[%p], m_audioenc: %d , m_audiosample: %d \n", static_cast<void*>(this),
                   static_cast<int>(m_audioenc), static_cast<int>(m_audiosample));
        m_hasAudio = true;
    } else if (audioSubType == Corsa::sdpAudioG711U || audioSubType == Corsa::sdpAudioG711A) {
        const int rate = audioIndex >= 0 ? helper.getSample(audioIndex) : 0;
        // G.711 is accepted at 8000 Hz only; an audio track without an index counts as rate 0 and
        // is refused too.
        if (rate != 8000) {
            FLUMEN_LOG(logError, "[%p],  PCM unsupported %d sample \n", static_cast<void*>(this), rate);
            return -1;
        }
        // The SDP code is stored as it is, and InitFlvMetaTag() later compares it with
        // FlvAudioCodec::pcma.
        m_audioenc = static_cast<uint32_t>(audioSubType);
        m_audiosample = 8000;
        FLUMEN_LOG(logInfo, "[%p], m_audioenc: %d , m_audiosample: %d \n", static_cast<void*>(this),
                   static_cast<int>(m_audioenc), static_cast<int>(m_audiosample));
        m_hasAudio = true;
    }
    return 0;
}

// The flags tell the player which media to expect: 0x05 for both, 0x01 for video alone, 0x04 for
// audio alone. The last four bytes are the big-endian header size, 9.
void CHttpFlvMediaAdapter::writeFileHeader()
{
    const uint8_t flags = static_cast<uint8_t>((m_hasAudio ? flvFlagAudio : 0) | (m_hasVideo ? flvFlagVideo : 0));
    const uint8_t header[9] = {'F', 'L', 'V', 0x01, flags, 0x00, 0x00, 0x00, 0x09};
    std::memcpy(m_fileHeader, header, sizeof header);
}

// Builds the body of the onMetaData script tag in m_scriptBody and then its tag header. Keys of an
// absent medium are left out. The body is rewritten from its beginning on each call, so a retry
// after a failure starts fresh.
int CHttpFlvMediaAdapter::InitFlvMetaTag()
{
    Variant name("onMetaData");
    Variant meta;
    if (m_hasVideo)
        meta["framerate"] = m_frameRate;
    if (m_videoType == FlvVideoCodec::h264 || m_videoType == FlvVideoCodec::h265)
        meta["videocodecid"] = m_videoType == FlvVideoCodec::h264 ? flvVideoCodecAvc : flvVideoCodecHevc;
    if (m_audioenc == FlvAudioCodec::aac || m_audioenc == FlvAudioCodec::pcma)
        meta["audiocodecid"] = m_audioenc == FlvAudioCodec::aac ? flvAudioCodecAac : flvAudioCodecG711A;
    if (m_hasAudio)
        meta["audiosamplerate"] = m_audiosample;
    CAMF0Serializer amf;
    uint8_t* cursor = m_scriptBody;
    uint32_t remaining = scriptCapacity;
    if (!amf.WriteShortString(cursor, remaining, "onMetaData", true)) {
        FLUMEN_LOG(logError, "[%p], WriteShortString failed. \n", static_cast<void*>(this));
        return -1;
    }
    if (!amf.WriteMixedArray(cursor, remaining, meta)) {
        FLUMEN_LOG(logError, "[%p], WriteMixedArray failed.  \n", static_cast<void*>(this));
        return -1;
    }
    // The writers reduce remaining as they go, so the difference is the body's length. The tag
    // header needs that length and is therefore written last.
    m_scriptLen = scriptCapacity - remaining;
    writeFlvTagHeader(m_scriptTagHeader, FlvTag::script, m_scriptLen, 0);
    return 0;
}

// Writes the file header, the metadata tag and the video sequence header to buf. length is the
// capacity on entry and the number of bytes written on success; on failure it is unchanged and
// nothing has been written to buf.
int CHttpFlvMediaAdapter::GetVideoStartData(uint8_t* buf, uint32_t& length)
{
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], invalid parameter \n", static_cast<void*>(this));
        return -1;
    }
    uint8_t sequence[setCapacity];
    // Passed in as the capacity and used afterwards as the size of the sequence header.
    uint32_t sequenceLen = sizeof sequence;
    if (m_videoType == FlvVideoCodec::h265) {
        const H265ParameterSets sets{m_sps.bytes, static_cast<int32_t>(m_sps.length), m_pps.bytes,
                                     static_cast<int32_t>(m_pps.length), m_vps.bytes,
                                     static_cast<int32_t>(m_vps.length)};
        if (H265FlvMeta(sequence, sequenceLen, sets, 0) != 0) {
            FLUMEN_LOG(logError, "[%p], H265FlvMeta failed , metasize:%u \n", static_cast<void*>(this), sequenceLen);
            return -1;
        }
    } else {
        const H264ParameterSets sets{m_sps.bytes, static_cast<int32_t>(m_sps.length), m_pps.bytes,
                                     static_cast<int32_t>(m_pps.length)};
        if (H264FlvMeta(sequence, sequenceLen, sets) != 0) {
            FLUMEN_LOG(logError, "[%p], H264FlvMeta failed , metasize:%u \n", static_cast<void*>(this), sequenceLen);
            return -1;
        }
    }
    if (m_hasVideo) {
        writeFileHeader();
        if (InitFlvMetaTag() != 0) {
            FLUMEN_LOG(logError, "[%p], InitFlvMetaTag failed \n", static_cast<void*>(this));
            return -1;
        }
    }
    writeFlvTagHeader(m_videoTagHeader, FlvTag::video, sequenceLen, 0);
    // The 43 fixed bytes are the file header (9), two tag headers (11 each) and three size fields
    // (4 each). A script body of 100 bytes and a sequence header of 50 give 193. The check comes
    // before the first copy because the copies below do not test for space.
    const uint32_t total = m_scriptLen + sequenceLen + 43;
    if (length < total) {
        FLUMEN_LOG(logError, "[%p], GetVideoStartData failed, bufferlen:%u not larger than datelen:%u \n",
                   static_cast<void*>(this), length, total);
        return -1;
    }
    uint8_t* p = buf;
    std::memcpy(p, m_fileHeader, sizeof m_fileHeader);
    p += sizeof m_fileHeader;
    // FLV puts the size of the previous tag after each tag; the field before the first tag is 0.
    writeBe32(p, 0);
    p += 4;
    std::memcpy(p, m_scriptTagHeader, FlvTag::headerSize);
    p += FlvTag::headerSize;
    std::memcpy(p, m_scriptBody, m_scriptLen);
    p += m_scriptLen;
    // The size field counts the tag header as well as the body: 100 bytes of script give 111.
    writeBe32(p, m_scriptLen + FlvTag::headerSize);
    p += 4;
    std::memcpy(p, m_videoTagHeader, FlvTag::headerSize);
    p += FlvTag::headerSize;
    std::memcpy(p, sequence, sequenceLen);
    p += sequenceLen;
    writeBe32(p, sequenceLen + FlvTag::headerSize);
    length = total;
    return 0;
}

int CHttpFlvMediaAdapter::GetAudioStartData(uint8_t* buf, uint32_t& length)
{
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], invalid parameter \n", static_cast<void*>(this));
        return -1;
    }
    uint32_t used = 0;
    if (m_hasAudio && !m_hasVideo) {
        writeFileHeader();
        if (InitFlvMetaTag() != 0) {
            FLUMEN_LOG(logError, "[%p], InitFlvMetaTag failed \n", static_cast<void*>(this));
            return -1;
        }
        // The 28 fixed bytes are the file header (9), one tag header (11) and two size fields (4
        // each).
        const uint32_t need = m_scriptLen + 28;
        if (length < need) {
            FLUMEN_LOG(logError, "[%p], GetAudioStartData error , datasize not larger:%u,len:%u \n",
                       static_cast<void*>(this), need, length);
            return -1;
        }
        uint8_t* p = buf;
        std::memcpy(p, m_fileHeader, sizeof m_fileHeader);
        p += sizeof m_fileHeader;
        writeBe32(p, 0);
        p += 4;
        std::memcpy(p, m_scriptTagHeader, FlvTag::headerSize);
        p += FlvTag::headerSize;
        std::memcpy(p, m_scriptBody, m_scriptLen);
        p += m_scriptLen;
        writeBe32(p, m_scriptLen + FlvTag::headerSize);
        used = need;
    }
    if (m_audioenc == FlvAudioCodec::aac) {
        uint8_t sequence[4];
        uint32_t sequenceLen = sizeof sequence;
        // The sequence header has to be exactly 4 bytes, as the sizes below are fixed on that: 11
        // + 4 gives the 15 in the size field, and the field itself brings the total to 19. An
        // audio-only AAC stream with 100 bytes of script therefore needs 128 + 19 = 147 bytes.
        if (AudioFlvMeta(sequence, sequenceLen, m_audiosample) != 4) {
            FLUMEN_LOG(logError, "[%p], AudioFlvMeta failed , metasize:%u \n", static_cast<void*>(this), sequenceLen);
            return -1;
        }
        writeFlvTagHeader(m_audioTagHeader, FlvTag::audio, 4, 0);
        if (length < used + 19) {
            FLUMEN_LOG(logError, "[%p], GetAudioStartData error , datasize not larger:%u,len:%u \n",
                       static_cast<void*>(this), used + 19, length);
            return -1;
        }
        uint8_t* p = buf + used;
        std::memcpy(p, m_audioTagHeader, FlvTag::headerSize);
        std::memcpy(p + FlvTag::headerSize, sequence, 4);
        writeBe32(p + FlvTag::headerSize + 4, 15);
        used += 19;
    }
    length = used;
    return 0;
}

// Puts the start data of both media into one frame, video first because its part carries the file
// header. The sent flags are set only once the frame is complete, so after a failure put() still
// adds the start data itself. m_keyFrameSeen is not touched: a stream with video still waits for a
// key frame.
int CHttpFlvMediaAdapter::takeStartData(Corsa::CMediaFrame& out)
{
    if (!m_hasVideo && !m_hasAudio)
        return -1;
    // Has room for both parts at full size, plus space in front where the WebSocket header can go
    // without moving the data.
    uint8_t bytes[webSocketMaxServerHeader + 2 * startCapacity];
    uint8_t* start = bytes + webSocketMaxServerHeader;
    uint32_t used = 0;
    if (m_hasVideo) {
        used = startCapacity;
        if (GetVideoStartData(start, used) != 0)
            return -1;
    }
    if (m_hasAudio) {
        uint32_t audio = startCapacity;
        if (GetAudioStartData(start + used, audio) != 0)
            return -1;
        used += audio;
    }
    uint8_t* from = start;
    if (m_webSocket) {
        uint8_t head[webSocketMaxServerHeader];
        // The header's length depends on the payload size, so it is made apart and then placed
        // directly before the data. With 4 header bytes, from moves back by 4 and used grows by 4.
        const size_t n = writeServerFrameHeader(head, used, webSocketBinaryFinal);
        from -= n;
        std::memcpy(from, head, n);
        used += static_cast<uint32_t>(n);
    }
    Corsa::CMediaFrame frame(used);
    if (!frame.valid() || !frame.append(from, used))
        return -1;
    out = frame;
    m_videoStartSent = m_hasVideo;
    m_audioStartSent = m_hasAudio;
    return 0;
}

// Joins start data and frame in a new buffer and gives it the attributes of the frame, so the
// result still counts as that media frame. m_frame changes only on success.
int CHttpFlvMediaAdapter::takeStart(const uint8_t* start, uint32_t startLen, Corsa::CMediaFrame& frame)
{
    Corsa::CMediaFrame joined(startLen + frame.size());
    if (!joined.valid() || !joined.append(start, startLen) || !joined.append(frame.getBuffer(), frame.size())) {
        FLUMEN_LOG(logError, "[%p], m_frame alloc failed!\n", static_cast<void*>(this));
        return -1;
    }
    joined.copyAttributes(frame);
    m_frame = joined;
    return 0;
}

// Returns 1 when a frame is ready for get() and -1 when the frame is refused. There is room for
// one frame, so a second put() before get() replaces the first. The medium is decided by the
// frame's type; mediaIndex is only checked for its range.
int CHttpFlvMediaAdapter::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || !frame.getBuffer() || mediaIndex < 0 || mediaIndex >= maxMediaIndex) {
        FLUMEN_LOG(logError, "[%p], args invalid, inData:%d, mediaIndex:%d \n", static_cast<void*>(this),
                   frame.valid() ? 1 : 0, mediaIndex);
        return -1;
    }
    const int type = frame.getType();
    // With video in the stream, audio is held back as well until the key frame, so the file header
    // in the video start data goes out before any audio.
    if (m_hasVideo && !m_keyFrameSeen) {
        if (!Corsa::FrameType::isKey(type))
            return -1;
        m_keyFrameSeen = true;
    }
    // Filled only for a medium's first frame; most frames pass as they are.
    uint8_t start[startCapacity];
    uint32_t startLen = sizeof start;
    if (Corsa::FrameType::isVideo(type) && !m_videoStartSent) {
        if (GetVideoStartData(start, startLen) != 0 || takeStart(start, startLen, frame) != 0) {
            // The key frame comes again: the start data is retried.
            m_keyFrameSeen = false;
            return -1;
        }
        m_videoStartSent = true;
    } else if (type == Corsa::FrameType::audio && !m_audioStartSent) {
        FLUMEN_LOG(logInfo, "[%p], enter AUDIO start data \n", static_cast<void*>(this));
        // On failure m_audioStartSent stays false, so the next audio frame tries again.
        if (GetAudioStartData(start, startLen) != 0 || takeStart(start, startLen, frame) != 0)
            return -1;
        m_audioStartSent = true;
    } else {
        m_frame = frame;
    }
    return 1;
}

// Tells whether put() and get() would hand on frames of this medium as they are. That is not so
// over WebSocket, where each frame gets its own header, nor before the key frame or the medium's
// start data.
uint32_t CHttpFlvMediaAdapter::passesUnchanged(bool video) const
{
    if (m_webSocket || (m_hasVideo && !m_keyFrameSeen)) return 0;
    return (video ? m_videoStartSent : m_audioStartSent) ? allDataTypes : 0;
}

// Hands out the frame kept by put() once; another call without a new put() returns -1. If the
// header cannot be allocated, the frame stays and can be fetched again.
int CHttpFlvMediaAdapter::get(int, Corsa::CMediaFrame& out)
{
    if (!m_frame.valid())
        return -1;
    if (m_webSocket) {
        Stream::CMediaFrame head(webSocketMaxServerHeader);
        if (!head.valid()) {
            FLUMEN_LOG(logError, "[%p], media frame alloc failed, alloc size:%u \n", static_cast<void*>(this),
                       static_cast<unsigned>(webSocketMaxServerHeader));
            return -1;
        }
        uint8_t bytes[webSocketMaxServerHeader];
        // The size includes start data joined by takeStart(), so both travel in one WebSocket
        // message. The header is attached as a separate block, which avoids copying the payload.
        const size_t n = writeServerFrameHeader(bytes, m_frame.size(), webSocketBinaryFinal);
        head.append(bytes, n);
        m_frame.setExtHead(head);
    }
    out = m_frame;
    m_frame.reset();
    return 1;
}

} // namespace Ostrel::Flumen
