/*
 * Provides two stream sources fed from outside and the base they share. In the push source the
 * owner supplies the encoding records through initSdp or initBackSdp and then the frames through
 * put_frame; the platform source wraps a live source of its own, whose events and frames arrive in
 * on_event and handle_frame. Both build their SDP before a session calls init, keep the outcome in
 * m_initFlag, and replay it as an event when init is called. start then stores the frame
 * procedure, and deliver passes on frames that went through checkPushedFrame and mediaIndexOf.
 * m_procMutex guards the frame procedure and m_paramMutex the parameter record.
 */
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"
#include "StreamSource/CodecTables.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// These two numbers serve both as the track ids written into the talk sections of the SDP and as
// the media indexes that mediaIndexOf keeps, so the two uses must change together.
constexpr int talkAudioTrack = 5;
constexpr int talkVideoTrack = 7;
constexpr int metadataSubType = 13;

// The video encoding table: (type, payload, name), first match.
const VideoEncodeNameRow videoRows[] = {
    {1, 96, "MP4V-ES"}, {11, 96, "SVAC"}, {15, 96, "SVAC2"}, {17, 96, "SVAC3"}, {2, 96, "H264"}, {5, 26, "JPEG"},
    {12, 98, "H265"},   {14, 96, "H26L"}, {9, 32, "MPV"},    {16, 96, "AVS3"},  {8, 96, "H264"},
};

// Null for a type without a row; init_back_video_sdp then writes payload 0 and the name "disable".
// Types 2 and 8 both give H264 with payload 96.
const VideoEncodeNameRow* videoRow(int encodeType)
{
    for (const VideoEncodeNameRow& row : videoRows) {
        if (row.encodeType == encodeType) return &row;
    }
    return nullptr;
}

// Every media gets "recvonly" without value and "sendonly" with an empty one.
void markDirections(Corsa::CSdpParser& sdp)
{
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        sdp.addAttributeToMediaEx(i, "recvonly", nullptr, true);
        sdp.addAttributeToMediaEx(i, "sendonly", "", true);
    }
}

} // namespace

// ------------------------------------------------------------------ base

int CHttpPushStreamSourceBase::initSdp(int, const VideoEncodeInfo&, const AudioEncodeInfo&, const AudioEncodeInfo&)
{
    // A subclass that does not override initSdp, put_frame or initBackSdp gets success with
    // nothing stored or forwarded.
    return 0;
}
int CHttpPushStreamSourceBase::put_frame(int, Corsa::CMediaFrame&) { return 0; }
int CHttpPushStreamSourceBase::initBackSdp(int, const VideoEncodeInfo&, const AudioEncodeInfo&) { return 0; }

bool CHttpPushStreamSourceBase::checkPushedFrame(const Corsa::CMediaFrame& frame)
{
    // Validity comes first, so the header and length check only ever gets a valid frame.
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid packet \n", static_cast<void*>(this));
        return false;
    }
    return checkHttpOxFrameLogged(frame, this) == HttpOxFrameCheck::ok;
}

// The procedure is copied under the lock and called outside it, so a slow session does not block
// start or stop, and the procedure may itself call stop. A call already past the copy runs to its
// end even if stop clears the member meanwhile.
void CHttpPushStreamSourceBase::deliver(int mediaIndex, Corsa::CMediaFrame& frame)
{
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_procMutex);
        proc = m_frameProc;
    }
    if (!proc.empty()) {
        proc(mediaIndex, frame);
    }
}

// The answer is built from the parser's current SDP, not from the record that writeParam stores. A
// source whose SDP failed is still answered; only one without an outcome is refused.
int CHttpPushStreamSourceBase::readParam(Corsa::TransformatParameterEx& out)
{
    Fundus::CGuard guard(m_paramMutex);
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    std::string text = parser != nullptr ? parser->getStream() : std::string();
    // Cut to leave room for the terminating zero of the fixed text array in TransformatParameter,
    // so the text also fits when copied into such a record.
    if (text.size() > Corsa::TransformatParameter::textCapacity - 1) {
        text.resize(Corsa::TransformatParameter::textCapacity - 1);
    }
    // Reset first, so fields not set below hold their defaults and nothing the caller left in
    // them.
    out = Corsa::TransformatParameterEx();
    out.type = Corsa::paramSdpDirectedUrlTracks;
    out.text = text;
    out.d = ~0ull;
    // Derived from the text after the cut, so the two fields agree.
    out.realSdp = Corsa::TransformatParameterEx::realSdpOf(text);
    return 0;
}

// Fills the record that init hands to the session with its success event. The type and the four
// values are always replaced, the text only when the new one is not empty.
int CHttpPushStreamSourceBase::writeParam(const Corsa::TransformatParameter& param)
{
    Fundus::CGuard guard(m_paramMutex);
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this));
        return -1;
    }
    m_param.type = param.type;
    if (param.text[0] != '\0') {
        // strnlen keeps the read inside the array even when the text fills it without a
        // terminating zero.
        m_param.setText(std::string(param.text, strnlen(param.text, sizeof(param.text))));
    }
    m_param.a = param.a;
    m_param.b = param.b;
    m_param.c = param.c;
    m_param.d = param.d;
    return 0;
}

// The frame type picks the main index, and the track id matters only when it equals the one to
// keep. With audioKeep 5, an audio frame on track 5 stays 5 and one on track 6 becomes 1; with
// videoKeep 7, a video frame on track 7 stays 7 and one on track 2 becomes 0.
int CHttpPushStreamSourceBase::mediaIndexOf(const Corsa::CMediaFrame& frame, int trackId, int audioKeep, int videoKeep)
{
    const int type = frame.getType();
    if (type == Corsa::FrameType::audio) {
        return trackId == audioKeep ? audioKeep : 1;
    }
    if (Corsa::FrameType::isVideo(type)) {
        return trackId == videoKeep ? videoKeep : 0;
    }
    return httpOxHeaderSubType(frame) == metadataSubType ? SdpTrack::onvifMetadata : SdpTrack::assist;
}

// ------------------------------------------------------------------ push

Corsa::ILiveStreamSource* CHttpPushStreamSource::create(const char* url)
{
    // Refused here because the constructor makes a string from the pointer, which must not be
    // null.
    if (url == nullptr) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHttpPushStreamSource(url);
}

CHttpPushStreamSource::CHttpPushStreamSource(const char* url) : m_url(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CHttpPushStreamSource, url: %s\n", static_cast<void*>(this), m_url.c_str());
}

// The object ends itself, so it must live on the heap, as create makes it, and must not be touched
// after this call.
void CHttpPushStreamSource::destroy() { delete this; }

// Reports the outcome of an SDP built earlier; nothing is built here. A failed SDP is told by the
// event alone, and the call still returns 0.
int CHttpPushStreamSource::init(Corsa::SourceEventProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], CHttpPushStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = proc;
    if (m_initFlag.load() == sdpFailed) {
        FLUMEN_LOG(logInfo, "[%p], CHttpPushStreamSource::init failed \n", static_cast<void*>(this));
        const Corsa::TransformatParameter fresh = httpOxEvent();
        proc(Corsa::streamEventInitSdpFailed, &fresh);
        return 0;
    }
    // The record is copied so that the session's handler runs without the parameter lock held.
    Corsa::TransformatParameter param;
    {
        Fundus::CGuard guard(m_paramMutex);
        param = m_param;
    }
    proc(Corsa::streamEventInitSdpSuccess, &param);
    FLUMEN_LOG(logInfo, "[%p], CHttpPushStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

int CHttpPushStreamSource::start(Corsa::SourceFrameProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid DataProc is NULL !\n", static_cast<void*>(this));
        return -1;
    }
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_procMutex);
    // A second start succeeds but keeps the first procedure; stop has to clear it before another
    // can take its place.
    if (!m_frameProc.empty()) {
        return 0;
    }
    m_frameProc = proc;
    FLUMEN_LOG(logInfo, "[%p], CHttpPushStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

int CHttpPushStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CHttpPushStreamSource::stop, url: %s\n", static_cast<void*>(this), m_url.c_str());
    Fundus::CGuard guard(m_procMutex);
    m_frameProc = Corsa::SourceFrameProc();
    return 0;
}

// Only logs: the owner decides which frames it pushes, and neither this nor disableOneMedia
// filters them.
int CHttpPushStreamSource::enableOneMedia(int mediaIndex)
{
    FLUMEN_LOG(logInfo, "[%p], enableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this), m_url.c_str(),
               mediaIndex);
    return 0;
}

int CHttpPushStreamSource::disableOneMedia(int mediaIndex)
{
    FLUMEN_LOG(logInfo, "[%p], disableOneMedia url:%s, mediaIndex is %d.\n", static_cast<void*>(this), m_url.c_str(),
               mediaIndex);
    return 0;
}

int CHttpPushStreamSource::put_frame(int trackId, Corsa::CMediaFrame& frame)
{
    if (!checkPushedFrame(frame)) {
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__)) {
        FLUMEN_LOG(logConsole, "[%p], frame_type=%#x, size=%d, pts=%llu, sequence=%d \n", static_cast<void*>(this),
                   static_cast<unsigned>(frame.getType()), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts(0)), frame.getSequence());
    }
    // Both talk tracks keep their own index here, so pushed talk audio and talk video are not
    // mixed with the main media.
    deliver(mediaIndexOf(frame, trackId, talkAudioTrack, talkVideoTrack), frame);
    return 0;
}

// Stores the main encodings and the talk audio, then builds the whole SDP. The talk video record
// is left as it was, so one set by an earlier initBackSdp still yields a section.
int CHttpPushStreamSource::initSdp(int, const VideoEncodeInfo& video, const AudioEncodeInfo& audio,
                                   const AudioEncodeInfo& talkAudio)
{
    m_talkAudioInfo = talkAudio;
    m_videoEncodeInfo = video;
    m_audioEncodeInfo = audio;
    if (init_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init sdp failed!\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        return -1;
    }
    m_initFlag = sdpReady;
    return 0;
}

// The counterpart for the talk direction: only the talk records are replaced, and the SDP is built
// again with the main encodings already stored.
int CHttpPushStreamSource::initBackSdp(int, const VideoEncodeInfo& talkVideo, const AudioEncodeInfo& talkAudio)
{
    m_talkAudioInfo = talkAudio;
    m_talkVideoInfo = talkVideo;
    if (init_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init sdp failed!\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        return -1;
    }
    m_initFlag = sdpReady;
    return 0;
}

// The sections are added in a fixed order: video, audio, assist, metadata, then the talk media.
// Only a missing parser or a failed main video or audio section fails the whole SDP; the results
// of the others are not looked at.
int CHttpPushStreamSource::init_sdp()
{
    // The qualified name calls the base step; without it the method would call itself. The parser
    // is fetched only after this step.
    CStreamSource::init_sdp();
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], sdpparser invalid \n", static_cast<void*>(this));
        return -1;
    }
    parser->addAttributeToSession("range", "npt=now-");
    if (init_video_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init video sdp failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (init_audio_sdp() < 0) {
        FLUMEN_LOG(logError, "[%p], init_audio_sdp failed \n", static_cast<void*>(this));
        return -1;
    }
    init_assist_sdp();
    init_onvifmetadata_sdp();
    if (m_talkAudioInfo.valid != 0) {
        init_backchannel_audio_sdp();
    }
    if (m_talkVideoInfo.valid != 0) {
        init_back_video_sdp();
    }
    parser->addAttributeToSession("packetization-supported", nullptr);
    parser->addAttributeToSession("rtppayload-supported", nullptr);
    // Has to come after the last section, since it marks only the media present at that moment.
    markDirections(*parser);
    return 0;
}

// Without a valid video encoding a placeholder section is written instead of none, with the rtpmap
// "0 disable/90000". The word "disable" is the mark by which on_event and switchLiveTracks tell a
// placeholder from a real track.
int CHttpPushStreamSource::init_video_sdp()
{
    if (m_videoEncodeInfo.valid != 0) {
        return m_sdpMaker.init_video_sdp_ext(m_videoEncodeInfo, SdpParam()) < 0 ? -1 : 0;
    }
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) return -1;
    const int index = parser->addMedia("video", 0, 1, "RTP/AVP", "0", SdpTrack::video);
    if (index < 0) return -1;
    char text[64];
    parser->addAttributeToMedia(index, "framerate", "0");
    std::snprintf(text, sizeof(text), "%s %s/%u", "0", "disable", 90000u);
    parser->addAttributeToMedia(index, "rtpmap", text);
    parser->addAttributeToMedia(index, "fmtp", "");
    parser->addAttributeToMedia(index, "sendonly", "");
    return 0;
}

int CHttpPushStreamSource::init_audio_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) return -1;
    return addHttpOxAudioSections(*parser, m_audioEncodeInfo, "sendonly", this);
}

// Describes the first talk audio track only. The starting values would give the rtpmap "0
// disable/8000", but init_sdp calls this only for a valid record, so there they are replaced by
// the track's own.
int CHttpPushStreamSource::init_backchannel_audio_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) return -1;
    int payloadType = 0;
    const char* name = "disable";
    int rate = 8000;
    if (m_talkAudioInfo.valid != 0) {
        const AudioTrackInfo& track = m_talkAudioInfo.tracks[0];
        rate = static_cast<int>(track.sampleRate);
        if (!httpOxAudioPayload(static_cast<int>(track.encodeType), rate, payloadType, name)) {
            FLUMEN_LOG(logError, "[%p], get_audio_playload fail, freq:%u \n", static_cast<void*>(this), track.sampleRate);
            return -1;
        }
    }
    char payload[16];
    std::snprintf(payload, sizeof(payload), "%d", payloadType);
    const int index = parser->addMedia("audio", 0, 1, "RTP/AVP", payload, talkAudioTrack);
    if (index < 0) return -1;
    char text[256];
    std::snprintf(text, sizeof(text), "%s %s/%d", payload, name, rate);
    parser->addAttributeToMedia(index, "rtpmap", text);
    parser->addAttributeToMedia(index, "sendonly", "");
    return 0;
}

// The table row gives payload and name: encode type 12 leads to payload 98 and the rtpmap "98
// H265/90000". A type without a row gives "0 disable/90000" and still gets its section.
int CHttpPushStreamSource::init_back_video_sdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) return -1;
    const VideoEncodeNameRow* row = videoRow(static_cast<int>(m_talkVideoInfo.encodeType));
    char payload[16];
    std::snprintf(payload, sizeof(payload), "%d", row != nullptr ? row->payloadType : 0);
    const int index = parser->addMedia("video", 0, 1, "RTP/AVP", payload, talkVideoTrack);
    if (index < 0) return -1;
    char text[128];
    std::snprintf(text, sizeof(text), "%u", m_talkVideoInfo.frameRate);
    parser->addAttributeToMedia(index, "framerate", text);
    std::snprintf(text, sizeof(text), "%s %s/%u", payload, row != nullptr ? row->name : "disable", 90000u);
    parser->addAttributeToMedia(index, "rtpmap", text);
    parser->addAttributeToMedia(index, "fmtp", "");
    parser->addAttributeToMedia(index, "sendonly", "");
    return 0;
}

// ------------------------------------------------------------------ platform push

Corsa::ILiveStreamSource* CHttpPaasStreamSource::create(const char* url)
{
    if (url == nullptr) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHttpPaasStreamSource(url);
}

CHttpPaasStreamSource::CHttpPaasStreamSource(const char* url) : m_url(url)
{
    // The live source is made and initialised here, before any session calls init, so its SDP
    // outcome can be kept in m_initFlag. A failure does not stop construction; init later answers
    // from the state it finds.
    init_live_stream();
    FLUMEN_LOG(logInfo, "[%p], create CHttpPaasStreamSource, url: %s\n", static_cast<void*>(this), m_url.c_str());
}

// The live source holds procedures bound to this object, so it goes first, while the members they
// use still exist. It is released through destroy because the destructor of CHttpLiveStreamSource
// is private.
CHttpPaasStreamSource::~CHttpPaasStreamSource()
{
    if (m_liveSource != nullptr) {
        m_liveSource->destroy();
        m_liveSource = nullptr;
    }
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpPaasStreamSource \n", static_cast<void*>(this));
}

void CHttpPaasStreamSource::destroy() { delete this; }

int CHttpPaasStreamSource::init_live_stream()
{
    m_liveSource = CHttpLiveStreamSource::create(m_url.c_str());
    if (m_liveSource == nullptr) {
        FLUMEN_LOG(logError, "[%p], live streamsouce create failed. \n", static_cast<void*>(this));
        return -1;
    }
    // When this fails the pointer is kept, and the destructor still releases the live source.
    if (m_liveSource->init(Corsa::SourceEventProc(&CHttpPaasStreamSource::on_event, this)) < 0) {
        FLUMEN_LOG(logError, "[%p], live streamsouce init failed.\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Turns the live source's SDP into this source's own: talk media are removed, directions marked
// and the audio encodings read back from it. Other events are ignored and the result is 0 in every
// case; a failure shows only in m_initFlag.
int CHttpPaasStreamSource::on_event(int event, const Corsa::TransformatParameter* param)
{
    if (event != Corsa::streamEventInitSdpSuccess || param == nullptr) {
        return 0;
    }
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        m_initFlag = sdpFailed;
        FLUMEN_LOG(logError, "[%p], get sdp parser failed.\n", static_cast<void*>(this));
        return 0;
    }
    if (parser->attach(param->text) < 0) {
        m_initFlag = sdpFailed;
        FLUMEN_LOG(logError, "[%p], sdp parser attach failed.\n", static_cast<void*>(this));
        return 0;
    }
    int entry = 0;
    // The index advances only when a media is kept. After deleting index 2 of four, the former
    // index 3 stands at 2 and must be looked at next; the total is read anew on each pass for the
    // same reason.
    for (int i = 0; i < parser->getMediaTotal();) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
        if (track == SdpTrack::backChannel || track == SdpTrack::talkAudio) {
            FLUMEN_LOG(logInfo, "[%p], unsupport talk, del media(%d).\n", static_cast<void*>(this), track);
            parser->deleteMedia(i);
            continue;
        }
        parser->addAttributeToMediaEx(i, "recvonly", nullptr, true);
        parser->addAttributeToMediaEx(i, "sendonly", "", true);
        if ((track == SdpTrack::audio1 || track == SdpTrack::audio2) && entry < maxAudioTracks) {
            const std::string name = parser->getPayloadName(i);
            // Placeholders take no entry, so the records stay dense: if the first audio section is
            // "disable" and the second is real, the second fills tracks[0] with channelNo 0 and
            // channelCount becomes 1.
            if (name.find("disable") == std::string::npos) {
                int type = 7;
                COXAudioHeader::getEncodeTypeByName(name.c_str(), &type, 0);
                AudioTrackInfo& info = m_audioEncodeInfo.tracks[entry];
                info.configured = 1;
                info.initialised = 1;
                info.channelNo = entry;
                info.encodeType = static_cast<uint32_t>(type);
                info.sampleRate = static_cast<uint32_t>(parser->getSampleRate(i));
                info.audioChannels = static_cast<uint32_t>(parser->getAudioChannelTotal(i));
                m_audioEncodeInfo.valid = 1;
                // The increment comes before the assignment, so the stored value is the number of
                // entries filled, not the last index.
                m_audioEncodeInfo.channelCount = ++entry;
            }
        }
        ++i;
    }
    parser->addAttributeToSession("packetization-supported", nullptr);
    parser->addAttributeToSession("rtppayload-supported", nullptr);
    parser->addAttributeToSession("x-packetization-supported", "PV");
    parser->addAttributeToSession("x-rtppayload-supported", "PV");
    // Set last, because start and readParam take the SDP as usable once they see this state.
    m_initFlag = sdpReady;
    return 0;
}

// Replays the outcome that on_event left. A failed SDP gives its event and 0, a source still
// without an outcome gives -1 and no event, and any other state gives 0 without an event.
int CHttpPaasStreamSource::init(Corsa::SourceEventProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], CHttpPaasStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = proc;
    switch (m_initFlag.load()) {
    case sdpFailed: {
        FLUMEN_LOG(logInfo, "[%p], CHttpPaasStreamSource::init failed \n", static_cast<void*>(this));
        const Corsa::TransformatParameter fresh = httpOxEvent();
        proc(Corsa::streamEventInitSdpFailed, &fresh);
        return 0;
    }
    case sdpReady: {
        FLUMEN_LOG(logInfo, "[%p], CHttpPaasStreamSource::init success \n", static_cast<void*>(this));
        Corsa::TransformatParameter param;
        {
            // Copied under the lock, so the handler below runs without it.
            Fundus::CGuard guard(m_paramMutex);
            param = m_param;
        }
        proc(Corsa::streamEventInitSdpSuccess, &param);
        return 0;
    }
    case sdpNone:
    case sdpWaiting: FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this)); return -1;
    default: return 0;
    }
}

int CHttpPaasStreamSource::start(Corsa::SourceFrameProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid DataProc is NULL !\n", static_cast<void*>(this));
        return -1;
    }
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_procMutex);
        // Set before the live source starts, because deliver drops frames while no procedure is
        // set and the first ones may come during the start. A procedure already present is kept.
        if (m_frameProc.empty()) m_frameProc = proc;
    }
    if (start_live_stream() < 0) {
        FLUMEN_LOG(logError, "[%p], start live streamsource failed.\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpPaasStreamSource::start, url: %s\n", static_cast<void*>(this), m_url.c_str());
    return 0;
}

int CHttpPaasStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CHttpPaasStreamSource::stop, url: %s\n", static_cast<void*>(this), m_url.c_str());
    const int result = stop_live_stream();
    if (result < 0) {
        FLUMEN_LOG(logError, "[%p], stop live streamsource failed.\n", static_cast<void*>(this));
        return -1;
    }
    return result;
}

// Start and stop walk the same SDP, so as long as it is unchanged the tracks switched off are
// those that were switched on. A track that cannot be switched is logged by the called method and
// does not end the walk; only a missing live source or parser gives -1.
int CHttpPaasStreamSource::switchLiveTracks(bool enable)
{
    if (m_liveSource == nullptr) {
        FLUMEN_LOG(logError, "[%p], %s live streamsouce failed, livestream invalid. \n", static_cast<void*>(this),
                   enable ? "start" : "stop");
        return -1;
    }
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], get sdp parser failed.\n", static_cast<void*>(this));
        return -1;
    }
    // The "disable" placeholders of the SDP stand for no track.
    for (int i = 0; i < parser->getMediaTotal(); ++i) {
        // Only the first 32 characters of the payload name are searched for the mark.
        std::string name = parser->getPayloadName(i).substr(0, 32);
        if (name.find("disable") != std::string::npos) {
            continue;
        }
        const int track = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
        if (enable) {
            enableOneMedia(track);
        } else {
            disableOneMedia(track);
        }
    }
    return 0;
}

int CHttpPaasStreamSource::start_live_stream()
{
    // The tracks are enabled before the live source is started. This call also rules out a null
    // m_liveSource, which the start below relies on.
    if (switchLiveTracks(true) < 0) {
        return -1;
    }
    if (m_liveSource->start(Corsa::SourceFrameProc(&CHttpPaasStreamSource::handle_frame, this)) < 0) {
        FLUMEN_LOG(logError, "[%p], start live streamsource failed, object(%p).\n", static_cast<void*>(this),
                   static_cast<void*>(m_liveSource));
        return -1;
    }
    return 0;
}

int CHttpPaasStreamSource::stop_live_stream()
{
    // The reverse of the start: tracks off first, then the live source. The same call again guards
    // the pointer used below, and the result of the live source's own stop is not looked at.
    if (switchLiveTracks(false) < 0) {
        return -1;
    }
    m_liveSource->stop();
    return 0;
}

int CHttpPaasStreamSource::enableOneMedia(int mediaIndex)
{
    // The null test comes first, so a source whose live source could not be made answers -1
    // instead of calling through a null pointer.
    if (m_liveSource == nullptr || m_liveSource->enableOneMedia(mediaIndex) < 0) {
        FLUMEN_LOG(logError, "[%p], CHttpPaasStreamSource::enableOneMedia(%d) failed.\n", static_cast<void*>(this),
                   mediaIndex);
        return -1;
    }
    return 0;
}

int CHttpPaasStreamSource::disableOneMedia(int mediaIndex)
{
    if (m_liveSource == nullptr || m_liveSource->disableOneMedia(mediaIndex) < 0) {
        FLUMEN_LOG(logError, "[%p], CHttpPaasStreamSource::disableOneMedia(%d) failed.\n", static_cast<void*>(this),
                   mediaIndex);
        return -1;
    }
    return 0;
}

// The frame path of the platform source, called by the live source. A frame that fails the check
// is refused before it reaches the session.
int CHttpPaasStreamSource::handle_frame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!checkPushedFrame(frame)) {
        return -1;
    }
    // Only the talk audio index is kept. With -1 for video, a video frame on track 7 becomes index
    // 0, unlike in the push source.
    const int index = mediaIndexOf(frame, mediaIndex, talkAudioTrack, -1);
    deliver(index, frame);
    // Printed after delivery and with the mapped index, so the line shows the media the session
    // received, not the track id that came in.
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__)) {
        FLUMEN_LOG(logConsole, "[%p], media_index(%d) frame_type=%d, size=%d, pts=%llu, sequence=%d \n",
                   static_cast<void*>(this), index, frame.getType(), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts(0)), frame.getSequence());
    }
    return 0;
}

} // namespace Ostrel::Flumen
