#include "Flumen/SdpMaker.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/FrameInfoParser.h"
#include "StreamSource/SdpImpl.h"

#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

namespace {

const char startCode[4] = {0, 0, 0, 1};

void appendUnit(std::string& out, const uint8_t* p, int32_t n)
{
    out.append(startCode, 4);
    if (p && n > 0)
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Header length of a frame, -1 (logged) when the frame cannot hold it.
int headerLengthOf(const void* self, Corsa::CMediaFrame& frame, const char* emptyText)
{
    if (!frame.valid() || frame.size() == 0 || !frame.getBuffer()) {
        FLUMEN_LOG(logError, emptyText, self);
        return -1;
    }
    if (frame.size() < 24) {
        FLUMEN_LOG(logError, "[%p], header_len:%u > media_frame.size:%u \n", self, 24u,
                   static_cast<unsigned>(frame.size()));
        return -1;
    }
    const int hdr = privateHeaderLength(frame.getBuffer());
    if (static_cast<size_t>(hdr) > frame.size()) {
        FLUMEN_LOG(logError, "[%p], header_len:%u > media_frame.size:%u \n", self, static_cast<unsigned>(hdr),
                   static_cast<unsigned>(frame.size()));
        return -1;
    }
    return hdr;
}

} // namespace

CSdpMaker::CSdpMaker() : m_Impl(new (std::nothrow) SdpImpl) {}

CSdpMaker::~CSdpMaker() { delete m_Impl; }

#define SDP_IMPL_CHECK()                                               \
    do {                                                               \
        if (!m_Impl) {                                                 \
            FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", (void*)this); \
            return -1;                                                 \
        }                                                              \
    } while (0)

int CSdpMaker::init()
{
    SDP_IMPL_CHECK();
    Corsa::CSdpParser* made = m_Impl->sdp();
    if (!made)
        return -1;
    Corsa::CSdpParser& p = *made;
    p.reset();
    p.addName("Lumatik");
    p.addAttributeToSession("control", "*");
    p.addAttributeToSession("packetization-supported", "OX");
    p.addAttributeToSession("rtppayload-supported", "OX");
    return 0;
}

int CSdpMaker::init_live_range()
{
    SDP_IMPL_CHECK();
    Corsa::CSdpParser* p = m_Impl->sdp();
    return p == nullptr || p->addAttributeToSession("range", "npt=now-") < 0 ? -1 : 0;
}

int CSdpMaker::init_vod_range(double seconds)
{
    SDP_IMPL_CHECK();
    char text[64];
    std::snprintf(text, sizeof(text), "npt=0-%lf", seconds);
    Corsa::CSdpParser* p = m_Impl->sdp();
    return p == nullptr || p->addAttributeToSession("range", text) < 0 ? -1 : 0;
}

Corsa::CSdpParser* CSdpMaker::getSdpParser()
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return nullptr;
    }
    return m_Impl->sdp();
}

void CSdpMaker::release_sdp()
{
    if (m_Impl)
        m_Impl->parser.reset();
}

int CSdpMaker::init_video_encode_info(Corsa::CMediaFrame& frame, VideoEncodeInfo& info)
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    const int hdr = headerLengthOf(this, frame, "[%p], args invalid \n");
    if (hdr < 0)
        return -1;
    const uint8_t* buf = frame.getBuffer();
    VideoFrameInfo v{info.width, info.height, info.gop, info.encodeType, info.frameRate,
                     info.svcFlag, info.keyInfoFlag2, info.encryptType};
    if (check_valid_frame(buf, hdr) < 0 || CFrameInfoParser::parseVideoInfo(buf, hdr, &v, &m_Impl->fisheye) < 0) {
        FLUMEN_LOG(logError, "[%p], parseVideoInfo failed !\n", static_cast<void*>(this));
        return -1;
    }
    info.width = v.width;
    info.height = v.height;
    info.gop = v.gop;
    info.encodeType = v.encodeType;
    info.frameRate = v.frameRate;
    info.svcFlag = v.svcFlag;
    info.keyInfoFlag2 = v.keyInfoFlag2;
    info.encryptType = v.encryptType;
    if (info.encryptType == FrameEncryptType::plain && parse_video_key_info(frame, info.encodeType, info.keyInfo, info.svcFlag) < 0) {
        FLUMEN_LOG(logError, "[%p], parser key info failed!\n", static_cast<void*>(this));
        return -1;
    }
    info.valid = 1;
    return 0;
}

int CSdpMaker::parse_video_key_info(Corsa::CMediaFrame& frame, uint32_t encodeType, std::string& keyInfo,
                                    uint8_t& svcFlag)
{
    SDP_IMPL_CHECK();
    keyInfo.clear();
    const uint8_t* buf = frame.getBuffer();
    const int len = static_cast<int>(frame.size());
    ParameterSets sets;
    switch (encodeType) {
    case Corsa::OXVideoEncode::h264: {
        bool svc = false;
        if (CFrameInfoParser::getH264Specific(buf, len, sets, &svc) < 0) {
            FLUMEN_LOG(logError, "[%p], cann't find h264 sps and pps info!\n", static_cast<void*>(this));
            return -1;
        }
        svcFlag = svc ? 1 : 0;
        appendUnit(keyInfo, sets.sps, sets.spsLen);
        appendUnit(keyInfo, sets.pps, sets.ppsLen);
        return 0;
    }
    case Corsa::OXVideoEncode::mpeg4: {
        int offset = 0, length = 0;
        if (CFrameInfoParser::getMpeg4Specific(buf, len, &offset, &length) < 0) {
            FLUMEN_LOG(logError, "[%p], No VOS in I frame\n", static_cast<void*>(this));
            return -1;
        }
        keyInfo.assign(reinterpret_cast<const char*>(buf + offset), static_cast<size_t>(length));
        return 0;
    }
    case Corsa::OXVideoEncode::h265:
        if (CFrameInfoParser::getH265Specific(buf, len, sets) < 0) {
            FLUMEN_LOG(logError, "[%p], cann't find h265 sps, pps and vps info!\n", static_cast<void*>(this));
            return -1;
        }
        appendUnit(keyInfo, sets.sps, sets.spsLen);
        appendUnit(keyInfo, sets.pps, sets.ppsLen);
        appendUnit(keyInfo, sets.vps, sets.vpsLen);
        return 0;
    case Corsa::OXVideoEncode::svac:
        if (CFrameInfoParser::GetSVACSpecific(buf, len, sets) < 0) {
            FLUMEN_LOG(logError, "[%p], cann't find SVAC sps and pps info!\n", static_cast<void*>(this));
            return -1;
        }
        appendUnit(keyInfo, sets.sps, sets.spsLen);
        appendUnit(keyInfo, sets.pps, sets.ppsLen);
        return 0;
    default:
        return 0;
    }
}

int CSdpMaker::init_audio_encode_info(Corsa::CMediaFrame& frame, AudioEncodeInfo& info)
{
    if (!m_Impl || info.channelCount < 1 || info.channelCount > 4) {
        FLUMEN_LOG(logError, "[%p], m_Impl is null or ChannelCount:%d invalid \n", static_cast<void*>(this),
                   info.channelCount);
        return -1;
    }
    const int hdr = headerLengthOf(this, frame, "[%p], frame_head invalid \n");
    if (hdr < 0)
        return -1;
    AudioFrameInfo a;
    if (check_valid_frame(frame.getBuffer(), hdr) < 0 ||
        CFrameInfoParser::parseAudioInfo(frame.getBuffer(), hdr, &a) < 0) {
        FLUMEN_LOG(logError, "[%p], parser audio info failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (info.channelCount == 2 && a.trackCount < 2) {
        for (AudioTrackInfo& t : info.tracks) {
            t.channelNo = -1;
            t.configured = 0;
            t.initialised = 0;
        }
        info.channelCount = 1;
        info.tracks[0].configured = 1;
    }
    const AudioTrackInfo* ft = nullptr;
    for (const AudioTrackInfo& t : a.tracks) {
        if (t.initialised) {
            ft = &t;
            break;
        }
    }
    if (ft) {
        int chosen = -1;
        for (int slot = 0; slot < maxAudioTracks; ++slot) {
            const AudioTrackInfo& s = info.tracks[slot];
            if (s.initialised) {
                if (s.channelNo == ft->channelNo) {
                    chosen = -1; // this channel is described already
                    break;
                }
                continue;
            }
            if (!s.configured)
                continue;
            if (chosen < 0)
                chosen = slot;
            if (s.channelNo >= 0 && s.channelNo == ft->channelNo) {
                chosen = slot;
                break;
            }
            if (s.channelNo >= 0 && chosen == slot)
                chosen = -1;
        }
        if (chosen >= 0) {
            AudioTrackInfo& s = info.tracks[chosen];
            s.initialised = 1;
            s.channelNo = ft->channelNo;
            s.encodeType = ft->encodeType;
            s.sampleRate = ft->sampleRate;
            s.audioChannels = ft->audioChannels;
            s.encryptType = ft->encryptType;
            int count = 0;
            for (const AudioTrackInfo& t : info.tracks)
                count += t.initialised ? 1 : 0;
            FLUMEN_LOG(logInfo, "[%p], init audio index:%d, chNO:%d, initchh:%d, config chn:%d \n",
                       static_cast<void*>(this), chosen, s.channelNo, count, info.channelCount);
        }
    }
    int count = 0;
    for (const AudioTrackInfo& t : info.tracks)
        count += t.initialised ? 1 : 0;
    if (count == info.channelCount)
        info.valid = 1;
    return 0;
}

int CSdpMaker::get_audio_index(const AudioEncodeInfo& info, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return AudioSlot::none;
    }
    const int hdr = frame.size() >= 24 ? privateHeaderLength(frame.getBuffer()) : 24;
    if (static_cast<size_t>(hdr) > frame.size()) {
        FLUMEN_LOG(logError, "[%p], header_len:%d > media_frame.size:%d\n", static_cast<void*>(this), hdr,
                   static_cast<int>(frame.size()));
        return AudioSlot::none;
    }
    AudioFrameInfo a;
    if (check_valid_frame(frame.getBuffer(), hdr) < 0 ||
        CFrameInfoParser::parseAudioInfo(frame.getBuffer(), hdr, &a) < 0) {
        FLUMEN_LOG(logError, "[%p], parser audio info failed!\n", static_cast<void*>(this));
        return AudioSlot::none;
    }
    int c = -1;
    const int tracks = a.trackCount < maxAudioTracks ? a.trackCount : maxAudioTracks;
    for (int i = 0; i < tracks; ++i) {
        if (a.tracks[i].channelNo >= 0) {
            c = a.tracks[i].channelNo;
            break;
        }
    }
    int found = AudioSlot::none;
    const int slots = info.channelCount < maxAudioTracks ? info.channelCount : maxAudioTracks;
    for (int i = 0; i < slots; ++i) {
        if (info.tracks[i].channelNo == c) {
            found = i;
            break;
        }
    }
    if (found == AudioSlot::first || found == AudioSlot::second)
        return found;
    FLUMEN_LOG(logError, "[%p], parseAudioInfo channel:%d\n", static_cast<void*>(this), c);
    return found;
}

} // namespace Ostrel::Flumen
