#include "MediaTransformat.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* directionName(int d) { return d == RelayDirection::in ? "In" : "Out"; }

const char* mediaName(int t)
{
    return t == RelayMediaType::video ? "video" : t == RelayMediaType::audio ? "audio" : "unknown";
}

bool isVideoFrame(int type) { return Corsa::FrameType::isVideo(type); }

// "a=x-vodStartTime:<n>\r\n" of a playback SDP; 0 when absent.
uint64_t vodStartTime(const std::string& sdp)
{
    static const char key[] = "a=x-vodStartTime:";
    size_t at = sdp.find(key);
    if (at == std::string::npos) return 0;
    at += sizeof key - 1;
    size_t end = sdp.find("\r\n", at);
    uint64_t v = 0;
    for (size_t i = at; i < sdp.size() && i < end && i < at + 20; ++i) {
        if (sdp[i] < '0' || sdp[i] > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(sdp[i] - '0');
    }
    return v;
}

} // namespace

CMediaTransformat::CMediaTransformat() { FLUMEN_LOG(logInfo, "[%p], create CMediaTransformat\n", this); }

CMediaTransformat::~CMediaTransformat()
{
    if (m_transformat) m_transformat->destroy();
    FLUMEN_LOG(logInfo, "[%p], destroy CMediaTransformat\n", this);
}

int CMediaTransformat::setParameterMode(int mode)
{
    FLUMEN_LOG(logInfo, "[%p], set parameter mode:%d \n", this, mode);
    m_parameterMode = mode;
    return 0;
}

int CMediaTransformat::configMedia(const MediaConfig* config, unsigned num)
{
    if (!config || num == 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, config: %p, num: %u\n", this, static_cast<const void*>(config), num);
        return -1;
    }
    m_srcType = config[0].srcType;
    m_dstType = config[0].dstType;
    CSdpMaker maker;
    maker.init();
    RtpPackConfig rtp;
    const RtpPackConfig* rtpUsed = &rtp;
    JTPackConfig jt;
    bool haveJt = false;
    bool described = false;
    std::string sdp;

    if (config[0].mediaType == RelayMediaType::sdp) {
        sdp = config[0].encodeInfo ? static_cast<const char*>(config[0].encodeInfo) : "";
        rtpUsed = config[0].packType == RelayPackType::rtp && config[0].packConfig &&
                          config[0].packConfigLen == relayPackConfigSize
                      ? static_cast<const RtpPackConfig*>(config[0].packConfig)
                      : nullptr;
        described = true;
    } else {
        FLUMEN_LOG(logInfo, "[%p], config media direction:%s, media type:%s\n", this, directionName(config[0].direction),
                   mediaName(config[0].mediaType));
        int running = 0;
        int processed = 0;
        for (unsigned i = 0; i < num; ++i) {
            const MediaConfig& e = config[i];
            if (e.direction != config[0].direction) {
                FLUMEN_LOG(logError, "[%p], fisrt direction:%d, unmatch direction[%d]: %d\n", this, config[0].direction, i,
                           e.direction);
                continue;
            }
            ++processed;
            SdpParam param;
            const RtpPackConfig* er = nullptr;
            if (e.packType == RelayPackType::rtp) {
                if (!e.packConfig || e.packConfigLen != relayPackConfigSize) {
                    FLUMEN_LOG(logError, "[%p], rtpConfig fail, configlen:%u, needlen:%d, packConfig:%p \n", this,
                               e.packConfigLen, relayPackConfigSize, e.packConfig);
                    return -1;
                }
                er = static_cast<const RtpPackConfig*>(e.packConfig);
                FLUMEN_LOG(logInfo, "[%p], rtpConfig[%d] pt:%d, firstFrameMark:%d, checkPt:%d, usePCM:%d, dtmfPt:%d \n", this, i,
                           er->pt, er->firstFrameMark, er->checkPt, er->usePCM, er->dtmfPt);
                if (er->pt >= 0) param.payloadType = er->pt;
                param.pcmName = er->usePCM;
                if (er->checkPt == 0) rtp.checkPt = 0;
                if (er->firstFrameMark) rtp.firstFrameMark = 1;
                if (er->dtmfPt > 0) rtp.dtmfPt = er->dtmfPt;
                if (er->pktSize > 0) rtp.pktSize = er->pktSize;
                if (er->ssrc != 0) rtp.ssrc = er->ssrc;
                if (er->discardFrameIfLostPack == 0) rtp.discardFrameIfLostPack = 0;
                if (er->tcpHeadParam == RtpTcpHead::lengthPrefixed) rtp.tcpHeadParam = RtpTcpHead::lengthPrefixed;
                if (er->multiVideo == RtpMultiVideo::bySsrcTrack1OnChannel0)
                    rtp.multiVideo = RtpMultiVideo::bySsrcTrack1OnChannel0;
            } else if (e.packType == RelayPackType::jtt && !haveJt) {
                if (!e.packConfig || e.packConfigLen != relayPackConfigSize) {
                    FLUMEN_LOG(logError, "[%p], JTPackConfig fail, configlen:%u, needlen:%d, packConfig:%p \n", this,
                               e.packConfigLen, relayPackConfigSize, e.packConfig);
                    return -1;
                }
                std::memcpy(&jt, e.packConfig, sizeof jt);
                haveJt = true;
                FLUMEN_LOG(logInfo, "[%p], jtPackConfig, media type:%d, logic channel:%d, sim num:%x%x%x%x%x%x\n", this,
                           e.mediaType, jt.logicChannel, jt.sim[0], jt.sim[1], jt.sim[2], jt.sim[3], jt.sim[4], jt.sim[5]);
            }
            if (e.mediaType == RelayMediaType::video && e.encodeInfo) {
                const auto* v = static_cast<const VideoEncodeInfo*>(e.encodeInfo);
                if (v->valid == 1) {
                    if (maker.init_video_sdp_ext(*v, param) < 0) {
                        FLUMEN_LOG(logError, "[%p], init video sdp fail \n", this);
                        return -1;
                    }
                    described = true;
                }
            } else if (e.mediaType == RelayMediaType::audio) {
                if (!e.encodeInfo && er && er->dtmfPt > 0) {
                    SdpParam assist;
                    assist.payloadType = er->dtmfPt;
                    maker.init_assist_sdp_ext(assist);
                    described = true;
                } else if (e.encodeInfo && static_cast<const AudioEncodeInfo*>(e.encodeInfo)->valid == 1) {
                    if (maker.init_audio_sdp_ext(*static_cast<const AudioEncodeInfo*>(e.encodeInfo), param) < 0) {
                        FLUMEN_LOG(logError, "[%p], init audio sdp fail \n", this);
                        return -1;
                    }
                    described = true;
                }
            }
            int pt = er ? er->pt : -1;
            if (e.direction == RelayDirection::in && e.srcType == RelayFormat::interleavedRtp &&
                e.dstType == RelayFormat::privateFrame &&
                (e.mediaType == RelayMediaType::video || e.mediaType == RelayMediaType::audio) && pt >= 0 && pt <= 127) {
                auto it = m_picker.find(pt);
                if (it == m_picker.end()) {
                    PtEntry entry;
                    entry.mediaType = e.mediaType;
                    entry.mediaIndex = running;
                    m_picker[pt] = entry;
                } else if (e.mediaType == RelayMediaType::video && er->multiVideo > RtpMultiVideo::off &&
                           it->second.mediaType == RelayMediaType::video) {
                    if (it->second.mediaIndex >= 0) it->second.ssrcs[it->second.mediaIndex] = -1;
                    it->second.ssrcs[running] = -1;
                    it->second.mediaIndex = -1;
                    m_pickerOn = true;
                }
                ++running;
                if (m_picker.size() > 1) m_pickerOn = true;
            }
            if (e.direction == RelayDirection::in && e.videoChannel > 0) {
                m_fixedOn = true;
                if (er && er->multiVideo > RtpMultiVideo::off) {
                    m_fixed.emplace(0, -1);
                    m_fixed.emplace(2, -1);
                }
            }
        }
        if (processed == 0) {
            FLUMEN_LOG(logError, "[%p], initSdp failed\n", this);
            return -1;
        }
        Corsa::CSdpParser* parser = maker.getSdpParser();
        sdp = parser ? parser->getStream() : std::string();
        if (sdp.empty() && described) {
            FLUMEN_LOG(logError, "[%p], getStream config failed\n", this);
            return -1;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], Sdp = \n%s \n", this, sdp.c_str());
    if (m_pickerOn) {
        FLUMEN_LOG(logInfo, "[%p], rtp pt picker enable, set mode = default\n", this);
        m_parameterMode = parameterDefault;
        for (const auto& [pt, e] : m_picker)
            FLUMEN_LOG(logInfo, "[%p], rtp picker[%d]: pt(%d) --> mediaindex(%d) \n", this, pt, pt, e.mediaIndex);
    }
    if (m_fixedOn) FLUMEN_LOG(logInfo, "[%p], fix media index enable, video channel:%u \n", this, static_cast<unsigned>(m_fixed.size()));
    if (creatTransformat(sdp, rtpUsed, haveJt ? &jt : nullptr, described) < 0) {
        FLUMEN_LOG(logError, "[%p], create rtp or jt Transformat failed\n", this);
        return -1;
    }
    return 0;
}

void CMediaTransformat::setConverterOptions(const RtpPackConfig& rtp, const std::string& sdp)
{
    if (rtp.checkPt != 1) m_transformat->setOption("checkPt", &rtp.checkPt, 1);
    if (rtp.firstFrameMark != 0) m_transformat->setOption("firstAudioMark", &rtp.firstFrameMark, 1);
    if (rtp.dtmfPt != -1) {
        int zero = 0;
        uint8_t one = 1;
        m_transformat->setOption("AssistFrameExtFlag", &zero, 4);
        m_transformat->setOption("IgnoreMark", &one, 1);
    }
    if (rtp.dtmfPt != -1 || rtp.discardFrameIfLostPack == 0) {
        uint8_t zero = 0;
        m_transformat->setOption("DiscardFrameIfLostPack", &zero, 1);
    }
    if (rtp.tcpHeadParam == RtpTcpHead::lengthPrefixed) {
        int two = RtpTcpHead::lengthPrefixed;
        m_transformat->setOption("tcpHeadParam", &two, 4);
    }
    if (rtp.pktSize > 0) {
        FLUMEN_LOG(logInfo, "[%p], set bytes_per_send[%d]!\n", this, rtp.pktSize);
        m_transformat->setOption("PKTSIZE", &rtp.pktSize, 4);
    }
    (void)sdp;
}

int CMediaTransformat::creatTransformat(const std::string& sdp, const RtpPackConfig* rtp, const JTPackConfig* jt, bool described)
{
    if (m_transformat || sdp.empty()) {
        FLUMEN_LOG(logInfo, "[%p], transformat have created\n", this);
        return 0;
    }
    auto creater = Component::createComponentObject<Corsa::IStreamParseCreater>(nullptr, Component::ClassID::local);
    if (!creater) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<IStreamParseCreater> failed!\n", this);
        return -1;
    }
    m_transformat = creater->createTransformat(m_srcType, m_dstType);
    if (!m_transformat) {
        FLUMEN_LOG(logError, "[%p], create transFormat failed!\n", this);
        return -1;
    }
    if (rtp) setConverterOptions(*rtp, sdp);
    uint8_t zero = 0;
    m_transformat->setOption("CheckAudioTrackNum", &zero, 1);
    if (m_srcType == RelayFormat::psOverRtp || m_srcType == RelayFormat::lengthPrefixedRtp) {
        uint64_t start = vodStartTime(sdp);
        FLUMEN_LOG(logInfo, "[%p], set ps startTime:%llu, %s\n", this, static_cast<unsigned long long>(start),
                   start ? "set" : "none");
        if (start != 0) m_transformat->setOption("InitFrameUtc", &start, 8);
    }
    if (m_dstType == RelayFormat::interleavedRtp) {
        m_transformat->setTrack2Channel(0, 0);
        m_transformat->setTrack2Channel(1, rtp && rtp->multiVideo == RtpMultiVideo::bySsrcTrack1OnChannel0 ? 0 : 1);
    }
    Corsa::TransformatParameterEx param;
    param.text = sdp;
    param.type = m_parameterMode;
    if (jt) {
        param.type = described ? parameterDescribed : parameterFromPackets;
        param.a = static_cast<uint8_t>(jt->logicChannel);
        uint64_t sim = 0;
        for (int i = 0; i < 6; ++i) sim = (sim << 8) | jt->sim[i];
        param.c = sim;
    }
    if (m_dstType == RelayFormat::psOverRtp || m_dstType == RelayFormat::lengthPrefixedRtp) {
        if (!described) param.type = parameterFromPackets;
        param.b = described ? 1 : 0;
        if (rtp && rtp->ssrc != 0) {
            FLUMEN_LOG(logInfo, "[%p], set ssrc: %x\n", this, rtp->ssrc);
            param.a = rtp->ssrc;
        }
    }
    // The relay converters frame their output themselves in relay mode;
    // the sending side always runs in it.
    if (m_srcType == RelayFormat::privateFrame && m_parameterMode == parameterRelay) param.type = parameterRelay;
    m_transformat->setParameter(&param);
    return 0;
}

bool CMediaTransformat::pickIndex(const Corsa::CMediaFrame& packet, int& mediaIndex)
{
    const uint8_t* p = packet.getBuffer();
    size_t n = packet.size();
    if (n < 12 || (p[0] == '$' && n < 16)) {
        FLUMEN_LOG(logWarn, "[%p], invalid data size:%u, will drop it!\n", this, static_cast<unsigned>(n));
        return false;
    }
    int channel = -1;
    const uint8_t* rtp = p;
    if (p[0] == '$') {
        channel = p[1];
        rtp = p + 4;
    }
    int pt = rtp[1] & 0x7F;
    auto it = m_picker.find(pt);
    if (it != m_picker.end()) {
        if (it->second.mediaIndex >= 0) {
            mediaIndex = it->second.mediaIndex;
        } else {
            uint32_t ssrc = (uint32_t(rtp[8]) << 24) | (uint32_t(rtp[9]) << 16) | (uint32_t(rtp[10]) << 8) | rtp[11];
            bool found = false;
            for (auto& [index, s] : it->second.ssrcs)
                if (s == static_cast<int64_t>(ssrc)) {
                    mediaIndex = index;
                    found = true;
                    break;
                }
            if (!found) {
                for (auto& [index, s] : it->second.ssrcs)
                    if (s < 0) {
                        s = ssrc;
                        mediaIndex = index;
                        found = true;
                        FLUMEN_LOG(logInfo, "[%p], <pt:%u ssrc:0x%08x> match mediaIndex:%d\n", this, pt, ssrc, index);
                        break;
                    }
            }
            if (!found) {
                FLUMEN_LOG(logWarn, "[%p], pt:%u ssrc:0x%u not match mediaIndex, will drop it!\n", this, pt, ssrc);
                return false;
            }
        }
    }
    if (m_fixed.size() > 1 && channel == 2) {
        auto f = m_fixed.find(2);
        if (f != m_fixed.end() && f->second < 0) {
            f->second = mediaIndex;
            FLUMEN_LOG(logInfo, "[%p], ch:%d match mediaIndex:%d\n", this, channel, mediaIndex);
        }
    }
    return true;
}

int CMediaTransformat::putPacket(int& mediaIndex, Corsa::CMediaFrame& packet)
{
    Batch batch(*this);
    return batch.putPacket(mediaIndex, packet);
}

int CMediaTransformat::putLocked(int& mediaIndex, Corsa::CMediaFrame& packet)
{
    if (!m_transformat) {
        FLUMEN_LOG(logError, "[%p], transformat is null\n", this);
        return Corsa::ITransformat::putRefused;
    }
    if (m_pickerOn && !pickIndex(packet, mediaIndex)) return Corsa::ITransformat::putRefused;
    return m_transformat->putPacket(mediaIndex, packet);
}

int CMediaTransformat::getPacket(int& mediaIndex, Corsa::CMediaFrame& out)
{
    if (!m_transformat) {
        FLUMEN_LOG(logError, "[%p], transformat is null\n", this);
        return -1;
    }
    int r = m_transformat->getPacket(mediaIndex, out);
    if (r != 0) return r;
    // Converters into private frames name each frame's media index.
    if (m_dstType == RelayFormat::privateFrame) mediaIndex = out.getChannel();
    if (!m_fixedOn) return 0;
    int type = out.getType();
    if (!isVideoFrame(type)) {
        mediaIndex = 1;
        return 0;
    }
    if (m_fixed.empty()) {
        mediaIndex = 0;
        return 0;
    }
    for (const auto& [key, source] : m_fixed)
        if (source == mediaIndex) {
            mediaIndex = key;
            return 0;
        }
    for (auto& [key, source] : m_fixed)
        if (source < 0) {
            FLUMEN_LOG(logInfo, "[%p], <ch:%u type:%c> match mediaIndex:%d\n", this, static_cast<unsigned>(mediaIndex),
                       type > 32 && type < 127 ? type : '?', key);
            source = mediaIndex;
            mediaIndex = key;
            return 0;
        }
    FLUMEN_LOG(logWarn, "[%p], media_index:%d not match datachannel\n", this, mediaIndex);
    return 0;
}

int CMediaTransformat::getFrameInfo(Corsa::CMediaFrame& frame, void* info)
{
    if (!m_transformat) return -1;
    return m_transformat->getFrameInfo(frame, info, 152);
}

int CMediaTransformat::setTrack2Channel(int track, int channel)
{
    if (m_transformat) m_transformat->setTrack2Channel(track, static_cast<uint8_t>(channel));
    return 0;
}

} // namespace Ostrel::Flumen
