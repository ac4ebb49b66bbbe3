/*
 * Turns an SDP into box parameters and then into bytes. init reads the tracks through
 * readFmp4SdpInfo, fills one MoovParam for video and optional audio, and initialises m_ftyp and
 * m_moov from it. getHeader then writes the two boxes into a frame of exactly their combined size.
 * It relies on both boxes being initialised, so call it only after init has returned 0.
 */
#include "Http/Transformat/Fmp4Header.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "FlumenLog.h"
#include "Http/Transformat/Frame2Fmp4.h"
#include "Http/Transformat/Fmp4SdpInfo.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr int parameterSetBuffer = 1024;
// The fragments in Frame2Fmp4.cpp name their tracks by these same ids; change them in both places
// or players cannot match samples to tracks.
constexpr uint32_t videoTrackId = 1;
constexpr uint32_t audioTrackId = 2;

// The SDP's parameter-set records may count the zero byte after a set;
// avcC carries the sets exactly.
uint16_t exactSetLength(const uint8_t* p, int32_t len)
{
    if (p == nullptr || len <= 0)
        return 0;
    // A NAL unit does not end in a zero byte, so trimming loses no content: a 20-byte record with
    // one zero at its end gives 19. At least one byte is kept.
    while (len > 1 && p[len - 1] == 0)
        --len;
    // avcC stores each set's length in 16 bits, hence the cap.
    return static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len);
}

// Sets the fields both kinds of track have; codec details are filled in by init. handler must have
// at least four characters, as exactly four are copied without a terminator.
void fillTrack(TrakParam& t, uint32_t trackId, uint16_t alternateGroup, uint16_t volume, uint32_t width,
               uint32_t height, uint32_t timeScale, const char* handler, const char* name, uint32_t kind)
{
    t.tkhd.trackId = trackId;
    t.tkhd.alternateGroup = alternateGroup;
    t.tkhd.volume = volume;
    t.tkhd.width = width;
    t.tkhd.height = height;
    t.mdia.timeScale = timeScale;
    std::memcpy(t.mdia.hdlr.handlerType, handler, 4);
    t.mdia.hdlr.name = name;
    t.mdia.minf.mediaKind = kind;
}

} // namespace

CFmp4Header::CFmp4Header() { FLUMEN_LOG(logInfo, "[%p], CFmp4Header create \n", static_cast<void*>(this)); }

CFmp4Header::~CFmp4Header() { FLUMEN_LOG(logInfo, "[%p], CFmp4Header destroy \n", static_cast<void*>(this)); }

int CFmp4Header::init(const std::string& sdp)
{
    void* self = this;
    if (m_ftyp.init(Mp4Box::ftyp, nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], ftypbox init fail \n", self);
        return -1;
    }
    Corsa::CSdpParser parser;
    if (parser.attach(sdp.c_str(), static_cast<int>(sdp.size())) < 0) {
        // The SDP goes through redactForLog before it reaches the log, here and in the debug line
        // below.
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", self, redactForLog(sdp).c_str());
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], sdp:%s \n", self, redactForLog(sdp).c_str());
    Fmp4SdpInfo info;
    if (readFmp4SdpInfo(parser, info, self) < 0)
        return -1;
    MoovParam moov;
    moov.videoEnable = 1;
    uint32_t tracks = 1;
    const std::string widthText = parser.getMediaAttrByIndex(info.videoIndex, "width");
    const std::string heightText = parser.getMediaAttrByIndex(info.videoIndex, "height");
    // The presence test is separate because a missing attribute and a written 0 would both become
    // the number 0.
    if (!parser.hasMediaAttr(info.videoIndex, "width") || !parser.hasMediaAttr(info.videoIndex, "height")) {
        FLUMEN_LOG(logWarn, "[%p], invalid widthstr and heightstr \n", self);
        return -1;
    }
    // The fragments derive their time scale with the same function, so the sample times they carry
    // fit this track. At 25 frames a second it is 12800.
    const uint32_t timeScale = fmp4VideoTimeScale(info.frameRate);
    const uint32_t width = fmp4AttributeNumber(widthText);
    const uint32_t height = fmp4AttributeNumber(heightText);
    FLUMEN_LOG(logInfo, "[%p], video info, framerate:%u, timescale:%u, width: %u, height: %u, frameratestr:%p \n", self,
               info.frameRate, timeScale, width, height,
               parser.hasMediaAttr(info.videoIndex, "framerate") ? static_cast<const void*>(&parser) : nullptr);
    if (info.audio)
        tracks = 2;
    moov.nextTrackId = tracks;
    // A video track has volume 0 and belongs to no alternate group.
    fillTrack(moov.video, videoTrackId, 0, 0, width, height, timeScale, "vide", "VideoHandler",
              Mp4MediaKind::video);
    moov.mvex.videoEnable = 1;
    moov.mvex.videoTrackId = videoTrackId;

    // Declared outside the codec branches because moov holds pointers to the parameter sets, which
    // must still be readable when m_moov.init runs at the end.
    std::vector<uint8_t> sets(parameterSetBuffer, 0);
    Corsa::CSdpHelper helper(parser);
    StblParam& video = moov.video.mdia.minf.stbl;
    if (info.videoSubType == Corsa::sdpVideoH264) {
        video.codec = Mp4Codec::h264;
        video.avc1.width = static_cast<uint16_t>(width);
        video.avc1.height = static_cast<uint16_t>(height);
        Corsa::H264KeyInfo key;
        if (helper.parseH264Sdp(sets.data(), parameterSetBuffer, key) < 1) {
            FLUMEN_LOG(logError, "[%p], parseH264Sdp fail \n", self);
            return -1;
        }
        // The set lengths are trimmed here because the parsed ones may include a zero byte that is
        // not part of the set.
        video.avc1.avcC = {key.sps, exactSetLength(key.sps, key.sps_len), key.pps, exactSetLength(key.pps, key.pps_len)};
    } else {
        video.codec = Mp4Codec::h265;
        video.hev1.width = static_cast<uint16_t>(width);
        video.hev1.height = static_cast<uint16_t>(height);
        Corsa::H265KeyInfo key;
        if (helper.parseH265Sdp(sets.data(), parameterSetBuffer, key) < 1) {
            FLUMEN_LOG(logError, "[%p], parseH265Sdp fail \n", self);
            return -1;
        }
        video.hev1.hvcC = {key.vps, static_cast<uint16_t>(key.vps_len), key.sps, static_cast<uint16_t>(key.sps_len),
                           key.pps, static_cast<uint16_t>(key.pps_len)};
    }

    // Lives at function scope for the same reason as sets: esds points at it until m_moov.init has
    // run.
    uint8_t audioConfig[2] = {};
    if (info.audio) {
        moov.audioEnable = 1;
        // Volume 0x0100 is 1.0 in the 8.8 fixed-point form of tkhd, and an audio track has no
        // width or height. The sample rate serves as time scale, so one tick is one audio sample.
        fillTrack(moov.audio, audioTrackId, 1, 0x0100, 0, 0, info.sampleRate, "soun", "SoundHandler",
                  Mp4MediaKind::audio);
        moov.mvex.audioEnable = 1;
        moov.mvex.audioTrackId = audioTrackId;
        StblParam& audio = moov.audio.mdia.minf.stbl;
        audio.codec = Mp4Codec::aac;
        audio.mp4a.channels = 2;
        audio.mp4a.sampleSize = 16;
        // The cast loses nothing, since readFmp4SdpInfo enables audio only for rates up to 65535.
        audio.mp4a.sampleRate = static_cast<uint16_t>(info.sampleRate);
        int tones = helper.getAudioToneNum(info.audioIndex);
        if (tones != 1 && tones != 2) {
            FLUMEN_LOG(logWarn, "[%p], invalid audio tonenum: %d\n", self, tones);
            // An unusable channel count is described as mono, so that the audio track is kept.
            tones = 1;
        }
        const int index = Corsa::getAAcSampleType(static_cast<int>(info.sampleRate));
        // These two bytes are the AudioSpecificConfig: five bits of object type (2, AAC LC), four
        // bits of sampling index and four bits of channel count. The index is split across the
        // bytes, three bits here and its lowest bit at the top of the next. Index 4 with two
        // channels gives 0x12 0x10; index 3 with one channel gives 0x11 0x88.
        audioConfig[0] = static_cast<uint8_t>(0x10 | (index >> 1));
        audioConfig[1] = static_cast<uint8_t>(((index & 1) << 7) | (tones << 3));
        audio.mp4a.esds = {mp4EsdsEncodeAac, 2, 2, audioConfig};
    }
    if (m_moov.init(Mp4Box::moov, &moov, sizeof(MoovParam)) < 0) {
        FLUMEN_LOG(logError, "[%p], moovbox init fail \n", self);
        return -1;
    }
    return 0;
}

int CFmp4Header::getHeader(Corsa::CMediaFrame& frame)
{
    void* self = this;
    const uint32_t total = m_moov.size() + m_ftyp.size();
    frame = Corsa::CMediaFrame(total);
    if (!frame.valid() || frame.getBuffer() == nullptr) {
        FLUMEN_LOG(logError, "[%p], buffer malloc fail \n", self);
        return -1;
    }
    // The size stays 0 until both boxes are written, so after a failed write the frame does not
    // present a partial segment as content.
    frame.setSize(0);
    uint8_t* cursor = frame.getBuffer();
    uint32_t remaining = total;
    // Write moves cursor and lowers remaining, so the order of the calls is the order in the
    // segment: ftyp has to come before moov.
    if (m_ftyp.Write(&cursor, &remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], ftypbox write fail \n", self);
        return -1;
    }
    if (m_moov.Write(&cursor, &remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], moovbox write fail \n", self);
        return -1;
    }
    // Bytes left over mean that a box's size() and its Write disagree; the segment would then end
    // in unwritten bytes, so it is rejected.
    if (remaining != 0) {
        FLUMEN_LOG(logError, "[%p], write fail, buflen:%u, writen:%u \n", self, total, total - remaining);
        return -1;
    }
    frame.setSize(total);
    return 0;
}

} // namespace Ostrel::Flumen
