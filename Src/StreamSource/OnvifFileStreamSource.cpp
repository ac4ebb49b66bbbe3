/*
 * Plays back a recorded ONVIF file through a host stream source and passes its frames on by media
 * index. create() checks the URL, and init() asks the application's callback for a description,
 * creates the host, reads the file's time range and starts it. The first frames arriving in
 * handle_frame() serve to build the SDP; the host is then stopped and the outcome is reported as
 * an event. A later start() runs the host again, this time with frames going to the caller's proc.
 * m_initFlag carries the SDP state between these steps.
 */
#include "StreamSource/OnvifFileStreamSource.h"
#include "Corsa/Events.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "StreamSource/SourceHelpers.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"
#include "StreamSource/SourceSettings.h"
#include "Util/LogRedact.h"

#include <cinttypes>
#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr int audioType = Corsa::FrameType::audio;
// In srcLimit() this value marks a bound that was not given.
const Fundus::CTime zeroTime{static_cast<uint64_t>(0)};

// The format must take a pointer followed by six integers, in the order year, month, day, hour,
// minute, second.
void logTime(const void* self, const char* fmt, const Fundus::CTime& t)
{
    FLUMEN_LOG(logInfo, fmt, self, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

} // namespace

// Accepts only content that parses as a VOD URL and yields playback info; otherwise it returns
// null. No host is created here, as that waits for init(). The object comes from new and is
// released through destroy().
COnvifFileStreamSource* COnvifFileStreamSource::create(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "%s: %d invalid content!\n", __FILE__, __LINE__);
        return nullptr;
    }
    CRtspUrlParser parser;
    if (!parser.parseContent(content)) {
        FLUMEN_LOG(logError, "%s: %d parser url content failed!\n", __FILE__, __LINE__);
        return nullptr;
    }
    if (parser.getUrlType() != CRtspUrlParser::urlVod) {
        FLUMEN_LOG(logError, "%s: %d invalid url type:%d\n", __FILE__, __LINE__, parser.getUrlType());
        return nullptr;
    }
    PlaybackInfo info;
    if (parser.getPlaybackInfo(info) < 0) {
        FLUMEN_LOG(logError, "%s: %d get playback info failed!\n", __FILE__, __LINE__);
        return nullptr;
    }
    auto* source = new (std::nothrow) COnvifFileStreamSource();
    if (!source)
        return nullptr;
    source->m_playbackInfo = info;
    source->m_content = content;
    FLUMEN_LOG(logInfo, "COnvifFileStreamSource::create \n");
    return source;
}

COnvifFileStreamSource::~COnvifFileStreamSource() { m_streamSource.reset(); }

bool COnvifFileStreamSource::haveHost() const
{
    if (m_streamSource)
        return true;
    FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<const void*>(this));
    return false;
}

// Start and stop both pass this same pairing of method and object, so the host is given matching
// procs for the two calls.
Stream::IStreamSource::FrameProc COnvifFileStreamSource::frameProc()
{
    return Stream::IStreamSource::FrameProc(&COnvifFileStreamSource::handle_frame, this);
}

// The event carries the SDP text only when withSdp is set and the maker has a parser; otherwise
// the text is empty.
void COnvifFileStreamSource::reportEvent(int event, bool withSdp)
{
    Corsa::CSdpParser* parser = withSdp ? m_sdpMaker.getSdpParser() : nullptr;
    reportSourceEvent(m_eventProc, event, parser ? parser->getStream() : std::string());
}

// Returns 0 once the host is running, which does not yet mean that an SDP exists: that is reported
// later through eventProc. The proc is stored before anything else because frames, and with them
// events, can arrive as soon as the host starts.
int COnvifFileStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    const OnvifPlaybackSdpProc describe = getStreamSourceSettings().onvifPlaybackSdpProc;
    if (!describe) {
        FLUMEN_LOG(logError, "[%p], onvif playback streamsource callback == 0. \n", static_cast<void*>(this));
        return -1;
    }
    // The token is used as a C string below, so its last byte is forced to be a terminator even if
    // the buffer was filled completely.
    m_playbackInfo.token[sizeof(m_playbackInfo.token) - 1] = '\0';
    Json::Value description;
    if (describe(m_playbackInfo.token, description) != 0) {
        // The token is a credential: only its masked form is logged.
        std::string masked = redactUrlForLog(std::string("token=") + m_playbackInfo.token);
        // The label was added so that the masking sees a name=value pair. It is six characters
        // long and is cut off again because the log format prints its own.
        if (masked.compare(0, 6, "token=") == 0)
            masked.erase(0, 6);
        FLUMEN_LOG(logError, "[%p], callback failed, token=%s. \n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    if (get_data_source(description) < 0) {
        FLUMEN_LOG(logError, "[%p], get data source failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (init_data_source() < 0) {
        FLUMEN_LOG(logError, "[%p], init data source failed.\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], COnvifFileStreamSource init finished.\n", static_cast<void*>(this));
    return 0;
}

// Edits the description in place before handing it to the host. Channel numbers in it count from 1
// and are shifted to begin at startChannel: with startChannel 33, channel 2 becomes 33 - 1 + 2 =
// 34, and with startChannel 1 nothing changes.
int COnvifFileStreamSource::get_data_source(Json::Value& description)
{
    const int startChannel = static_cast<int>(getStreamSourceSettings().startChannel);
    if (description.isArray()) {
        for (Json::Value& element : description) {
            if (element.isObject() && element["Channel"].isInt())
                element["Channel"] = startChannel - 1 + element["Channel"].asInt();
        }
    }
    m_streamSource = Component::createComponentObject<Stream::IStreamSource>(
        nullptr, Component::ClassID("Local.MediaFileStream"), static_cast<const Json::Value&>(description),
        std::string("Ostrel"));
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], create streamsource failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Finds the range by seeking to each end and reading the host's time there. The end is visited
// first so that the host is left at the beginning, ready for the start that follows in
// init_data_source().
int COnvifFileStreamSource::get_file_range()
{
    if (!haveHost())
        return -1;
    const std::string masked = redactUrlForLog(m_content);
    if (!m_streamSource->seek(0, Stream::IStreamSource::seekFromEnd)) {
        FLUMEN_LOG(logError, "[%p], content: %s seek fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    if (getTime(m_fileInfo.end_time) < 0) {
        FLUMEN_LOG(logError, "[%p], content: %s getTime fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    if (!m_streamSource->seek(0, Stream::IStreamSource::seekFromStart)) {
        FLUMEN_LOG(logError, "[%p], content: %s seek fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    if (getTime(m_fileInfo.begin_time) < 0) {
        FLUMEN_LOG(logError, "[%p], content: %s getTime fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    // Equal times are accepted and give a duration of 0. A negative difference has to be refused
    // here, because the cast to an unsigned type below would turn it into a huge duration.
    if (m_fileInfo.end_time < m_fileInfo.begin_time) {
        FLUMEN_LOG(logError, "[%p], invalid time !\n", static_cast<void*>(this));
        return -1;
    }
    // The difference is widened to 64 bits before it is multiplied; a difference of 90 is stored
    // as 90000000.
    m_fileInfo.duration = static_cast<uint64_t>(m_fileInfo.end_time - m_fileInfo.begin_time) * 1000000u;
    return 0;
}

int COnvifFileStreamSource::init_data_source()
{
    if (!haveHost())
        return -1;
    if (get_file_range() < 0) {
        FLUMEN_LOG(logError, "[%p], get file range failed!\n", static_cast<void*>(this));
        return -1;
    }
    // One audio channel on track 0 is assumed before any frame has been seen.
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
    FLUMEN_LOG(logInfo, "[%p], COnvifFileStreamSource::init_data_source, IStreamSource start begine \n",
               static_cast<void*>(this));
    // Set ahead of the call, since frames may arrive before start() returns, and taken back if the
    // host refuses. destroy() relies on this flag to decide whether the host must be stopped.
    m_delivering = true;
    if (!m_streamSource->start(frameProc())) {
        m_delivering = false;
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], COnvifFileStreamSource::init_data_source, IStreamSource start end \n",
               static_cast<void*>(this));
    return 0;
}

// Learns the stream formats from one frame and decides whether enough is known to build the SDP.
// The result is sdpBuildWaiting until both kinds are known or a frame limit is passed, and
// sdpBuildFailed if a frame cannot be interpreted.
int COnvifFileStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const std::string masked = redactUrlForLog(m_content);
    const int type = frame.getType();
    // Video details are taken from key frames only. Other video frames still add to the count
    // below, so a stream without key frames reaches a limit too.
    if (Corsa::FrameType::isKey(type) && !m_videoEncodeInfo.valid && CStreamSource::init_video_encode_info(frame) < 0) {
        FLUMEN_LOG(logError, "[%p], content:%s init video failed!\n", static_cast<void*>(this), masked.c_str());
        return sdpBuildFailed;
    }
    if (type == audioType) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], content:%s init audio failed!\n", static_cast<void*>(this), masked.c_str());
            return sdpBuildFailed;
        }
        ++m_initStats.init_audio_count;
    }
    if (Corsa::FrameType::isVideo(type))
        ++m_initStats.init_video_count;
    // The limits depend on what has been seen. Video frames without usable details end the wait at
    // the 51st, and audio with no video at all ends it at the 51st audio frame. Once video is
    // known, audio is given up at the 16th video frame for JPEG and at the 26th otherwise. For
    // example, a silent non-JPEG file that opens with a key frame waits through frames 1 to 25 and
    // is built on frame 26.
    const int v = m_initStats.init_video_count;
    const int a = m_initStats.init_audio_count;
    const bool video = m_videoEncodeInfo.valid != 0;
    const bool audio = m_audioEncodeInfo.valid != 0;
    if (v >= 1 && !video) {
        if (v >= 51) {
            FLUMEN_LOG(logInfo, "[%p], No video, acount=%d, ainitflag=%d,url=%s \n", static_cast<void*>(this), a,
                       m_audioEncodeInfo.valid, masked.c_str());
            return sdpBuilt;
        }
    } else if (v == 0) {
        if (a > 50) {
            FLUMEN_LOG(logInfo, "[%p], No video!url=%s \n", static_cast<void*>(this), masked.c_str());
            return sdpBuilt;
        }
    } else if (v > (m_videoEncodeInfo.encodeType == Corsa::OXVideoEncode::jpeg ? 15 : 25)) {
        FLUMEN_LOG(logInfo, "[%p], No audio!url=%s \n", static_cast<void*>(this), masked.c_str());
        return sdpBuilt;
    }
    // This is the usual quick exit. After a format change the unchanged kind is still valid, so
    // the first usable frame of the other kind is enough to get here.
    if (video && audio) {
        FLUMEN_LOG(logInfo, "[%p], content:%s onvif streamsource init success!\n", static_cast<void*>(this),
                   masked.c_str());
        return sdpBuilt;
    }
    // Caps mixed cases that stay under the separate limits, such as much audio alongside a few
    // video frames without a key frame.
    if (v + a > m_initStats.maxInitFrames) {
        FLUMEN_LOG(logInfo, "[%p], content:%s frame count reach max[%d], we think init finished!\n",
                   static_cast<void*>(this), masked.c_str(), m_initStats.maxInitFrames);
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

// Builds the SDP once init_encode_info() stops waiting, using whichever kinds are valid by then.
// While it waits, m_initFlag is left alone; afterwards it becomes sdpReady or sdpFailed. Video
// comes before audio, and the media indexes used for delivery are set along the way.
int COnvifFileStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    const int r = init_encode_info(frame);
    if (r == sdpBuildWaiting)
        return sdpBuildWaiting;
    if (r == sdpBuildFailed) {
        m_initFlag = sdpFailed;
        return r;
    }
    const std::string masked = redactUrlForLog(m_content);
    // The qualified name is needed because the overload here hides the base class's version. It
    // has to run before the media are added below.
    CStreamSource::init_sdp();
    bool videoFailed = false;
    if (m_videoEncodeInfo.valid) {
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (init_video_sdp() < 0 || !parser) {
            FLUMEN_LOG(logError, "[%p], content:%s init video sdp failed!\n", static_cast<void*>(this),
                       masked.c_str());
            // Only noted here; the flag keeps real audio from being added and turns into a failed
            // result further down.
            videoFailed = true;
        } else {
            m_videoMediaIndex = 0;
            parser->addAttributeToMedia(0, "x-onvif-track", "VIDEO001");
        }
    } else if (m_fillTracks) {
        // With m_fillTracks set, a video track is declared even though no video was recognised,
        // using fixed parameters. The extra empty x-video-track attribute appears only on a track
        // declared this way. handle_frame() checks formats in this mode, so frames that turn out
        // to differ can cause a rebuild.
        m_videoEncodeInfo.valid = 1;
        m_videoEncodeInfo.encodeType = 2;
        m_videoEncodeInfo.frameRate = 25;
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (init_video_sdp() == 0 && parser) {
            m_videoMediaIndex = 0;
            parser->addAttributeToMedia(0, "x-onvif-track", "VIDEO001");
            parser->addAttributeToMedia(0, "x-video-track", "");
        }
    }
    bool audioDone = false;
    if (!videoFailed && m_audioEncodeInfo.valid) {
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (init_audio_sdp() < 0 || !parser) {
            FLUMEN_LOG(logError, "[%p], content:%s init audio sdp failed!\n", static_cast<void*>(this),
                       masked.c_str());
            m_initFlag = sdpFailed;
            return sdpBuildFailed;
        }
        int k = 0;
        // Walks all media and maps the first two audio entries to the audio slots. The names count
        // from 1 because k is raised before it is used: slot 0 gets AUDIO001 and slot 1 gets
        // AUDIO002. A third audio entry is logged and left unmapped, without failing the build.
        for (int i = 0; i < parser->getMediaTotal(); ++i) {
            if (parser->getMediaTypeByIndex(i) != Corsa::sdpMediaAudio)
                continue;
            if (k >= 2) {
                FLUMEN_LOG(logError, "[%p], more than two audio channel has been inited \n",
                           static_cast<void*>(this));
                break;
            }
            const int track = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
            // A track id outside 0 to noMedia - 1 is stored as noMedia, which makes handle_frame()
            // drop that slot's frames.
            m_audioMediaIndex[k] = track >= 0 && track < noMedia ? track : noMedia;
            ++k;
            const std::string name = "AUDIO00" + std::to_string(k);
            parser->addAttributeToMedia(i, "x-onvif-track", name.c_str());
        }
        audioDone = true;
    }
    // Declares a mono 8000 Hz audio track when none was added from real frames. The newest media
    // entry is taken to be this track, and its frames go to index 1, behind the video at index 0.
    if (!audioDone && m_fillTracks) {
        m_audioEncodeInfo.valid = 1;
        m_audioEncodeInfo.channelCount = 1;
        AudioTrackInfo& t = m_audioEncodeInfo.tracks[0];
        t.channelNo = 0;
        t.encodeType = 14;
        t.sampleRate = 8000;
        t.audioChannels = 1;
        t.configured = 1;
        t.initialised = 1;
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (init_audio_sdp() == 0 && parser && parser->getMediaTotal() > 0) {
            const int last = parser->getMediaTotal() - 1;
            parser->addAttributeToMedia(last, "x-onvif-track", "AUDIO001");
            parser->addAttributeToMedia(last, "x-audio-track", "");
            m_audioMediaIndex[0] = 1;
        }
    }
    if (videoFailed) {
        m_initFlag = sdpFailed;
        return sdpBuildFailed;
    }
    m_initFlag = sdpReady;
    // The counters start afresh so that a later rebuild gets its full frame allowance.
    m_initStats = OnvifInitStats();
    return r;
}

// Receives each packet from the host. Until the SDP exists, frames are consumed to build it and
// are not delivered. After that a frame may trigger a format check and a rebuild, is marked if it
// is the last one, and goes to the caller's proc under its media index.
void COnvifFileStreamSource::handle_frame(const Stream::CMediaFrame& packet)
{
    if (!packet.valid() || packet.size() == 0) {
        FLUMEN_LOG(logInfo, "[%p], packet is not valid. \n", static_cast<void*>(this));
        return;
    }
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<void*>(this));
        return;
    }
    Corsa::CMediaFrame frame(packet);
    if (!frame.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], buf is NULL\n", static_cast<void*>(this));
        return;
    }
    // Must come before the type is read, because everything below branches on it.
    takeTypeFromPrivateHeader(frame);
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d \n",
                   static_cast<void*>(this), frame.getType(), static_cast<unsigned>(frame.size()), frame.getPts(),
                   frame.getSequence());
    const int type = frame.getType();
    if (type == audioType)
        ++m_audioTotalCount;
    else if (Corsa::FrameType::isVideo(type))
        ++m_videoTotalCount;
    // Formats are compared only with m_fillTracks set and after the SDP is ready. A due flag
    // forces one check and is cleared at once; for video it waits for a key frame.
    if (m_fillTracks && m_initFlag == sdpReady && (type == audioType || Corsa::FrameType::isVideo(type))) {
        bool force = false;
        if (type == audioType && m_audioCheckDue) {
            m_audioCheckDue = false;
            force = true;
            FLUMEN_LOG(logInfo, "[%p], do audio force check\n", static_cast<void*>(this));
        } else if (Corsa::FrameType::isKey(type) && m_videoCheckDue) {
            m_videoCheckDue = false;
            force = true;
            FLUMEN_LOG(logInfo, "[%p], do video force check\n", static_cast<void*>(this));
        }
        if (check_format(frame, force) == formatChanged) {
            m_initFlag = sdpRebuild;
            if (type == audioType) {
                // Only the kind that changed is invalidated, so the other keeps its details
                // through the rebuild. An unknown slot falls back to the first one.
                int slot = m_sdpMaker.get_audio_index(m_audioEncodeInfo, frame);
                if (slot != AudioSlot::first && slot != AudioSlot::second)
                    slot = 0;
                m_audioEncodeInfo.valid = 0;
                m_audioEncodeInfo.tracks[slot].initialised = 0;
            } else {
                m_videoEncodeInfo.valid = 0;
            }
        }
    }
    // Read after the format check, so a rebuild requested just above is already handled with this
    // same frame.
    const int state = m_initFlag;
    // The host is stopped before the event goes out. If the receiver calls start() from inside the
    // event, a stop made afterwards would undo it.
    if (sdpNotBuilt(state)) {
        const int r = init_sdp(frame);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
            m_streamSource->stop(frameProc());
            reportEvent(Corsa::streamEventInitSdpFailed, false);
        } else if (r == sdpBuilt) {
            FLUMEN_LOG(logInfo, "[%p], init sdp success\n", static_cast<void*>(this));
            m_streamSource->stop(frameProc());
            reportEvent(Corsa::streamEventInitSdpSuccess, true);
            reportEvent(Corsa::streamEventSourceReady, true);
        }
        return;
    }
    // A rebuild happens during playback: the host keeps running, success is reported as a change
    // of SDP, and the frame goes on to delivery below even while more frames are awaited.
    if (state == sdpRebuild) {
        const int r = init_sdp(frame);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
            reportEvent(Corsa::streamEventInitSdpFailed, false);
        } else if (r == sdpBuilt) {
            FLUMEN_LOG(logInfo, "[%p], init sdp success\n", static_cast<void*>(this));
            reportEvent(Corsa::streamEventInitSdpChange, true);
        }
    }
    // The last packet gets frame flag 1 so that the receiver can recognise the end of playback. If
    // the host cannot tell the packet type, an event is reported and the frame is still passed on.
    int packetType = Stream::IStreamSource::packetOrdinary;
    if (!m_streamSource->getPacketType(packetType)) {
        FLUMEN_LOG(logError, "[%p], IStreamSource do not implement getPacketType()!\n", static_cast<void*>(this));
        reportEvent(Corsa::streamEventInterException, false);
    } else if (packetType == Stream::IStreamSource::packetLast) {
        FLUMEN_LOG(logInfo, "[%p], content:%s play complete!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        frame.setFrameFlag(1);
    }
    // Audio is routed by slot and video by its single index; other frame types end here. The index
    // must lie within 0 to noMedia - 1 and be switched on through enableOneMedia().
    int index = noMedia;
    if (type == audioType) {
        const int slot = m_sdpMaker.get_audio_index(m_audioEncodeInfo, frame);
        if (slot != AudioSlot::first && slot != AudioSlot::second) {
            FLUMEN_LOG(logError, "[%p], invalid audio index: %d\n", static_cast<void*>(this), slot);
            return;
        }
        index = m_audioMediaIndex[slot];
    } else if (Corsa::FrameType::isVideo(type)) {
        index = m_videoMediaIndex;
    } else {
        return;
    }
    if (index < 0 || index >= noMedia || !m_mediaEnabled[index])
        return;
    if (getWriteOption() || m_dumpOpen.load(std::memory_order_relaxed)) {
        char stem[64];
        // The object's address in the name keeps the dumps of two live sources apart.
        std::snprintf(stem, sizeof(stem), "onvif_playback_enc_%p", static_cast<void*>(this));
        dumpFrame(m_content, stem, frame.getBuffer(), frame.size());
    }
    // The call goes through a local copy, so a start() made from within the callback can replace
    // m_frameProc without disturbing the proc that is running.
    Corsa::SourceFrameProc proc = m_frameProc;
    if (!proc.empty())
        proc(index, frame);
}

// Begins delivery and needs a built SDP, so it is to be called after the ready event and not
// directly after init(). The proc is stored before the host starts because frames may follow
// immediately.
int COnvifFileStreamSource::start(Corsa::SourceFrameProc frameProcedure)
{
    const int state = m_initFlag;
    if (sdpNotBuilt(state) || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], content:%s stream source has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        return -1;
    }
    m_frameProc = frameProcedure;
    FLUMEN_LOG(logInfo,
               "[%p], onvif playback Istreamsource start, frameStats: videoTotalCount: %" PRIu64
               ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_videoTotalCount.load(), m_audioTotalCount.load());
    // Frames counted while the SDP was being built are logged above and then dropped from the
    // totals, which from here on cover this run.
    m_videoTotalCount = 0;
    m_audioTotalCount = 0;
    m_delivering = true;
    if (!m_streamSource->start(frameProc())) {
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int COnvifFileStreamSource::stop()
{
    FLUMEN_LOG(logInfo,
               "[%p], onvif playback IStreamSource stop, frameStats: init_video_count: %d, init_audio_count: "
               "%d,videoTotalCount: %" PRIu64 ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_initStats.init_video_count, m_initStats.init_audio_count,
               m_videoTotalCount.load(), m_audioTotalCount.load());
    if (m_streamSource)
        m_streamSource->stop(frameProc());
    m_delivering = false;
    return 0;
}

// Stops a running host first, so that it does not call handle_frame() on a deleted object. The
// pointer is invalid once this returns.
void COnvifFileStreamSource::destroy()
{
    if (m_delivering)
        stop();
    delete this;
}

// An index outside 0 to 7 is ignored and still answered with 0. disableOneMedia() behaves the same
// way.
int COnvifFileStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex >= 0 && mediaIndex < 8)
        m_mediaEnabled[mediaIndex] = true;
    return 0;
}

int COnvifFileStreamSource::disableOneMedia(int mediaIndex)
{
    if (mediaIndex >= 0 && mediaIndex < 8)
        m_mediaEnabled[mediaIndex] = false;
    return 0;
}

// The control calls from here to stepFrame() share one convention: 1 when the host accepts, 0 when
// it refuses, -1 when there is no host.
int COnvifFileStreamSource::pause() { return haveHost() ? (m_streamSource->pause() ? 1 : 0) : -1; }
int COnvifFileStreamSource::resume() { return haveHost() ? (m_streamSource->resume() ? 1 : 0) : -1; }
int COnvifFileStreamSource::setSpeed(float speed) { return haveHost() ? (m_streamSource->setSpeed(speed) ? 1 : 0) : -1; }
int COnvifFileStreamSource::getSpeed(float& speed) { return haveHost() ? (m_streamSource->getSpeed(speed) ? 1 : 0) : -1; }

int COnvifFileStreamSource::stepFrame(int count, bool forward)
{
    return haveHost() ? (m_streamSource->stepFrame(static_cast<uint32_t>(count), forward) ? 1 : 0) : -1;
}

// Unlike its neighbours, this returns 0 and logs nothing when there is no host.
int COnvifFileStreamSource::newPlay()
{
    if (!m_streamSource)
        return 0;
    return m_streamSource->newPlay() ? 1 : 0;
}

// In local time the host seeks directly and the result is 1 or 0. With m_utcTime set, the helper
// does the seek and its result is returned as it is.
int COnvifFileStreamSource::seekByTime(const Fundus::CTime& time)
{
    if (!haveHost())
        return -1;
    if (!m_utcTime)
        return m_streamSource->seekByTime(time) ? 1 : 0;
    return seekHostByUtc(this, *m_streamSource, time);
}

// get_file_range() reads both ends of the file through this method, so the UTC option has to be
// set before init() to affect the stored range.
int COnvifFileStreamSource::getTime(Fundus::CTime& time)
{
    if (!haveHost())
        return -1;
    return readHostTime(this, *m_streamSource, m_utcTime, time);
}

// Answers from the range stored during init(); the host must exist but is not asked.
int COnvifFileStreamSource::getFileRange(Fundus::CTime& begin, Fundus::CTime& end)
{
    if (!haveHost())
        return -1;
    begin = m_fileInfo.begin_time;
    end = m_fileInfo.end_time;
    return 0;
}

int COnvifFileStreamSource::getFileRange(uint64_t& duration)
{
    if (!haveHost())
        return -1;
    duration = m_fileInfo.duration;
    return 0;
}

// Results differ by mode. In local time 1 means accepted and 0 refused; in UTC mode the bounds are
// converted to seconds, 0 means success and -1 failure.
int COnvifFileStreamSource::limit(const Fundus::CTime& start, const Fundus::CTime& end)
{
    if (!haveHost())
        return -1;
    logTime(this, "[%p], limit startTime: %04d%02d%02dT%02d%02d%02d\n", start);
    logTime(this, "[%p], limit endTime: %04d%02d%02dT%02d%02d%02d\n", end);
    if (!m_utcTime)
        return m_streamSource->setRange(start, end) ? 1 : 0;
    const uint64_t s = Fundus::CTime::timeToSeconds(start);
    const uint64_t e = Fundus::CTime::timeToSeconds(end);
    FLUMEN_LOG(logInfo, "[%p], limit, utcStartSec:%" PRIu64 ", utcEndSec:%" PRIu64 "\n", static_cast<void*>(this), s,
               e);
    if (!m_streamSource->limitEx(s, e)) {
        FLUMEN_LOG(logError, "[%p], limitEx failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Reads just the first byte behind value, whatever the option. optOption6 switches UTC time on or
// off, while optOption1 acts only on a zero byte and can only turn track filling on. Other options
// are accepted without effect.
int COnvifFileStreamSource::setOption(opiontype type, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], setOption failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t byte = *static_cast<const uint8_t*>(value);
    if (type == Corsa::IVodStreamSource::optOption6)
        m_utcTime = byte != 0;
    else if (type == Corsa::IVodStreamSource::optOption1 && byte == 0)
        m_fillTracks = true;
    return 0;
}

// Sets the play range and moves to the end of it where playback begins. Take a file from 10:00 to
// 11:00 positioned at 10:00, with no start given and an end of 10:30: the range becomes 10:00 to
// 10:30, speed -1 seeks to 10:30, and speed 1 needs no seek.
int COnvifFileStreamSource::srcLimit(const Fundus::CTime& start, const Fundus::CTime& end, float speed)
{
    if (!haveHost())
        return -1;
    Fundus::CTime cur = zeroTime;
    if (getTime(cur) < 0) {
        FLUMEN_LOG(logError, "[%p], getTime failed\n", static_cast<void*>(this));
        return -1;
    }
    // With neither bound given, the host's range is left untouched and play starts from the
    // current position. An end stored by an earlier call is kept.
    if (start == zeroTime && end == zeroTime) {
        m_fileInfo.playStart = cur;
        if (m_fileInfo.playEnd == zeroTime)
            m_fileInfo.playEnd = m_fileInfo.end_time;
        return 0;
    }
    m_fileInfo.playStart = start == zeroTime ? m_fileInfo.begin_time : start;
    m_fileInfo.playEnd = end == zeroTime ? m_fileInfo.end_time : end;
    FLUMEN_LOG(logInfo, "[%p], \nreq startTime %s\nm_fileInfo.begin_time %s\nreq endTime %s\nm_fileInfo.end_time %s\n",
               static_cast<void*>(this), start.format("yyyy-MM-dd HH:mm:ss").c_str(),
               m_fileInfo.begin_time.format("yyyy-MM-dd HH:mm:ss").c_str(),
               end.format("yyyy-MM-dd HH:mm:ss").c_str(), m_fileInfo.end_time.format("yyyy-MM-dd HH:mm:ss").c_str());
    // A refused limit is only logged; the seek below is still carried out.
    if (limit(m_fileInfo.playStart, m_fileInfo.playEnd) < 0)
        FLUMEN_LOG(logDebug, "[%p], limit Fail\n", static_cast<void*>(this));
    Fundus::CTime target;
    // Reverse play starts from the end of the range and forward play from its start. There is no
    // seek if the host is already there or the speed is 0.
    if (speed < 0 && m_fileInfo.playEnd != cur)
        target = m_fileInfo.playEnd;
    else if (speed > 0 && m_fileInfo.playStart != cur)
        target = m_fileInfo.playStart;
    else
        return 0;
    if (seekByTime(target) < 0) {
        FLUMEN_LOG(logError, "[%p], seekByTime failed!\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Returns what srcLimit() last stored and needs no host.
int COnvifFileStreamSource::getPlayRange(Fundus::CTime& start, Fundus::CTime& end)
{
    start = m_fileInfo.playStart;
    end = m_fileInfo.playEnd;
    return 0;
}

} // namespace Ostrel::Flumen
