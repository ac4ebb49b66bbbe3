// The push client's media: the media session with the push stream source,
// the RTMP tracks and the metadata sent once the source has its SDP.
#include "Rtmp/Client/RtmpPushClientImpl.h"

#include "Corsa/MediaRequests.h"
#include "Flv/FlvCodes.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/StreamSource/RtmpPushStreamSource.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Metadata codec ids.
constexpr double flvVideoH264 = FlvVideoCodecId::avc;
// Written for H.265 when enhanced RTMP is off; with it on, flvVideoHvc1 takes its place.
constexpr double flvVideoH265 = FlvVideoCodecId::hevc;
// The bytes are 0x68 0x76 0x63 0x31, which a double holds exactly.
constexpr double flvVideoHvc1 = 1752589105; // "hvc1" as a big-endian number
constexpr uint32_t flvAudioAac = FlvSoundFormat::aac;
constexpr uint32_t flvAudioAlaw = FlvSoundFormat::g711a;
// Private encode type of AAC audio.
constexpr uint32_t encodeAac = 26;

// The metadata's AAC rates: the next one up.
uint32_t metadataAacRate(uint32_t rate)
{
    // Each bound belongs to its own step: 5500 stays 5500, 8000 becomes 11000 and 16000 becomes
    // 22000.
    if (rate <= 5500)
        return 5500;
    if (rate <= 11000)
        return 11000;
    if (rate <= 22000)
        return 22000;
    // The top step also takes in higher rates, so 44100 and 48000 both become 44000.
    return 44000;
}

} // namespace

// Creates the source on the first call and returns the same one afterwards, so the session and
// this object work on one source. A failed allocation returns null and a later call tries again.
// The content id passed in is not used.
Corsa::ILiveStreamSource* CRtmpPushClientImpl::create_push_source(const char*)
{
    if (!m_pushSource.load())
        m_pushSource.store(new (std::nothrow) CRtmpPushStreamSource());
    return m_pushSource.load();
}

// Sets the session's options first and then asks it for sending media. The session obtains its
// source through create_push_source. The tracks are not configured here but in setupMedia, once
// the source has its SDP.
int CRtmpPushClientImpl::create_media()
{
    void* self = static_cast<void*>(this);
    if (!m_media_session) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClientImpl::create_media >>> not initialized. \n", self);
        return -1;
    }
    char id[512];
    // The object's address keeps two clients that push to the same path apart. The text is cut at
    // 511 characters.
    std::snprintf(id, sizeof id, "%s/%s_%p", m_app.c_str(), m_playpath.c_str(), self);
    m_dataSourceId = id;
    FLUMEN_LOG(logInfo, "[%p], dataSourceId : %s\n", self, redactForLog(m_dataSourceId).c_str());
    if (m_option2) {
        const uint32_t record[5] = {2, 60000, 60000, 1000, 200};
        m_media_session->setOption(Corsa::mediaConfigFrameEvents, record, sizeof record);
    }
    if (m_option14) {
        const uint8_t on = 1;
        m_media_session->setOption(Corsa::mediaConfigKept14, &on, 1);
    }
    if (m_enhancedRtmp) {
        FLUMEN_LOG(logInfo, "[%p], setOption MEDIA_SESSION_RTMP_USE_ENHANCED to MeidaSession\n", self);
        const uint8_t on = 1;
        m_media_session->setOption(Corsa::mediaConfigExtendedRtmp, &on, 1);
    }
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    // Points into the member string and not into the local buffer, so the pointer is still good
    // after this method returns, as long as m_dataSourceId is not changed.
    request.content = m_dataSourceId.c_str();
    request.liveCreate = Corsa::LiveSourceCreateProc(&CRtmpPushClientImpl::create_push_source, this);
    request.standardPacking = 1;
    request.flag2 = 1;
    return m_media_session->createMedia(request);
}

// Tells the source which media to expect. It works only after the session has asked for the
// source, which happens after the connect answer; before that it returns -1. A kind other than
// video or audio is ignored with 0.
int CRtmpPushClientImpl::addMedia(int kind, const void* description)
{
    void* self = static_cast<void*>(this);
    CRtmpPushStreamSource* source = m_pushSource.load();
    if (!source) {
        FLUMEN_LOG(logError, "[%p], not initialized. \n", self);
        return -1;
    }
    if (kind == RtmpPushMedia::video) {
        source->expectVideo();
        return 0;
    }
    if (kind != RtmpPushMedia::audio)
        return 0;
    // Audio without a description is allowed: the source is told to expect audio but gets no
    // details.
    if (!description) {
        source->expectAudio(nullptr);
        return 0;
    }
    RtmpPushAudioInfo info;
    // The host's memory must hold a whole RtmpPushAudioInfo. Copying it means that the pointer
    // needs no alignment.
    std::memcpy(&info, description, sizeof info);
    if (info.soundFormat != rtmpSoundFormatAac) {
        FLUMEN_LOG(logError, "[%p], sound_format: %u invalid. \n", self, info.soundFormat);
        return -1;
    }
    AudioEncodeInfo audio;
    // One mono AAC track is described; only the sample rate comes from the host's record. The
    // structure is a local, so the pointer passed below is good only during that call.
    audio.channelCount = 1;
    AudioTrackInfo& track = audio.tracks[0];
    track.configured = 1;
    track.initialised = 1;
    track.channelNo = 0;
    track.encodeType = encodeAac;
    track.sampleRate = info.sampleRate;
    track.audioChannels = 1;
    source->expectAudio(&audio);
    return 0;
}

// Frames that come before the source exists are dropped, and the result is 0 in both cases.
int CRtmpPushClientImpl::inputData(Corsa::CMediaFrame& frame)
{
    if (CRtmpPushStreamSource* source = m_pushSource.load())
        source->put(frame);
    return 0;
}

// Reports the failure through the owner's message and not through the result, which is 0.
int CRtmpPushClientImpl::failPush(int type)
{
    FLUMEN_LOG(logWarn, "[%p], onSdpEvent fail, event type:%d \n", static_cast<void*>(this), type);
    notify_owner(RtmpClientMessage::failed);
    return 0;
}

// Starts the stream when the source has its SDP and turns failures into a message to the owner.
// Types not listed here count as failures, so a new harmless event needs its own case.
int CRtmpPushClientImpl::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    switch (type) {
    case Corsa::streamEventInitSdpSuccess:
        return setupMedia(param) < 0 ? failPush(type) : 0;
    case Corsa::streamEventSourceReady: return 0;
    case Corsa::streamEventPtsJump:
        FLUMEN_LOG(logWarn, "[%p], rtmp stream abnormal! need check:%d\n", static_cast<void*>(this),
                   m_abnormalFails ? 1 : 0);
        // A timestamp jump ends the push only if the host has set abnormalStreamFails; otherwise
        // it is just logged.
        return m_abnormalFails ? failPush(type) : 0;
    default: return failPush(type);
    }
}

// Configures one sending track. The kind, 0 for video and 1 for audio, is also the track number
// and fixes the channels: audio gets 2 and 3.
int CRtmpPushClientImpl::config_media(int kind, const std::string& sdp)
{
    if (!m_media_session || !m_trans_chn_tcp) {
        FLUMEN_LOG(logError, "[%p], config_media failed, not initialized. \n", static_cast<void*>(this));
        return -1;
    }
    m_trans_chn_tcp->addInterleaveChannel(kind * 2);
    Corsa::MediaConfigInfoRequest request;
    request.track = kind;
    request.direction = Corsa::MediaConfigInfoRequest::directionSend;
    request.ch1 = kind * 2;
    request.ch2 = kind * 2 + 1;
    request.packetForm = Corsa::formRtmp;
    // The same size that was announced with Set Chunk Size, so the packets fit the chunks that the
    // server expects.
    request.maxPacket = m_chunkSize;
    request.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
    // Each track gets the whole SDP text, not just its own section.
    request.sdp.text = sdp;
    Corsa::MediaConfigInfoResponse response;
    m_media_session->configMedia(request, response);
    return 0;
}

// Reads the SDP, configures the tracks it finds while collecting their metadata, sends the
// metadata and then starts the session. The order matters: the server should know the codecs
// before the first media packet arrives. A negative result makes onSdpEvent report a failure.
int CRtmpPushClientImpl::setupMedia(const Corsa::TransformatParameterEx* param)
{
    void* self = static_cast<void*>(this);
    if (!param || !m_media_session || !m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], args invalid, data:%p m_media_session:%p, m_rtmp_parse:%p  \n", self,
                   static_cast<const void*>(param), static_cast<void*>(m_media_session),
                   static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    Corsa::CSdpParser sdp;
    if (sdp.attach(param->text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", self, redactForLog(param->text).c_str());
        return -1;
    }
    Variant metadata;
    int videoIndex = -1;
    const int video = sdp.getVideoSubType(videoIndex);
    const bool hasVideo = video == Corsa::sdpVideoH264 || video == Corsa::sdpVideoH265;
    if (hasVideo) {
        config_media(0, param->text);
        metadata["framerate"] = static_cast<uint32_t>(sdp.getfps(96));
        const std::string width = sdp.getMediaAttrByIndex(videoIndex, "width");
        const std::string height = sdp.getMediaAttrByIndex(videoIndex, "height");
        // The size is given only if both attributes are present, as one without the other says
        // little. Text that is not a number is read as 0.
        if (sdp.hasMediaAttr(videoIndex, "width") && sdp.hasMediaAttr(videoIndex, "height")) {
            const uint32_t w = static_cast<uint32_t>(std::strtoul(width.c_str(), nullptr, 10));
            const uint32_t h = static_cast<uint32_t>(std::strtoul(height.c_str(), nullptr, 10));
            metadata["width"] = w;
            metadata["height"] = h;
            FLUMEN_LOG(logDebug, "[%p], video info, fps: %d, width: %u, height: %u\n", self,
                       static_cast<int>(sdp.getfps(96)), w, h);
        }
        // H.264 keeps its FLV id in both modes. H.265 is written as the "hvc1" number with
        // enhanced RTMP and as the plain FLV id without it.
        metadata["videocodecid"] =
            video == Corsa::sdpVideoH264 ? flvVideoH264 : (m_enhancedRtmp ? flvVideoHvc1 : flvVideoH265);
    }
    int audioIndex = -1;
    const int audio = sdp.getAudioSubType(audioIndex);
    // Audio of another type is neither configured nor named in the metadata, and the push goes on
    // with the video alone.
    if (audio == Corsa::sdpAudioAac || audio == Corsa::sdpAudioG711A) {
        config_media(1, param->text);
        // G.711 keeps the rate from the SDP, so 8000 stays 8000, while 8000 for AAC is written as
        // 11000.
        uint32_t rate = static_cast<uint32_t>(Corsa::CSdpHelper(sdp).getSample(audioIndex));
        if (audio == Corsa::sdpAudioAac) {
            metadata["audiocodecid"] = flvAudioAac;
            rate = metadataAacRate(rate);
        } else {
            metadata["audiocodecid"] = flvAudioAlaw;
        }
        metadata["audiosamplerate"] = rate;
        FLUMEN_LOG(logInfo, "[%p], add audio, sample:%u \n", self, rate);
    }
    const uint32_t streamId = m_streamId.load();
    const int sent = sendMessage([&](Corsa::CMediaFrame& frame) {
        const int built = m_rtmp_parse->get_notify_onmetadata(m_outChannels, rtmpChannelCount, frame,
                                                              rtmpPublishChannel, streamId, 0, false, metadata);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_notify_onmetadata failed. \n", self);
        return built;
    });
    if (sent < 0) {
        // The builder has logged its own failure already, so only the send failure is logged here.
        if (sent == sendFailed)
            FLUMEN_LOG(logError, "[%p], send_rtmpmessage failed. \n", self);
        return -1;
    }
    // A push needs H.264 or H.265 video. The check comes late, so an audio-only source has its
    // track configured and its metadata sent before it is refused.
    if (!hasVideo) {
        FLUMEN_LOG(logWarn, "[%p], video type not h264,unsupport\n", self);
        return -1;
    }
    Corsa::MediaPlayInfoRequest play;
    play.track = -1;
    play.speed = 1.0f;
    Corsa::MediaPlayInfoResponse answer;
    if (m_media_session->playMedia(play, answer) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", self);
        return -1;
    }
    // Starts only after playMedia has succeeded. The frame procedure is empty because this side
    // sends frames and receives none.
    m_media_session->startStreaming(Corsa::MediaFrameProc());
    FLUMEN_LOG(logInfo, "[%p], init sdp success, sdp:%s \n", self, redactForLog(param->text).c_str());
    return 0;
}

} // namespace Ostrel::Flumen
