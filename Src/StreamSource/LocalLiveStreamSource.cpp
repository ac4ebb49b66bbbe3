/*
 * Feeds one viewer with a channel's live video and audio, received by callback from the encoders
 * of this device. create() makes the object, init() hooks it to the encoders and the encode
 * manager, start() supplies the frame callback and tries to find a first frame, and destroy()
 * unhooks it and deletes it. init() must come before start(), which refuses to run while the
 * stream description is not built. Callbacks can arrive while these calls run, so the encoder
 * handles, the stream description and the frame cache are guarded by separate mutexes.
 */
#include "StreamSource/LocalLiveStreamSource.h"

#include "Corsa/Events.h"
#include "Fundus/Time.h"
#include "StreamSource/KeyFrameRequestGate.h"

#include "Component/Component.h"
#include "Corsa/SharedPool.h"
#include "Corsa/FrameState.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "StreamSource/SourceHelpers.h"
#include "StreamSource/SourceSettings.h"
#include "Util/LogRedact.h"

#include <cinttypes>
#include <new>

namespace Ostrel::Flumen {

namespace {

// The viewers of a stream mostly ask for it by the same text.
std::shared_ptr<const std::string> shareSourceId(const char* srcId)
{
    static auto* pool = new Corsa::TSharedPool<std::string>(); // outlives holders destroyed at exit
    // Relies on srcId not being null; create() has refused that before the constructor gets here.
    return pool->share(srcId);
}

} // namespace

// Callers must check for null: it is returned for a channel below 1, for a missing srcId and when
// the object cannot be allocated. The subtype is not checked here; the constructor deals with
// unknown ones.
CLocalLiveStreamSource* CLocalLiveStreamSource::create(int channel, int subtype, const char* srcId)
{
    if (channel < 1 || !srcId) {
        FLUMEN_LOG(logWarn, "channel:%d  invalid \n", channel);
        return nullptr;
    }
    return new (std::nothrow) CLocalLiveStreamSource(channel, subtype, srcId);
}

CLocalLiveStreamSource::CLocalLiveStreamSource(int channel, int subtype, const char* srcId)
{
    // The channel logged here counts from 1, while later messages print m_channel, which counts
    // from 0. Channel 1 in this line is channel 0 when the same object logs its destruction. srcId
    // goes through redactUrlForLog() and must not be logged raw.
    FLUMEN_LOG(logInfo, "[%p], create local live streamsource: channel:%d, subtype:%d, srcId:%s\n",
               static_cast<void*>(this), channel, subtype, redactUrlForLog(srcId).c_str());
    m_channel = channel - 1;
    m_subtype = subtype;
    if (subtype == 0) {
        m_videoInfo.subtype = 0;
    } else {
        int type = -1;
        // Zero means the subtype was translated; type is used in that case only.
        if (getVideoStreamType(subtype, type) == 0)
            m_videoInfo.subtype = type;
        else
            FLUMEN_LOG(logWarn, "unsupport streamsubtype: %d\n", subtype);
    }
    m_srcId = shareSourceId(srcId);
    m_encoding = shareLiveEncoding(LiveEncoding());

    const StreamSourceSettings settings = getStreamSourceSettings();
    // Each bit of sdpMask stands for one option, and an option whose bit is clear is not touched.
    // A mask of 5 (4 + 1) sets the dewarp and back-channel options and skips the payload names and
    // the custom encryption.
    if (settings.sdpMask & 1u) {
        uint8_t dewarp = settings.sdpDewarp;
        CSdpMaker::setSdpOption(SdpOptionDewarp, &dewarp);
    }
    if (settings.sdpMask & 2u) {
        SdpPayloadNames names = settings.sdpPayloadNames;
        CSdpMaker::setSdpOption(SdpOptionPayloadNames, &names);
    }
    if (settings.sdpMask & 4u) {
        SdpBackChannelAudio back = settings.sdpBackChannel;
        CSdpMaker::setSdpOption(SdpOptionBackChannelAudio, &back);
    }
    if (settings.sdpMask & 8u) {
        SdpSessionInfo custom = settings.sdpCustomEncrypt;
        CSdpMaker::setSdpOption(SdpOptionCustomEncrypt, &custom);
    }
    m_cacheNum = settings.cacheNum;
    // Both conditions must hold: a mask of 8 or 12 has the bit, 7 does not, and a source text
    // containing "&encrypt=" turns low latency off whatever the mask says. Reads m_srcId, so it
    // has to stay below the line that sets it.
    m_lowLatency = (settings.lowLatencyMask & 8u) != 0 && m_srcId->find("&encrypt=") == std::string::npos;
    // Arrival stamps follow the stream-server library's statistics switch,
    // read once here; without the component packets are not stamped.
    Component::TComPtr<Corsa::IFrameState> frameState =
        Component::createComponentObject<Corsa::IFrameState>(nullptr, Component::ClassID::local, 0);
    m_stampArrival = frameState && frameState->queryState(); // -> makes its owning client current
}

CLocalLiveStreamSource::~CLocalLiveStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy local live streamsource: channel:%d, subtype:%d\n", static_cast<void*>(this),
               m_channel, m_subtype);
}

// Takes a number counted from 1 and stores it counted from 0, so 1 becomes 0. A refused number
// leaves the old value in place. init() uses m_channelNo to fetch the channel memory, so a later
// change does not affect what was already fetched.
int CLocalLiveStreamSource::SetChannelNo(int channelNo)
{
    if (channelNo < 1) {
        FLUMEN_LOG(logWarn, "[%p], ChannelNo maybe too small, ChannelNo:%d.\n", static_cast<void*>(this), channelNo);
        return -1;
    }
    m_channelNo = channelNo - 1;
    return 0;
}

// Built afresh for attaching and again for detaching, so both must name the same method and object
// for the registration to be found.
Media::IEncode::RealEncodeProc CLocalLiveStreamSource::encodeProc()
{
    return Media::IEncode::RealEncodeProc(&CLocalLiveStreamSource::onEncodeConfig, this);
}

// Binds a bare pointer to this source, which keeps nothing alive: the encoders have to be stopped
// before the object is deleted. The same holds for audioProc().
Media::IDevVideoEnc::PacketProc CLocalLiveStreamSource::videoProc()
{
    return Media::IDevVideoEnc::PacketProc(&CLocalLiveStreamSource::on_video_proc, this);
}

Media::IDevAudioEnc::PacketProc CLocalLiveStreamSource::audioProc()
{
    return Media::IDevAudioEnc::PacketProc(&CLocalLiveStreamSource::on_audio_proc, this);
}

// Fills m_modifier, which getSSRC() reads later. A negative result makes init() fail before any
// encoder is touched.
int CLocalLiveStreamSource::init_stream_modifier()
{
    return makeLiveSourceModifier(this, *m_srcId, IStreamModifier::EventProc(&CLocalLiveStreamSource::onModifierEvent, this),
                                  m_modifier);
}

// Passes on a configuration change as an encryption-change event; other modifier events are
// dropped.
void CLocalLiveStreamSource::onModifierEvent(IStreamModifier::EventType type, void*)
{
    if (type == IStreamModifier::eventConfigChanged)
        reportEvent(Corsa::streamEventEncryptChange, false, 0);
}

// The order matters: the event callback is stored before the encoders start, and the encode
// manager is attached last, when the rest is set up. A failure at that last step returns with
// encoders already started, which stop() or destroy() then has to end.
int CLocalLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    if (init_stream_modifier() < 0) {
        FLUMEN_LOG(logError, "[%p], init_streammodify failed !\n", static_cast<void*>(this));
        addErrInfo("init streammodifier failed");
        return -1;
    }
    m_eventProc = eventProc;
    // init_local_encoder() must stay on the left of the && so that it runs for a talk stream too.
    // Only its failure is forgiven there, because talk can go on without an encoder.
    if (init_local_encoder() < 0 && m_subtype != talkStream) {
        FLUMEN_LOG(logWarn, "[%p], init_local_encoder failed!\n", static_cast<void*>(this));
        addErrInfo("init encoder failed");
        return -1;
    }
    if (m_subtype != talkStream)
        m_channelMemory = CLiveChannelMemory::of(m_channelNo, m_subtype);
    {
        Fundus::CGuard guard(m_encoderMutex);
        if (m_videoInfo.videoEnc) {
            FLUMEN_LOG(logInfo, "[%p], m_videoInfo.videoEnc->start begine \n", static_cast<void*>(this));
            // The result is logged and nothing more: an encoder that does not start does not make
            // init() fail.
            const bool ok = m_videoInfo.videoEnc->start(videoProc());
            FLUMEN_LOG(logInfo, "[%p], m_videoInfo.videoEnc->start, ret = %d!\n", static_cast<void*>(this), ok ? 1 : 0);
        }
        for (int i = 0; i < 2; ++i) {
            if (!m_audioInfo[i].audioEnc)
                continue;
            FLUMEN_LOG(logInfo, "[%p], m_audioInfo[%d].audioEnc->start begine \n", static_cast<void*>(this), i);
            const bool ok = m_audioInfo[i].audioEnc->start(audioProc());
            FLUMEN_LOG(logInfo, "[%p], m_audioInfo[%d].audioEnc->start, ret = %d!\n", static_cast<void*>(this), i,
                       ok ? 1 : 0);
        }
    }
    describeFromChannel();
    // No key-frame request here: whoever starts the stream knows whether a
    // cached GOP lets the viewer begin without one (every viewer makes its
    // own source, and each forced key frame costs all viewers of the encoder).
    bool talkWithoutEncoder = false;
    {
        Fundus::CGuard guard(m_encoderMutex);
        // Kept in a local so that m_encoderMutex is released before m_sdpMutex is taken below.
        talkWithoutEncoder = m_subtype == talkStream && !m_audioInfo[0].audioEnc;
    }
    if (talkWithoutEncoder) {
        int rc = 0;
        {
            Fundus::CGuard guard(m_sdpMutex);
            // With no audio encoder to describe the track, fixed values are put in first, since
            // init_sdp_info() comes next and the sample rate would otherwise not be set here.
            changeEncoding([](LiveEncoding& e) {
                e.audio.tracks[0].encodeType = 14;
                e.audio.tracks[0].sampleRate = 8000;
            });
            rc = init_sdp_info();
            // Set under the same lock as the build, so that holders of m_sdpMutex see the flag and
            // the description change together.
            m_initFlag = rc < 0 ? sdpFailed : sdpReady;
        }
        // Events go out after m_sdpMutex is released, so a receiver may call back into this source
        // without blocking on it. Success is reported before readiness.
        if (rc < 0) {
            reportEvent(Corsa::streamEventInitSdpFailed, false, 0);
        } else {
            reportEvent(Corsa::streamEventInitSdpSuccess, true, 0);
            reportEvent(Corsa::streamEventSourceReady, true, 0);
        }
    }
    auto encode = Component::getComponentInstance<Media::IEncode>(Component::ClassID::local, Component::ServerInfo::none);
    if (!encode) {
        FLUMEN_LOG(logError, "[%p], get encode manager fail! \n", static_cast<void*>(this));
        addErrInfo("getComponentInstance IEncode null");
        return -1;
    }
    if (!encode->attachRealEncodeProc(encodeProc())) {
        FLUMEN_LOG(logError, "[%p], attachRealEncodeProc failed \n", static_cast<void*>(this));
        addErrInfo("attachRealEncodeProc fail");
        return -1;
    }
    return 0;
}

int CLocalLiveStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    // Read once into a local, without m_sdpMutex, so the check works on a single value.
    const int state = m_initFlag;
    if (sdpNotBuilt(state)) {
        FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> stream source has not inited!!\n",
                   static_cast<void*>(this), m_channel, m_subtype);
        return -1;
    }
    bool haveKey = false;
    CacheEntry first{0, Corsa::CMediaFrame()};
    {
        Fundus::CGuard guard(m_cacheMutex);
        if (m_lowLatency && m_startUpCache) {
            std::list<CacheEntry>& queue = m_startUpCache->queue;
            // A decoder can begin only at a key frame, so the cached queue is of use only if one
            // stands at its front.
            if (!queue.empty() && Corsa::FrameType::isKey(queue.front().frame.getType())) {
                // Copied out and removed from the queue, so it can be delivered after the lock is
                // released and is not sent a second time. The frames behind it stay queued.
                first = queue.front();
                queue.pop_front();
                m_startUpCache->sendDirect = false;
                haveKey = true;
                FLUMEN_LOG(logInfo, "[%p], send first I frame\n", static_cast<void*>(this));
            } else {
                FLUMEN_LOG(logDebug, "[%p], the front frame of cacheQueuenot is not I frame\n",
                           static_cast<void*>(this));
                // Frames that depend on a key frame no longer in the queue could not be decoded,
                // so they are all dropped.
                queue.clear();
            }
        }
        // Only the first start() stores its callback; a later call leaves m_frameProc as it is.
        // Frames held from before the start are marked for replay under the same lock, and an
        // empty holder is released.
        if (m_frameProc.empty()) {
            m_frameProc = frameProc;
            if (m_beforeStart && !m_beforeStart->frames.empty())
                m_beforeStart->replaying = true;
            else
                m_beforeStart.reset();
        }
    }
    // Runs with m_cacheMutex released, so the receiver may call back into this source. A cached
    // key frame comes first, then the frames held from before the start; only a low-latency source
    // that has neither asks the encoder.
    if (haveKey)
        frameProc(first.mediaIndex, first.frame);
    else if (!replayBeforeStart(frameProc) && m_lowLatency)
        setIFrame(); // the start-up cache had nothing to start from; else the media session's start decides
    return 0;
}

// May be followed by destroy(), which repeats the detaching and does not depend on what was done
// here.
int CLocalLiveStreamSource::stop()
{
    ++m_stopCount;
    // Detaching waits for running callbacks, so while a configuration callback is active it is
    // skipped, along with stopping the encoders; otherwise a stop reached from inside that
    // callback would wait for itself.
    if (m_configRunning > 0) {
        FLUMEN_LOG(logInfo, "[%p], onEncodeCofig is executing \n", static_cast<void*>(this));
    } else {
        auto encode =
            Component::getComponentInstance<Media::IEncode>(Component::ClassID::local, Component::ServerInfo::none);
        if (encode)
            encode->detachRealEncodeProc(encodeProc());
        else
            FLUMEN_LOG(logError, "[%p], detachRealEncodeProc Failed \r\n", static_cast<void*>(this));
        stop_all_encoder();
    }
    FLUMEN_LOG(logInfo,
               "[%p], CLocalLiveStreamSource::stop, frameStats: init_iframe_count: %d, init_audio_count: %d,"
               "videoTotalCount: %" PRIu64 ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_videoInitCount.load(), m_audioInitCount.load(), m_videoTotalCount.load(),
               m_audioTotalCount.load());
    return 0;
}

// Must be the last call on the object, which deletes itself here. Unlike stop() it detaches even
// while a configuration callback runs, because the callbacks hold a bare pointer to memory about
// to be freed.
void CLocalLiveStreamSource::destroy()
{
    ++m_stopCount;
    auto encode = Component::getComponentInstance<Media::IEncode>(Component::ClassID::local, Component::ServerInfo::none);
    // Both detaches return only once no callback runs on this source.
    if (encode)
        encode->detachRealEncodeProc(encodeProc());
    else
        FLUMEN_LOG(logError, "[%p], detachRealEncodeProc Failed \r\n", static_cast<void*>(this));
    stop_all_encoder();
    delete this;
}

// Returns 0 also when nothing was asked of an encoder, either because there is none or because the
// gate held the request back. Only a refusal by the encoder gives -1.
int CLocalLiveStreamSource::setIFrame()
{
    SharedVideoEncoder enc;
    {
        // Not the encoder mutex: a session may ask for a key frame from inside
        // a frame callback while a configuration change waits for that callback.
        Fundus::CGuard guard(m_videoEncMutex);
        // Copied so that the encoder is called without the lock, on a handle that a change of
        // m_videoInfo.videoEnc cannot swap halfway.
        enc = m_videoInfo.videoEnc;
    }
    if (!enc)
        return 0;
    // The claim is made per channel and subtype, not per source, so a request by one viewer also
    // holds back those of others on the same stream.
    if (!KeyFrameRequestGate::claim(m_channel, m_subtype, Fundus::CTime::getCurrentMilliSecond())) {
        FLUMEN_LOG(logDebug, "[%p], key frame asked for less than a second ago, not asked again\n",
                   static_cast<void*>(this));
        return 0;
    }
    if (enc->setIFrame())
        return 0;
    FLUMEN_LOG(logError, "[%p], set I frame failed! \n", static_cast<void*>(this));
    return -1;
}

int CLocalLiveStreamSource::getSSRC(uint32_t* ssrc, int& count) { return modifierSsrc(m_modifier, ssrc, count); }

// Counts one more user of the track with this index. Video is tried first, then the audio slots,
// then the assist and meta tracks; an unknown index gives -1.
int CLocalLiveStreamSource::enableOneMedia(int mediaIndex)
{
    FLUMEN_LOG(logDebug, "[%p], CLocalLiveStreamSource::enableOneMedia, mediaIndex:%d\n", static_cast<void*>(this),
               mediaIndex);
    bool found = false;
    if (m_videoInfo.mediaIndex == mediaIndex) {
        ++m_videoInfo.count;
        found = true;
    } else {
        // There is no break, so if both audio slots carry the same index both are counted;
        // disableOneMedia() walks them the same way to keep the counts matched.
        for (LocalAudioInfo& a : m_audioInfo) {
            if (a.mediaIndex == mediaIndex) {
                ++a.count;
                found = true;
            }
        }
        if (!found && m_assistInfo.mediaIndex == mediaIndex) {
            ++m_assistInfo.count;
            found = true;
        } else if (!found && m_metaInfo.mediaIndex == mediaIndex) {
            ++m_metaInfo.count;
            found = true;
        }
    }
    if (found)
        return 0;
    // The back channel has no counter here, so it is accepted without any change.
    if (mediaIndex == SdpTrack::backChannel) {
        FLUMEN_LOG(logDebug, "[%p], enableOneMedia TrackBackAudioChan \n", static_cast<void*>(this));
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], <channel:%d, subtype:%d> can't find mediaIndex:%d\n", static_cast<void*>(this),
               m_channel, m_subtype, mediaIndex);
    return -1;
}

// Undoes one enableOneMedia() with the same search order. If the first audio slot has index 1, two
// enables and one disable of index 1 leave its count one higher than before.
int CLocalLiveStreamSource::disableOneMedia(int mediaIndex)
{
    FLUMEN_LOG(logDebug, "[%p], CLocalLiveStreamSource::disableOneMedia, mediaIndex:%d\n", static_cast<void*>(this),
               mediaIndex);
    bool found = false;
    if (m_videoInfo.mediaIndex == mediaIndex) {
        decrementAboveZero(m_videoInfo.count);
        found = true;
    } else {
        for (LocalAudioInfo& a : m_audioInfo) {
            if (a.mediaIndex == mediaIndex) {
                decrementAboveZero(a.count);
                found = true;
            }
        }
        if (!found && m_assistInfo.mediaIndex == mediaIndex) {
            decrementAboveZero(m_assistInfo.count);
            found = true;
        } else if (!found && m_metaInfo.mediaIndex == mediaIndex) {
            decrementAboveZero(m_metaInfo.count);
            found = true;
        }
    }
    if (found)
        return 0;
    if (mediaIndex == SdpTrack::backChannel) {
        FLUMEN_LOG(logDebug, "[%p], disableOneMedia TrackBackAudioChan \n", static_cast<void*>(this));
        return 0;
    }
    FLUMEN_LOG(logDebug, "[%p], <channel:%d, subtype:%d> can't find mediaIndex:%d\n", static_cast<void*>(this),
               m_channel, m_subtype, mediaIndex);
    return -1;
}

int CLocalLiveStreamSource::getErrinfo(std::string& text, void*)
{
    text = getErrInfoCopy();
    // Large enough for the longest text: 32 fixed characters, two 32-bit numbers of up to 11
    // characters and the terminator make 55.
    char counts[96];
    std::snprintf(counts, sizeof(counts), "videoinitcount:%d, audioinitcount:%d", m_videoInitCount.load(),
                  m_audioInitCount.load());
    text += std::string("[") + counts + "]";
    // Read once, so the range check and the name lookup see the same code. A code outside the
    // range adds nothing to the text.
    const int code = m_frameErrCode;
    if (code >= frameNoAvFlag && code <= frameAudioDataErr)
        text += std::string("[frame:") + frameErrorName(code) + "]";
    return 0;
}

} // namespace Ostrel::Flumen
