#include "Corsa/Codec/Base64.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/SdpImpl.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// A base64 text of this length or more does not fit the writer's buffers.
constexpr size_t maxBase64Text = 1024;

std::string decimal(int v) { return std::to_string(v); }

// Parts of key info between 00 00 00 01 start codes; the first must begin it.
bool splitKeyInfo(const std::string& keyInfo, std::vector<std::string>& parts)
{
    static const std::string sc("\0\0\0\1", 4);
    if (keyInfo.compare(0, 4, sc) != 0)
        return false;
    size_t pos = 4;
    while (true) {
        const size_t next = keyInfo.find(sc, pos);
        if (next == std::string::npos) {
            parts.push_back(keyInfo.substr(pos));
            return true;
        }
        parts.push_back(keyInfo.substr(pos, next - pos));
        pos = next + 4;
    }
}

bool toBase64(const std::string& part, std::string& out)
{
    out = Corsa::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
    return out.size() < maxBase64Text;
}

void addEncryptAttributes(Corsa::CSdpParser& p, int media, int encryptType, const SdpOptionValues& opt)
{
    if (encryptType != FrameEncryptType::custom)
        return;
    if (!opt.encryptAttrName.empty())
        p.addAttributeToMedia(media, opt.encryptAttrName.c_str(), opt.encryptAttrValue.c_str());
    p.addAttributeToMedia(media, "encrypttype", "custom");
}

} // namespace

int CSdpMaker::get_mpeg4_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp)
{
    if (keyInfo.size() < 5 || keyInfo.compare(0, 4, std::string("\0\0\1\xB0", 4)) != 0) {
        FLUMEN_LOG(logError, "[%p], get_mpeg4_fmtp_info failed. \n", static_cast<void*>(this));
        return -1;
    }
    fmtp = payload + " profile-level-id=" + decimal(static_cast<uint8_t>(keyInfo[4])) + ";config=";
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < keyInfo.size() && (i + 1) * 2 <= 2048; ++i) {
        const auto b = static_cast<uint8_t>(keyInfo[i]);
        fmtp += hex[b >> 4];
        fmtp += hex[b & 15];
    }
    return 0;
}

int CSdpMaker::get_h264_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp)
{
    std::vector<std::string> parts;
    if (!splitKeyInfo(keyInfo, parts)) {
        FLUMEN_LOG(logError, "[%p], get_h264_fmtp_info failed. \n", static_cast<void*>(this));
        return -1;
    }
    const std::string& sps = parts[0];
    std::string pps;
    for (size_t i = 1; i < parts.size(); ++i)
        pps += (i > 1 ? std::string("\0\0\0\1", 4) : std::string()) + parts[i];
    if (sps.size() < 4) {
        FLUMEN_LOG(logError, "[%p], sps_len: %d, pps_len: %d invalid. \n", static_cast<void*>(this),
                   static_cast<int>(sps.size()), static_cast<int>(pps.size()));
        return -1;
    }
    std::string spsText, ppsText;
    if (!toBase64(sps, spsText) || !toBase64(pps, ppsText)) {
        FLUMEN_LOG(logError, "[%p], encode h264 key info failed for sps(%d: %d), pps(%d: %d)\n",
                   static_cast<void*>(this), static_cast<int>(sps.size()), static_cast<int>(spsText.size()),
                   static_cast<int>(pps.size()), static_cast<int>(ppsText.size()));
        return -1;
    }
    char profile[8];
    std::snprintf(profile, sizeof(profile), "%02X%02X%02X", static_cast<uint8_t>(sps[1]), static_cast<uint8_t>(sps[2]),
                  static_cast<uint8_t>(sps[3]));
    fmtp = payload + " packetization-mode=1;profile-level-id=" + profile + ";sprop-parameter-sets=" + spsText + "," +
           ppsText;
    return 0;
}

int CSdpMaker::get_h265_fmtp_info(const std::string& keyInfo, const std::string& payload, std::string& fmtp)
{
    std::vector<std::string> parts;
    if (!splitKeyInfo(keyInfo, parts)) {
        FLUMEN_LOG(logError, "[%p], get_h265_fmtp_info failed. \n", static_cast<void*>(this));
        return -1;
    }
    parts.resize(3);
    const std::string& sps = parts[0];
    const std::string& pps = parts[1];
    const std::string& vps = parts[2];
    if (sps.size() < 4) {
        FLUMEN_LOG(logError, "[%p], sps_len = %d, pps_len = %d, vps_len = %d\n", static_cast<void*>(this),
                   static_cast<int>(sps.size()), static_cast<int>(pps.size()), static_cast<int>(vps.size()));
        return -1;
    }
    std::string s, p, v;
    if (!toBase64(sps, s) || !toBase64(pps, p) || !toBase64(vps, v)) {
        FLUMEN_LOG(logError, "[%p], encode key word failed for sps(%d: %d), pps(%d: %d), vps(%d: %d)\n",
                   static_cast<void*>(this), static_cast<int>(sps.size()), static_cast<int>(s.size()),
                   static_cast<int>(pps.size()), static_cast<int>(p.size()), static_cast<int>(vps.size()),
                   static_cast<int>(v.size()));
        return -1;
    }
    fmtp = payload + " profile-id=1;sprop-sps=" + s + ";sprop-pps=" + p + ";sprop-vps=" + v;
    return 0;
}

int CSdpMaker::init_video_sdp(const VideoEncodeInfo& info) { return init_video_sdp_ext(info, SdpParam()); }

int CSdpMaker::init_video_sdp_ext(const VideoEncodeInfo& info, const SdpParam& param)
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    const SdpOptionValues opt = currentSdpOptions();
    const bool override = param.payloadType >= 1 && param.payloadType <= 255;
    const std::string overrideText = decimal(param.payloadType);
    std::string payload;
    std::string codec;
    const bool svcName = info.svcFlag != 0;
    switch (info.encodeType) {
    case Corsa::OXVideoEncode::mpeg4: payload = override ? overrideText : "96"; codec = "MP4V-ES"; break;
    case Corsa::OXVideoEncode::h264: payload = override ? overrideText : opt.h264Payload; codec = svcName ? "H264-SVC" : "H264"; break;
    case Corsa::OXVideoEncode::svac: payload = override ? overrideText : "96"; codec = svcName ? "H264-SVC" : "SVAC"; break;
    case Corsa::OXVideoEncode::svac2: payload = override ? overrideText : opt.h264Payload; codec = svcName ? "H264-SVC" : "SVAC2"; break;
    case Corsa::OXVideoEncode::h265: payload = override ? overrideText : opt.h265Payload; codec = "H265"; break;
    case Corsa::OXVideoEncode::jpeg: payload = "26"; codec = "JPEG"; break;
    case Corsa::OXVideoEncode::mpeg2: payload = "32"; codec = "MPV"; break;
    case Corsa::OXVideoEncode::h26l: payload = "96"; codec = "H26L"; break;
    default:
        FLUMEN_LOG(logError, "[%p], encode_type:%d not support by rtsp \n", static_cast<void*>(this),
                   static_cast<int>(info.encodeType));
        return -1;
    }
    Corsa::CSdpParser* edited = m_Impl->sdp();
    if (!edited)
        return -1;
    Corsa::CSdpParser& p = *edited;
    const int media = p.addMedia("video", param.port, 1, "RTP/AVP", payload.c_str(), SdpTrack::video);
    if (media < 0)
        return -1;
    if (info.frameRate != 0) {
        char rate[32];
        std::snprintf(rate, sizeof(rate), "%f", static_cast<double>(info.frameRate));
        p.addAttributeToMedia(media, "framerate", rate);
    }
    p.addAttributeToMedia(media, "rtpmap", (payload + " " + codec + "/90000").c_str());
    if (!info.keyInfo.empty()) {
        std::string fmtp;
        switch (info.encodeType) {
        case Corsa::OXVideoEncode::mpeg4:
            if (get_mpeg4_fmtp_info(info.keyInfo, payload, fmtp) == 0)
                p.addAttributeToMedia(media, "fmtp", fmtp.c_str());
            else
                FLUMEN_LOG(logError, "[%p], MPEG4 make fmtp info fail\n", static_cast<void*>(this));
            break;
        case Corsa::OXVideoEncode::h264: case Corsa::OXVideoEncode::svac: case Corsa::OXVideoEncode::svac2:
            if (get_h264_fmtp_info(info.keyInfo, payload, fmtp) == 0)
                p.addAttributeToMedia(media, "fmtp", fmtp.c_str());
            else
                FLUMEN_LOG(logError, "[%p], H264 make fmtp info fail\n", static_cast<void*>(this));
            break;
        case Corsa::OXVideoEncode::h265:
            if (get_h265_fmtp_info(info.keyInfo, payload, fmtp) == 0)
                p.addAttributeToMedia(media, "fmtp", fmtp.c_str());
            else
                FLUMEN_LOG(logError, "[%p], H265 make fmtp info fail\n", static_cast<void*>(this));
            break;
        default:
            break;
        }
    }
    if (info.encodeType == Corsa::OXVideoEncode::jpeg) {
        char dims[32];
        std::snprintf(dims, sizeof(dims), "%d,%d", static_cast<int>(info.width), static_cast<int>(info.height));
        p.addAttributeToMedia(media, "x-dimensions", dims);
    }
    if (opt.dewarp) {
        const FisheyeInfo& f = m_Impl->fisheye;
        char dewarp[160];
        std::snprintf(dewarp, sizeof(dewarp), "mount-mode=%d;radius=%d;X=%d;Y=%d;lens-direction=%d", f.mountMode,
                      f.radius, f.x, f.y, f.lensDirection);
        p.addAttributeToMedia(media, "dewarp", dewarp);
    }
    p.addAttributeToMedia(media, "recvonly", "");
    addEncryptAttributes(p, media, info.encryptType, opt);
    return 0;
}

int CSdpMaker::init_audio_sdp(const AudioEncodeInfo& info) { return init_audio_sdp_ext(info, SdpParam()); }

int CSdpMaker::init_audio_sdp_ext(const AudioEncodeInfo& info, const SdpParam& param)
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    const SdpOptionValues opt = currentSdpOptions();
    Corsa::CSdpParser* edited = m_Impl->sdp();
    if (!edited)
        return -1;
    Corsa::CSdpParser& p = *edited;
    int written = 0;
    for (const AudioTrackInfo& t : info.tracks) {
        if (!t.initialised)
            continue;
        if (t.channelNo < 0 || t.channelNo > 1) {
            FLUMEN_LOG(logError, "[%p], AudioChannel:%d invalid \n", static_cast<void*>(this), t.channelNo);
            continue;
        }
        const AudioPayloadRow* row = findAudioPayload(static_cast<int>(t.encodeType), static_cast<int>(t.sampleRate));
        if (!row || t.sampleRate == 0) {
            FLUMEN_LOG(logError, "[%p], get_audio_playload failed \n", static_cast<void*>(this));
            continue;
        }
        const std::string payload =
            decimal(param.payloadType >= 0 && param.payloadType <= 255 ? param.payloadType : row->payloadType);
        const int track = SdpTrack::audio1 + t.channelNo;
        const int media = p.addMedia("audio", param.port, 1, "RTP/AVP", payload.c_str(), track);
        if (media < 0)
            continue;
        char text[256];
        std::snprintf(text, sizeof(text), "%s %s/%d", payload.c_str(), param.pcmName ? "PCM" : row->name,
                      static_cast<int>(t.sampleRate));
        p.addAttributeToMedia(media, "rtpmap", text);
        if (t.encodeType == Corsa::OXAudioEncode::aac) {
            char config[16];
            COXAudioHeader::makeAacConfigString(config, sizeof(config), static_cast<int>(t.sampleRate),
                                                static_cast<int>(t.audioChannels));
            std::snprintf(text, sizeof(text),
                          "%s streamtype=%d;profile-level-id=%d;mode=%s;sizelength=%d;indexlength=%d;"
                          "indexdeltalength=%d;config=%s",
                          payload.c_str(), 5, 1, "AAC-hbr", 13, 3, 3, config);
            p.addAttributeToMedia(media, "fmtp", text);
        } else if (t.encodeType == Corsa::OXAudioEncode::opus && t.audioChannels == 2) {
            p.addAttributeToMedia(media, "fmtp", (payload + " sprop-stereo=1").c_str());
        }
        p.addAttributeToMedia(media, "recvonly", "");
        addEncryptAttributes(p, media, t.encryptType, opt);
        ++written;
    }
    if (written == 0) {
        FLUMEN_LOG(logError, "[%p], init_audio_sdp failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CSdpMaker::init_assist_sdp() { return init_assist_sdp_ext(SdpParam()); }

int CSdpMaker::init_assist_sdp_ext(const SdpParam& param)
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    const std::string payload = param.payloadType >= 1 && param.payloadType <= 255 ? decimal(param.payloadType) : "100";
    Corsa::CSdpParser* edited = m_Impl->sdp();
    if (!edited)
        return -1;
    Corsa::CSdpParser& p = *edited;
    const int media = p.addMedia("application", param.port, 1, "RTP/AVP", payload.c_str(), SdpTrack::assist);
    if (media < 0)
        return -1;
    p.addAttributeToMedia(media, "rtpmap", (payload + " stream-assist-frame/90000").c_str());
    p.addAttributeToMedia(media, "recvonly", "");
    return 0;
}

int CSdpMaker::init_onvifmetadata_sdp()
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CSdpParser* edited = m_Impl->sdp();
    if (!edited)
        return -1;
    Corsa::CSdpParser& p = *edited;
    const int media = p.addMedia("application", 0, 1, "RTP/AVP", "107", SdpTrack::onvifMetadata);
    if (media < 0)
        return -1;
    p.addAttributeToMedia(media, "rtpmap", "107 vnd.onvif.metadata/90000");
    p.addAttributeToMedia(media, "recvonly", "");
    return 0;
}

int CSdpMaker::init_backchannel_audio_sdp(const AudioEncodeInfo& info)
{
    if (!m_Impl) {
        FLUMEN_LOG(logError, "[%p], m_Impl invalid \n", static_cast<void*>(this));
        return -1;
    }
    const SdpOptionValues opt = currentSdpOptions();
    uint32_t encodeType = info.tracks[0].encodeType;
    uint32_t rate = info.tracks[0].sampleRate;
    if (opt.backChannel.encodeType != 0 && opt.backChannel.sampleRate != 0) {
        encodeType = opt.backChannel.encodeType;
        rate = opt.backChannel.sampleRate;
    }
    const AudioPayloadRow* row = findAudioPayload(static_cast<int>(encodeType), static_cast<int>(rate));
    if (!row || rate == 0) {
        FLUMEN_LOG(logDebug, "[%p], no bachchannel sdp info, encode_type:%u, freq:%u \n", static_cast<void*>(this),
                   encodeType, rate);
        return -1;
    }
    const std::string payload = decimal(row->payloadType);
    Corsa::CSdpParser* edited = m_Impl->sdp();
    if (!edited)
        return -1;
    Corsa::CSdpParser& p = *edited;
    const int media = p.addMedia("audio", 0, 1, "RTP/AVP", payload.c_str(), SdpTrack::backChannel);
    if (media < 0)
        return -1;
    char text[128];
    std::snprintf(text, sizeof(text), "%s %s/%d", payload.c_str(), row->name, static_cast<int>(rate));
    p.addAttributeToMedia(media, "rtpmap", text);
    p.addAttributeToMedia(media, "sendonly", "");
    return 0;
}

} // namespace Ostrel::Flumen
