#include "StreamSource/StreamSource.h"

#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/SpsAnalyse.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "StreamSource/FrameInfoParser.h"
#include "StreamSource/SourceSettings.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* const frameErrorNames[] = {"NoErr", "Frame No AV Flag", "Frame Size Invalid", "Video Data Err",
                                       "Audio Data Err"};

// Header length of a private frame of this size, -1 when it does not fit.
int headerLengthWithin(const uint8_t* data, size_t size)
{
    if (!data || size < 24)
        return -1;
    const int hdr = privateHeaderLength(data);
    return static_cast<size_t>(hdr) <= size ? hdr : -1;
}

} // namespace

const char* frameErrorName(int code) { return code >= frameNoErr && code <= frameAudioDataErr ? frameErrorNames[code] : ""; }

CStreamSourceCore::CStreamSourceCore() { m_audioWeakCheck = getStreamSourceSettings().audioWeakCheck; }

CStreamSourceCore::~CStreamSourceCore()
{
    if (m_dumpFile) {
        std::fclose(m_dumpFile);
        m_dumpFile = nullptr;
    }
}

int CStreamSourceCore::init_sdp() { return m_sdpMaker.init(); }
int CStreamSourceCore::init_assist_sdp() { return m_sdpMaker.init_assist_sdp_ext(SdpParam()); }
int CStreamSourceCore::init_onvifmetadata_sdp() { return m_sdpMaker.init_onvifmetadata_sdp(); }

int CStreamSource::init_video_sdp() { return m_sdpMaker.init_video_sdp_ext(m_videoEncodeInfo, SdpParam()); }
int CStreamSource::init_audio_sdp() { return m_sdpMaker.init_audio_sdp_ext(m_audioEncodeInfo, SdpParam()); }
int CStreamSource::init_backchannel_audio_sdp() { return m_sdpMaker.init_backchannel_audio_sdp(m_audioEncodeInfo); }
int CStreamSource::init_video_encode_info(Corsa::CMediaFrame& frame) { return learnVideoEncodeInfo(frame, m_videoEncodeInfo); }
int CStreamSource::init_audio_encode_info(Corsa::CMediaFrame& frame) { return learnAudioEncodeInfo(frame, m_audioEncodeInfo); }

int CStreamSource::check_format(Corsa::CMediaFrame& frame, bool force)
{
    return checkFormat(frame, force, m_videoEncodeInfo, m_audioEncodeInfo);
}

int CStreamSourceCore::learnVideoEncodeInfo(Corsa::CMediaFrame& frame, VideoEncodeInfo& video)
{
    if (m_sdpMaker.init_video_encode_info(frame, video) < 0) {
        FLUMEN_LOG(logError, "[%p], init_video_encode_info failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CStreamSourceCore::learnAudioEncodeInfo(Corsa::CMediaFrame& frame, AudioEncodeInfo& audio)
{
    if (m_sdpMaker.init_audio_encode_info(frame, audio) < 0) {
        FLUMEN_LOG(logError, "[%p], init_audio_encode_info failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CStreamSourceCore::checkFormat(Corsa::CMediaFrame& frame, bool force, const VideoEncodeInfo& video,
                                   const AudioEncodeInfo& audio)
{
    const int n = frame.getNewFormat();
    if (!force) {
        if (n == Corsa::newFormatNone)
            return formatHolds;
        if (n == Corsa::newFormatContent)
            return formatContentChanged;
    }
    FLUMEN_LOG(logDebug, "[%p], getNewFormat:%d, frame type:%d\n", static_cast<void*>(this), n, frame.getType());
    const int hdr = headerLengthWithin(frame.getBuffer(), frame.size());
    if (frame.getType() == Corsa::FrameType::audio) {
        AudioFrameInfo a;
        if (hdr < 0 || check_valid_frame(frame.getBuffer(), hdr) < 0 ||
            CFrameInfoParser::parseAudioInfo(frame.getBuffer(), hdr, &a) < 0) {
            FLUMEN_LOG(logWarn, "[%p], parser audio failed!\n", static_cast<void*>(this));
            return formatChanged;
        }
        int result = formatHolds;
        for (int i = 0; i < a.trackCount; ++i) {
            if (i >= maxAudioTracks) {
                FLUMEN_LOG(logError, "[%p], ChannelCount:%d illegal, please check '0x96' field \n",
                           static_cast<void*>(this), a.trackCount);
                break;
            }
            const AudioTrackInfo& t = a.tracks[i];
            if (t.channelNo == -1)
                continue;
            for (int k = 0; k < audio.channelCount; ++k) {
                if (k >= maxAudioTracks) {
                    FLUMEN_LOG(logError, "[%p], ChannelCount:%d illegal \n", static_cast<void*>(this),
                               audio.channelCount);
                    break;
                }
                const AudioTrackInfo& s = audio.tracks[k];
                if (s.channelNo != t.channelNo)
                    continue;
                if (s.encodeType != t.encodeType || s.sampleRate != t.sampleRate) {
                    FLUMEN_LOG(logWarn, "[%p],  <audio encode exchange!\n", static_cast<void*>(this));
                    result = formatChanged;
                }
                break;
            }
        }
        return result;
    }
    VideoFrameInfo v;
    if (hdr < 0 || check_valid_frame(frame.getBuffer(), hdr) < 0 ||
        CFrameInfoParser::parseVideoInfo(frame.getBuffer(), hdr, &v, nullptr) < 0) {
        FLUMEN_LOG(logWarn, "[%p], parser video failed!\n", static_cast<void*>(this));
        return formatChanged;
    }
    if (v.encodeType == video.encodeType && v.width == video.width &&
        v.height == video.height && v.svcFlag == video.svcFlag)
        return formatHolds;
    FLUMEN_LOG(logWarn, "[%p], video encode exchange!\n", static_cast<void*>(this));
    return formatChanged;
}

int CStreamSourceCore::merge_video_frame(const MergePacketInfo* info, Memory::CPacket& piece, Corsa::CMediaFrame& out)
{
    if (!info || !piece.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid packet failed!\n", static_cast<void*>(this));
        return -1;
    }
    const int8_t last = static_cast<int8_t>(info->lastPiece);
    if (info->firstPiece == 1 && last == 1) {
        out = Corsa::CMediaFrame(piece);
        return 1;
    }
    Fundus::CGuard guard(m_mergeMutex);
    if (info->firstPiece == 1) {
        const uint32_t length = info->frameLength;
        if (length == 0) {
            FLUMEN_LOG(logError, "[%p], bad packet info->length = 0!\n", static_cast<void*>(this));
            m_mergePacket = Memory::CPacket();
        } else if (length > maxMergedFrame || length < piece.size()) {
            FLUMEN_LOG(logError, "[%p], bad packet info->length = %u!\n", static_cast<void*>(this), length);
            m_mergePacket = Memory::CPacket();
        } else {
            m_mergePacket = Memory::CPacket(length, piece.getExtraSize());
        }
        if (!m_mergePacket.valid()) {
            FLUMEN_LOG(logError, "[%p], Create packet failed!\n", static_cast<void*>(this));
            return -1;
        }
        m_mergePacket.clear();
        m_mergePacket.append(piece.getBuffer(), piece.size());
        if (piece.getExtraData() && m_mergePacket.getExtraData() && m_mergePacket.getExtraSize() >= 3) {
            std::memcpy(m_mergePacket.getExtraData(), piece.getExtraData(), m_mergePacket.getExtraSize());
            static_cast<uint8_t*>(m_mergePacket.getExtraData())[2] = 1;
        }
        return 0;
    }
    if (!m_mergePacket.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid packet failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_mergePacket.append(piece.getBuffer(), piece.size())) {
        // More bytes than the first piece announced: the frame is lost.
        FLUMEN_LOG(logError, "[%p], piece overruns the announced frame length %u!\n", static_cast<void*>(this),
                   static_cast<unsigned>(m_mergePacket.capacity()));
        m_mergePacket = Memory::CPacket();
        return -1;
    }
    if (last > 0) {
        out = Corsa::CMediaFrame(m_mergePacket);
        m_mergePacket = Memory::CPacket();
    }
    return last > 0 ? last : 0;
}

int CStreamSourceCore::get_audio_channel(Corsa::CMediaFrame& frame)
{
    AudioFrameInfo a;
    const int hdr = headerLengthWithin(frame.getBuffer(), frame.size());
    if (hdr < 0 || check_valid_frame(frame.getBuffer(), hdr) < 0 ||
        CFrameInfoParser::parseAudioInfo(frame.getBuffer(), hdr, &a) < 0) {
        FLUMEN_LOG(logError, "[%p], parser audio info failed!\n", static_cast<void*>(this));
        return -1;
    }
    for (int i = 0; i < a.trackCount && i < maxAudioTracks; ++i)
        if (a.tracks[i].channelNo >= 0)
            return a.tracks[i].channelNo;
    return -1;
}

int CStreamSourceCore::getImageResolution(Corsa::CSdpParser* sdp, int* width, int* height)
{
    if (!sdp || !width || !height)
        return -1;
    int index = 0;
    const int subType = sdp->getVideoSubType(index);
    Corsa::CSdpHelper helper(sdp);
    uint32_t w = 0, h = 0;
    if (subType == Corsa::sdpVideoH264) {
        uint8_t buf[1024];
        Corsa::H264KeyInfo key;
        if (helper.parseH264Sdp(buf, sizeof(buf), key) < 1 || !key.sps) {
            FLUMEN_LOG(logError, "[%p], parseH264Sdp failed\n", static_cast<void*>(this));
            return -1;
        }
        if (Corsa::corsa_stmp_H264Analyse(key.sps, key.sps_len, &w, &h) < 0) {
            FLUMEN_LOG(logError, "[%p], h264analyse failed\n", static_cast<void*>(this));
            return -1;
        }
    } else if (subType == Corsa::sdpVideoH265) {
        uint8_t buf[1024];
        Corsa::H265KeyInfo key;
        if (helper.parseH265Sdp(buf, sizeof(buf), key) < 1 || !key.sps) {
            FLUMEN_LOG(logError, "[%p], parseH265Sdp failed \n", static_cast<void*>(this));
            return -1;
        }
        uint8_t rbsp[256];
        Corsa::NalBuffer out{rbsp, 0, sizeof(rbsp)};
        if (Corsa::emulated_prevention(key.sps, key.sps_len, &out) < 0) {
            FLUMEN_LOG(logError, "[%p], emulated_prevention fail \n", static_cast<void*>(this));
            return -1;
        }
        Corsa::H265SpsInfo info{};
        if (Corsa::corsa_stmp_H265Analyse(rbsp, static_cast<int>(out.len), &w, &h, &info) < 0) {
            FLUMEN_LOG(logError, "[%p], h265analyse failed \n", static_cast<void*>(this));
            return -1;
        }
    } else {
        FLUMEN_LOG(logError, "[%p], unknow encType\n", static_cast<void*>(this));
        return -1;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 0;
}

void CStreamSourceCore::addErrInfo(const std::string& text)
{
    Fundus::CGuard guard(m_errMutex);
    if (m_errInfo.size() > 2048) {
        FLUMEN_LOG(logWarn, "[%p], infobufstr too long \n", static_cast<void*>(this));
        m_errInfo.clear();
    }
    m_errInfo += "[" + text + "]";
}

std::string CStreamSourceCore::getErrInfoCopy()
{
    Fundus::CGuard guard(m_errMutex);
    return m_errInfo;
}

} // namespace Ostrel::Flumen
