// The remote live source's SDP (from the remote stream's encode
// description or from its first frames) and its frame path.
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/SourceHelpers.h"
#include "StreamSource/RemoteLiveStreamSource.h"

#include <cinttypes>

namespace Ostrel::Flumen {

namespace {

bool isKeyType(int t) { return Corsa::FrameType::isKey(t); }
bool isVideoType(int t) { return Corsa::FrameType::isVideo(t); }
bool isOtherVideoType(int t) { return isVideoType(t) && !isKeyType(t); }
constexpr int audioType = Corsa::FrameType::audio;
bool usableIndex(int index) { return index >= 0 && index <= 7; }

} // namespace

void CRemoteLiveStreamSource::reportEvent(int event, bool withSdp)
{
    Corsa::CSdpParser* parser = withSdp ? m_sdpMaker.getSdpParser() : nullptr;
    const int flag = withSdp && (event == Corsa::streamEventInitSdpSuccess || event == Corsa::streamEventSourceReady || event == Corsa::streamEventInitSdpChange) && m_videoEncodeInfo.keyInfoFlag2 ? 1 : 0;
    reportSourceEvent(m_eventProc, event, parser ? parser->getStream() : std::string(), flag);
}

void CRemoteLiveStreamSource::reportText(int event, const std::string& text)
{
    reportSourceEvent(m_eventProc, event, text);
}

int CRemoteLiveStreamSource::initSdpByEncodeFormat()
{
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid IStreamSource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    Json::Value format;
    if (!m_streamSource->getEncodeFormat(format)) {
        FLUMEN_LOG(logInfo, "[%p], getEncodeFormat fail, read frame to initsdp, channelNo:%d, subtype: %d\n",
                   static_cast<void*>(this), m_channelNo, m_stream);
        return -1;
    }
    const Json::Value& video = format["Video"];
    const bool videoUsable = format["VideoEnable"].isBool() && video.isObject() && video["Width"].isInt() &&
                             video["Height"].isInt() && video["GOP"].isInt() && video["Compression"].isString() &&
                             video["FPS"].isNumeric() && video["SVCTLayer"].isInt();
    if (!videoUsable) {
        FLUMEN_LOG(logDebug, "[%p], video encode invalid \n", static_cast<void*>(this));
    } else {
        if (format["VideoEnable"].asBool()) {
            const std::string name = video["Compression"].asString();
            uint32_t encoding = 0;
            if (name == "H.264")
                encoding = 2;
            else if (name == "MPEG4")
                encoding = 1;
            else if (name == "MJPG" || name == "JPEG")
                encoding = 5;
            else if (name == "H.265")
                encoding = 12;
            else {
                FLUMEN_LOG(logError, "[%p], video encode type unsurpport[%s]\n", static_cast<void*>(this),
                           name.c_str());
                return -1;
            }
            m_videoEncodeInfo.encodeType = encoding;
            m_videoEncodeInfo.width = static_cast<uint32_t>(video["Width"].asInt());
            m_videoEncodeInfo.height = static_cast<uint32_t>(video["Height"].asInt());
            m_videoEncodeInfo.gop = static_cast<uint32_t>(video["GOP"].asInt());
            const double fps = video["FPS"].asDouble();
            if (fps >= 1.0 && fps < 1000.0)
                m_videoEncodeInfo.frameRate = static_cast<uint32_t>(fps);
            m_videoEncodeInfo.svcFlag = video["SVCTLayer"].asInt() != 1 ? 1 : 0;
            m_videoEncodeInfo.keyInfoFlag2 = 0;
            m_videoEncodeInfo.keyInfo.clear();
        }
        m_videoEncodeInfo.valid = format["VideoEnable"].asBool() ? 1 : 0;
    }
    const Json::Value& audio = format["Audio"];
    if (!format["AudioEnable"].isBool() || !audio.isObject() || !audio["Compression"].isString() ||
        !audio["Frequency"].isInt()) {
        FLUMEN_LOG(logDebug, "[%p], audio encode invalid \n", static_cast<void*>(this));
    } else if (!format["AudioEnable"].asBool()) {
        m_audioEncodeInfo.valid = 0;
    } else {
        const int mode = audio["Mode"].isInt() ? audio["Mode"].asInt() : 0;
        FLUMEN_LOG(logDebug, "[%p], get audio mode %d\n", static_cast<void*>(this), mode);
        int encoding = 0;
        bool found = true;
        if (COXAudioHeader::getEncodeTypeByName(audio["Compression"].asCString(), &encoding, mode) < 0) {
            if (!m_audioWeakCheck) {
                FLUMEN_LOG(logError, "[%p], getAudioEncodeType failed, encodetypestr:%s \n", static_cast<void*>(this),
                           audio["Compression"].asCString());
                return -1;
            }
            FLUMEN_LOG(logInfo, "[%p], init_sdp audioWeakCheck \n", static_cast<void*>(this));
            encoding = 7;
            found = false;
        }
        const Json::Value& channels = audio["Channels"];
        const bool listed = channels.isArray() && !channels.empty();
        const int count = listed ? static_cast<int>(channels.size()) : 1;
        const uint32_t inputs = hostAudioInputValue();
        m_audioEncodeInfo.channelCount = count < maxAudioTracks ? count : maxAudioTracks;
        for (int i = 0; i < count && i < maxAudioTracks; ++i) {
            AudioTrackInfo& t = m_audioEncodeInfo.tracks[i];
            t.configured = 1;
            t.initialised = 1;
            t.channelNo = listed && channels[i].isInt() ? channels[i].asInt() : 0;
            t.encodeType = static_cast<uint32_t>(encoding);
            t.sampleRate = static_cast<uint32_t>(audio["Frequency"].asInt());
            t.audioChannels = inputs;
        }
        m_audioEncodeInfo.valid = found ? 1 : 0;
    }
    if (initSdpInfo() < 0) {
        FLUMEN_LOG(logError, "[%p], initSdpInfo failed \n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
    } else {
        m_initFlag = sdpReady;
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp by RealEncodeEx finish. m_initFlag:%d, modifier:%p \n",
               static_cast<void*>(this), m_initFlag.load(), static_cast<void*>(m_modifier.get()));
    return 0;
}

int CRemoteLiveStreamSource::initSdpInfo()
{
    CStreamSource::init_sdp();
    if (Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser())
        parser->addAttributeToSession("range", "npt=now-");
    if (m_videoEncodeInfo.valid) {
        if (init_video_sdp() < 0) {
            FLUMEN_LOG(logError, "[%p], <channel:%d, stream:%d> init video sdp failed!\n", static_cast<void*>(this),
                       m_channel, m_stream);
            addErrInfo("combine video sdp failed");
            return -1;
        }
        m_mediaRefs[slotVideo].mediaIndex = 0;
    }
    if (m_audioEncodeInfo.valid) {
        if (init_audio_sdp() >= 0) {
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            if (!parser) {
                FLUMEN_LOG(logError, "[%p], SdpParser invalid\n", static_cast<void*>(this));
                return -1;
            }
            for (int i = 0; i < parser->getMediaTotal(); ++i) {
                if (parser->getMediaTypeByIndex(i) != Corsa::sdpMediaAudio)
                    continue;
                const int track = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
                if (track == SdpTrack::audio1 || track == SdpTrack::audio2) {
                    m_mediaRefs[track == SdpTrack::audio1 ? slotAudio1 : slotAudio2].mediaIndex = track;
                } else {
                    FLUMEN_LOG(logError, "[%p], more than two audio channel has been inited \n",
                               static_cast<void*>(this));
                    break;
                }
            }
        } else if (m_audioWeakCheck) {
            FLUMEN_LOG(logInfo, "[%p], <channel:%d, stream:%d> audioWeakCheck \n", static_cast<void*>(this),
                       m_channel, m_stream);
        } else {
            FLUMEN_LOG(logError, "[%p], <channel:%d, stream:%d> init audio sdp failed!\n", static_cast<void*>(this),
                       m_channel, m_stream);
            addErrInfo("combine audio sdp failed");
            return -1;
        }
    }
    init_assist_sdp();
    m_mediaRefs[slotAssist].mediaIndex = 3;
    init_onvifmetadata_sdp();
    m_mediaRefs[slotMeta].mediaIndex = 4;
    init_backchannel_audio_sdp();
    if (m_modifier) {
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (parser && !m_modifier->initSdp(*parser)) {
            FLUMEN_LOG(logError, "[%p], m_modifier->initSdp failed \n", static_cast<void*>(this));
            addErrInfo("combine encrypt sdp failed");
            return -1;
        }
    }
    return 0;
}

int CRemoteLiveStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    RemoteInitInfo& s = m_initInfo;
    if (isKeyType(type)) {
        ++m_videoInitCount;
        const bool wasEnabled = m_videoEncodeInfo.valid != 0;
        if (CStreamSource::init_video_encode_info(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], <channel:%d stream:%d> init video failed!\n", static_cast<void*>(this),
                       m_channel, m_stream);
            m_frameErrCode = frameVideoDataErr;
            return sdpBuildFailed;
        }
        s.videoWaitFrames = static_cast<int32_t>(m_videoEncodeInfo.frameRate);
        const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
        if (!wasEnabled)
            m_firstVideoTime = now;
        const uint64_t diff = now - m_firstVideoTime;
        if (diff >= 1000)
            s.videoWaitFrames = s.video_count;
        FLUMEN_LOG(logDebug,
                   "[%p], frame_type:%#x, initVideoFlag:%d, frame_rate:%d, video_count:%d, diff:%" PRIu64 "\n",
                   static_cast<void*>(this), type, m_videoEncodeInfo.valid, m_videoEncodeInfo.frameRate,
                   s.video_count, diff);
        ++s.video_count;
    } else if (type == audioType) {
        ++m_audioInitCount;
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0) {
            if (m_audioWeakCheck) {
                FLUMEN_LOG(logDebug, "[%p], <channel:%d, stream:%d> audioWeakCheck \n", static_cast<void*>(this),
                           m_channel, m_stream);
                return sdpBuildWaiting;
            }
            FLUMEN_LOG(logError, "[%p], <channel:%d, stream:%d> init audio failed!\n", static_cast<void*>(this),
                       m_channel, m_stream);
            m_frameErrCode = frameAudioDataErr;
            return sdpBuildFailed;
        }
        ++s.audio_count;
    } else if (isOtherVideoType(type)) {
        ++s.video_count;
    }
    const bool video = m_videoEncodeInfo.valid != 0;
    const bool audio = m_audioEncodeInfo.valid != 0;
    int r = sdpBuildWaiting;
    int loggedVideo = s.video_count;
    if (audio && video) {
        r = sdpBuilt;
    } else if (video && (m_stream == snapshotStream || s.video_count > s.videoWaitFrames)) {
        if (m_audioEncodeInfo.tracks[0].initialised || m_audioEncodeInfo.tracks[1].initialised)
            m_audioEncodeInfo.valid = 1;
        r = sdpBuilt;
    } else if (!audio) {
        r = sdpBuildWaiting;
    } else if (s.video_count == 0 && s.audio_count > s.audioOnlyFrames) {
        r = sdpBuilt;
        loggedVideo = 0;
    }
    if (r == sdpBuilt)
        FLUMEN_LOG(logInfo,
                   "[%p], remote live streamsource init success! m_initInfo.video_count=%d,m_initInfo.audio_count=%d \n",
                   static_cast<void*>(this), loggedVideo, s.audio_count);
    return r;
}

int CRemoteLiveStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    const int r = init_encode_info(frame);
    if (r == sdpBuildWaiting)
        return sdpBuildWaiting;
    Fundus::CGuard guard(m_stateMutex);
    const int state = m_initFlag;
    if (state == sdpReady || state == sdpFailed) {
        FLUMEN_LOG(logInfo, "[%p], already inited sdp, m_initFlag:%d\n", static_cast<void*>(this), state);
        return sdpBuildWaiting; // nothing new for the caller to report
    }
    if (r == sdpBuilt) {
        if (initSdpInfo() < 0) {
            FLUMEN_LOG(logError, "[%p], initSdpInfo failed \n", static_cast<void*>(this));
            m_initFlag = sdpFailed;
            return sdpBuildFailed;
        }
        m_initFlag = sdpReady;
        return sdpBuilt;
    }
    m_initFlag = sdpFailed;
    return r;
}

void CRemoteLiveStreamSource::handle_frame(const Stream::CMediaFrame& packet)
{
    if (m_initFlag == sdpFailed || m_stopRequested)
        return;
    if (!packet.valid() || packet.size() == 0) {
        int type = Stream::IStreamSource::packetOrdinary;
        if (m_streamSource && m_streamSource->getPacketType(type) && type == Stream::IStreamSource::packetEnd) {
            FLUMEN_LOG(logInfo, "[%p], live streamSource play completed\n", static_cast<void*>(this));
            reportEvent(Corsa::streamEventLiveOver, false);
            return;
        }
        FLUMEN_LOG(logError, "[%p], maybe remote streamsource disconnect!\n", static_cast<void*>(this));
        addErrInfo("maybe remote streamsource disconnect");
        const int state = m_initFlag;
        if (state == sdpReady)
            reportEvent(Corsa::streamEventInterException, false);
        else if (sdpNotBuilt(state))
            reportEvent(Corsa::streamEventInitSdpFailed, false);
        return;
    }
    Corsa::CMediaFrame frame(packet);
    uint32_t declared = 0;
    if (!acceptPrivateFrame(this, frame, m_frameErrCode, declared))
        return;
    const bool trace = Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__);
    if (trace)
        FLUMEN_LOG(logConsole,
                   "[%p], frame_type:%d, size:%u, head->length:%u, pts:%" PRIu64 ", sequence:%d, getNewFormat:%d\n",
                   static_cast<void*>(this), frame.getType(), static_cast<unsigned>(frame.size()), declared,
                   frame.getPts(), frame.getSequence(), frame.getNewFormat());
    const int type = frame.getType();
    if (isVideoType(type))
        ++m_videoTotalCount;
    else if (type == audioType)
        ++m_audioTotalCount;
    int state = m_initFlag;
    if (state == sdpReady || state == sdpRebuild) {
        const int changed = check_format(frame, false);
        if (changed == formatChanged) {
            m_initFlag = sdpRebuild;
            if (type == audioType) {
                for (AudioTrackInfo& t : m_audioEncodeInfo.tracks) {
                    t.channelNo = -1;
                    t.configured = 0;
                    t.initialised = 0;
                }
                prepareAudioForProbe();
                m_audioEncodeInfo.valid = 0;
            } else {
                m_videoEncodeInfo.valid = 0;
            }
            reportEvent(Corsa::streamEventInitSdpChanging, true);
            FLUMEN_LOG(logWarn, "[%p], <channel:%d, stream:%d> encode format exchange for type(%d), init_flag(%d)!\n",
                       static_cast<void*>(this), m_channel, m_stream, type, m_initFlag.load());
        } else if (changed == formatContentChanged) {
            reportEvent(Corsa::streamEventContentChange, false);
            FLUMEN_LOG(logDebug, "[%p], <channel:%d, stream:%d> stream content change for type(%d), init_flag(%d)!\n",
                       static_cast<void*>(this), m_channel, m_stream, type, m_initFlag.load());
        }
    }
    state = m_initFlag;
    if (sdpNotBuilt(state)) {
        const int r = init_sdp(frame);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
            reportEvent(Corsa::streamEventInitSdpFailed, false);
        } else if (r == sdpBuilt) {
            FLUMEN_LOG(logInfo, "[%p], init sdp success, modifier:%p \n", static_cast<void*>(this),
                       static_cast<void*>(m_modifier.get()));
            reportEvent(Corsa::streamEventInitSdpSuccess, true);
            reportEvent(Corsa::streamEventSourceReady, true);
        }
        return;
    }
    if (state == sdpRebuild) {
        const int r = init_sdp(frame);
        if (r < 0) {
            reportEvent(Corsa::streamEventInitSdpFailed, false);
            FLUMEN_LOG(logError, "[%p], update sdp error !\n", static_cast<void*>(this));
        } else if (r == sdpBuilt) {
            reportEvent(Corsa::streamEventInitSdpChange, true);
        }
    }
    int index = -1;
    if (isVideoType(type)) {
        index = m_mediaRefs[slotVideo].mediaIndex;
    } else if (type == audioType) {
        const int slot = m_sdpMaker.get_audio_index(m_audioEncodeInfo, frame);
        if (slot != AudioSlot::first && slot != AudioSlot::second) {
            FLUMEN_LOG(logError, "[%p], invalid audio audioindex %d\n", static_cast<void*>(this), slot);
            return;
        }
        MediaRef& ref = m_mediaRefs[slot == 0 ? slotAudio1 : slotAudio2];
        if (ref.count < 1)
            return;
        index = ref.mediaIndex;
    } else {
        const bool metadata = frame.getBuffer()[Corsa::OXLayout::offSubType] == Corsa::OXLayout::assistOnvifMetadata;
        MediaRef& ref = m_mediaRefs[metadata ? slotMeta : slotAssist];
        if (ref.count < 1)
            return;
        index = ref.mediaIndex;
    }
    if (!usableIndex(index))
        return;
    Corsa::SourceFrameProc proc;
    bool started = false;
    {
        // start may hand over the procedure while frames arrive.
        Fundus::CGuard guard(m_stateMutex);
        proc = m_frameProc;
        started = m_started;
    }
    if (!m_keyFrameSeen && !proc.empty() && m_mediaRefs[slotVideo].count >= 1) {
        if (!isKeyType(type))
            return;
        m_keyFrameSeen = true;
    }
    if (!started || proc.empty())
        return;
    if (!m_modifier) {
        proc(index, frame);
        return;
    }
    Corsa::CMediaFrame out;
    if (!m_modifier->encode(index, frame, out)) {
        std::string text;
        if (m_modifier->getError(false, text))
            reportText(26, text);
    }
    if (trace)
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d, getNewFormat = %d\n",
                   static_cast<void*>(this), out.getType(), static_cast<unsigned>(out.size()), out.getPts(),
                   out.getSequence(), out.getNewFormat());
    if (out.valid())
        proc(index, out);
    else
        FLUMEN_LOG(logError, "[%p], outframe invalid, drop the frame \n", static_cast<void*>(this));
}

} // namespace Ostrel::Flumen
