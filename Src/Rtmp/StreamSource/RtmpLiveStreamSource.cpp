/*
 * Takes one live play from the shared feed to a session: events go out through the event
 * procedure, frames through the frame procedure. init subscribes to the feed, after which the SDP
 * either comes through init_proc or is built by handle_frame from the first frames. m_initFlag
 * steers all of this: it decides whether a frame is dropped, used for building or passed to
 * put_frame, and whether start is accepted. A change of encode format sends the source back to
 * building. m_procMutex guards the frame procedure and the fan-out, m_sdpMutex the SDP text.
 */
#include "Rtmp/StreamSource/RtmpLiveStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <vector>

namespace Ostrel::Flumen {

const char* IRtmpLiveStream::IFactory::iid() { return "Flumen.IRtmpLiveStream"; }
IRtmpLiveStream::IFactory::~IFactory() = default;

namespace {

bool isKey(int type) { return Corsa::FrameType::isKey(type); }
// A type that is none of these, no key frame and no audio gets no media index, so it is neither
// cached nor handed on.
bool isOtherVideo(int type)
{
    return type == Corsa::FrameType::videoP || type == Corsa::FrameType::videoB || type == Corsa::FrameType::pAlt2;
}

} // namespace

// Gives null for a null URL or when the allocation fails. A source whose host stream could not be
// created is still returned; init is what reports that.
Corsa::ILiveStreamSource* CRtmpLiveStreamSource::create(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new (std::nothrow) CRtmpLiveStreamSource(url);
}

CRtmpLiveStreamSource::CRtmpLiveStreamSource(const std::string& url) : m_url(url)
{
    m_host = Component::createComponentObject<IRtmpLiveStream>(nullptr, Component::ClassID::local, url);
    FLUMEN_LOG(logInfo, "[%p], create CRtmpLiveStreamSource, content: %s\n", static_cast<void*>(this),
               redactUrlForLog(url).c_str());
}

CRtmpLiveStreamSource::~CRtmpLiveStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CRtmpLiveStreamSource \n", static_cast<void*>(this));
    // Unsubscribing comes before the clear because a subscribed source can still be given frames,
    // and those may go into m_startFrames.
    if (m_feed) m_feed->unsubscribe(this);
    m_startFrames.clear();
}

// The event procedure and the audio track are set up before subscribe, since the feed can call
// feedSdp and feedFrame from then on.
int CRtmpLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_host) {
        FLUMEN_LOG(logError, "[%p], CRtmpLiveStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    prepareOneAudioTrack();
    // The first play of the name lends its host stream to the feed; the
    // others keep theirs for what they ask of the host themselves.
    m_feed = CLiveFeed::join("rtmp", m_url, CLiveFeed::hostOf(m_host));
    // Set before subscribe: stored afterwards, it could overwrite the ready or failed that
    // init_proc had already put there. While waiting, handle_frame drops the frames.
    if (m_feed && m_feed->sdpByHost()) m_initFlag = RtmpSourceInit::waiting;
    if (!m_feed || !m_feed->subscribe(this)) {
        FLUMEN_LOG(logWarn, "[%p], CRtmpLiveStreamSource init fail \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpLiveStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

// Success without a text counts as a failure. The indexes are stored before the flag because
// joinFanOut reads them once it sees ready, and the flag before the event so that a start called
// from the handler is accepted.
void CRtmpLiveStreamSource::init_proc(bool success, const char* sdp)
{
    if (success && sdp) {
        FLUMEN_LOG(logInfo, "[%p], init sdp success  \n", static_cast<void*>(this));
        m_videoIndex = SdpTrack::video;
        m_audioIndex = SdpTrack::audio1;
        m_initFlag = RtmpSourceInit::ready;
        raise(Corsa::streamEventInitSdpSuccess, sdp);
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    m_initFlag = RtmpSourceInit::failed;
    raise(Corsa::streamEventInitSdpFailed);
}

int CRtmpLiveStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    const int flag = m_initFlag.load();
    // Other states pass, including changed, so a session can take the source while a new SDP is
    // being built.
    if (flag == RtmpSourceInit::none || flag == RtmpSourceInit::waiting) {
        FLUMEN_LOG(logError, "[%p], stream source (%s) has not inited!!\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpLiveStreamSource::start success \n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_procMutex);
        m_frameProc = frameProc;
    }
    if (m_keyRequest) setIFrame();
    return 0;
}

int CRtmpLiveStreamSource::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CRtmpLiveStreamSource::stop \n", static_cast<void*>(this));
    // Delivery ends at the feed; the frame procedure stays set. The destructor unsubscribes as
    // well, for a source that was never stopped.
    if (m_feed) m_feed->unsubscribe(this);
    return 0;
}

int CRtmpLiveStreamSource::setIFrame()
{
    // Before init there is no feed to ask, and that counts as success.
    if (!m_feed) return 0;
    if (m_feed->setIFrame()) return 0;
    FLUMEN_LOG(logError, "[%p], setIFrame error \n", static_cast<void*>(this));
    return -1;
}

// Lets the feed serve the fan-out directly for this source. Joining the same fan-out again gives
// 0, a second different one -1. Until the SDP is ready and a key frame has passed put_frame the
// answer is -1, so a refused caller can try again later.
int CRtmpLiveStreamSource::joinFanOut(const std::shared_ptr<Corsa::IFanOut>& fanOut)
{
    if (!fanOut || !m_feed) return -1;
    {
        Fundus::CGuard guard(m_procMutex);
        if (m_fanOut) return m_fanOut == fanOut ? 0 : -1;
        if (m_initFlag.load() != RtmpSourceInit::ready || !m_keyGate) return -1;
        m_fanOut = fanOut;
    }
    CLiveFeed::Route route;
    // An index of -1 is the largest uint32_t and lies above maxTrack, so a medium that was not
    // described keeps the route's default.
    if (m_videoIndex <= maxTrack) route.video = static_cast<int>(m_videoIndex);
    if (m_audioIndex <= maxTrack) route.audio = static_cast<int>(m_audioIndex);
    m_feed->addWalk(fanOut, route, this);
    return 0;
}

void CRtmpLiveStreamSource::leaveFanOut(const Corsa::IFanOut* fanOut)
{
    // Declared outside the guard's block so that the fan-out outlives removeWalk and its reference
    // is dropped with the mutex already released.
    std::shared_ptr<Corsa::IFanOut> was;
    {
        Fundus::CGuard guard(m_procMutex);
        if (!m_fanOut || m_fanOut.get() != fanOut) return;
        was.swap(m_fanOut);
    }
    if (m_feed) m_feed->removeWalk(fanOut, this);
}

void CRtmpLiveStreamSource::handle_frame(int, Corsa::CMediaFrame& frame)
{
    // One of many players' sources the host calls in turn: the lines the
    // frame reads are asked for together, so their misses overlap.
    __builtin_prefetch(&m_keyGate);
    __builtin_prefetch(&m_procMutex);
    __builtin_prefetch(&m_frameProc);
    int flag = m_initFlag.load();
    if (flag == RtmpSourceInit::waiting || flag == RtmpSourceInit::failed) return;
    if (!frame.valid()) {
        FLUMEN_LOG(logWarn, "[%p], invalid packet, initFlag:%d \n", static_cast<void*>(this), flag);
        // Only ready and none raise an event here. In none the flag is left alone, so the next
        // valid frame still goes on building the SDP.
        if (flag == RtmpSourceInit::ready)
            raise(Corsa::streamEventInterException);
        else if (flag == RtmpSourceInit::none)
            raise(Corsa::streamEventInitSdpFailed);
        return;
    }
    const int type = frame.getType();
    if (Corsa::streamDebugSelected(__FILE__, __func__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%#x, size=%zu, pts=%llu, sequence=%d \n", static_cast<void*>(this),
                   type, frame.size(), static_cast<unsigned long long>(frame.getPts()), frame.getSequence());
    if (flag == RtmpSourceInit::ready) {
        const int check = check_format(frame, false);
        // Only the medium of this frame is marked unknown; the other keeps its info, so the
        // rebuild waits just for the changed one. The frame itself still goes to put_frame under
        // the old index, and later frames take the building path.
        if (check == formatChanged) {
            m_initFlag = RtmpSourceInit::changed;
            if (type == Corsa::FrameType::audio) {
                for (auto& track : m_audioEncodeInfo.tracks) {
                    track.configured = 0;
                    track.initialised = 0;
                    track.channelNo = -1;
                }
                prepareOneAudioTrack();
                m_audioEncodeInfo.valid = 0;
            } else {
                m_videoEncodeInfo.valid = 0;
            }
            // Nothing has been rebuilt yet, so this event carries the text from before the change.
            // The new text follows with the success event once init_sdp succeeds.
            std::string sdp;
            {
                Fundus::CGuard guard(m_sdpMutex);
                sdp = sdpText();
            }
            raise(Corsa::streamEventInitSdpChanging, sdp);
            FLUMEN_LOG(logWarn, "[%p], encode format exchange for type(%d), init_flag(%d)!\n",
                       static_cast<void*>(this), type, m_initFlag.load());
        } else if (check == formatContentChanged) {
            raise(Corsa::streamEventContentChange);
            FLUMEN_LOG(logWarn, "[%p], stream content change for type(%d), init_flag(%d)!\n",
                       static_cast<void*>(this), type, m_initFlag.load());
        }
        put_frame(frame);
        return;
    }
    // Only none and changed get this far, so the first SDP and one after a format change are built
    // the same way.
    const int r = init_sdp(frame);
    if (r < 0) {
        raise(Corsa::streamEventInitSdpFailed);
        return;
    }
    if (r == 0) {
        cache_initframe(frame);
        return;
    }
    std::string sdp;
    {
        Fundus::CGuard guard(m_sdpMutex);
        sdp = sdpText();
    }
    FLUMEN_LOG(logInfo, "[%p], sdp ready\n", static_cast<void*>(this));
    // The SDP was completed by a frame that is no key frame, so start will ask for one. Set before
    // the event, so that a start called from its handler sees it.
    if (!isKey(type)) m_keyRequest = true;
    raise(Corsa::streamEventInitSdpSuccess, sdp);
    consume_initframe_cache(frame);
}

// Decides whether enough is known for an SDP. A failed read of the info is only logged, and the
// next frame of that kind tries again, so the result is built or waiting, never failed.
int CRtmpLiveStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (isKey(type)) {
        // Passes the address of the flag so that the host can mark audio as known without an audio
        // frame.
        if (!m_audioEncodeInfo.valid && m_host) m_host->checkAudioInfo(&m_audioEncodeInfo.valid);
        if (!m_videoEncodeInfo.valid && CStreamSource::init_video_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s) init video info failed!,try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
        // The limit follows the frame rate, about one second of video. At 25, the 26th frame of a
        // kind exceeds it; until a rate is known the 60 from the header holds.
        if (m_videoEncodeInfo.frameRate > 0) max_count = static_cast<int32_t>(m_videoEncodeInfo.frameRate);
        video_count += 1;
    } else if (type == Corsa::FrameType::audio) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s)  init audio info failed!try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
        audio_count += 1;
    } else if (isOtherVideo(type)) {
        video_count += 1;
    }
    const bool audio = m_audioEncodeInfo.valid != 0;
    const bool video = m_videoEncodeInfo.valid != 0;
    const int64_t limit = max_count;
    if (audio && video) return sdpBuilt;
    // With no video frame at all, the 61st audio frame settles for audio only. One video frame of
    // any kind rules this out, and the wait then lasts until a key frame gives the video info.
    if (audio && static_cast<int64_t>(audio_count) > limit && video_count == 0) {
        FLUMEN_LOG(logInfo, "[%p], only audio init no video \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    if (!video) return sdpBuildWaiting;
    if (static_cast<int64_t>(video_count) > limit && audio_count == 0) {
        FLUMEN_LOG(logInfo, "[%p], only video init no audio \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    // Audio frames keep coming but none could be read, as known audio has returned above. Past the
    // limit the SDP goes out with video alone.
    if (static_cast<int64_t>(audio_count) > limit) {
        FLUMEN_LOG(logInfo, "[%p], only video init \n", static_cast<void*>(this));
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

// Gives 1 when the SDP was built by this call, 0 to keep waiting and -1 when describing the media
// failed. After -1 the flag is failed and handle_frame drops all further frames.
int CRtmpLiveStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    if (init_encode_info(frame) == sdpBuildWaiting) return 0;
    Fundus::CGuard guard(m_sdpMutex);
    const int flag = m_initFlag.load();
    if (flag == RtmpSourceInit::ready || flag == RtmpSourceInit::failed) {
        FLUMEN_LOG(logInfo, "[%p], already inited sdp, m_initFlag:%d\n", static_cast<void*>(this), flag);
        return 0;
    }
    CStreamSource::init_sdp();
    m_sdpMaker.init_live_range();
    if (!describeMedia(m_url, m_videoIndex, m_audioIndex)) {
        m_initFlag = RtmpSourceInit::failed;
        return -1;
    }
    m_initFlag = RtmpSourceInit::ready;
    return 1;
}

void CRtmpLiveStreamSource::cache_initframe(const Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (isKey(type) || isOtherVideo(type) || type == Corsa::FrameType::audio) m_startFrames.hold(frame);
}

// Adding the current frame first keeps it last in order. The list is taken out before the loop
// because put_frame, finding no frame procedure, holds the same frames in m_startFrames again.
void CRtmpLiveStreamSource::consume_initframe_cache(const Corsa::CMediaFrame& frame)
{
    cache_initframe(frame);
    std::list<Corsa::CMediaFrame> frames = m_startFrames.take();
    FLUMEN_LOG(logInfo, "[%p], queue size %zu\n", static_cast<void*>(this), frames.size());
    for (auto& cached : frames) {
        FLUMEN_LOG(logDebug, "[%p], queue frame %#x\n", static_cast<void*>(this), cached.getType());
        put_frame(cached);
    }
}

uint32_t CRtmpLiveStreamSource::indexOf(int type) const
{
    if (type == Corsa::FrameType::audio) return m_audioIndex;
    if (isKey(type) || isOtherVideo(type)) return m_videoIndex;
    return static_cast<uint32_t>(-1);
}

// The last step for each frame. The gate opens at the first key frame and stays open, so nothing
// before it, audio included, goes out.
void CRtmpLiveStreamSource::put_frame(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    const uint32_t index = indexOf(type);
    if (index > maxTrack) return;
    if (isKey(type)) m_keyGate = true;
    if (!m_keyGate) return;
    // Copied under the mutex and called without it, so a procedure that calls start or leaveFanOut
    // does not meet a mutex held here.
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_procMutex);
        proc = m_frameProc;
    }
    if (proc.empty()) {
        // Described, but the session has not taken the source yet: its GOP
        // start met frames up to here, the rest follow it once it does.
        m_startFrames.hold(frame);
        return;
    }
    // Held frames go first to keep the order: with K and P held and B arriving, the session gets
    // K, P, B.
    if (m_startFrames.any())
        for (auto& held : m_startFrames.take()) {
            const uint32_t heldIndex = indexOf(held.getType());
            if (heldIndex <= maxTrack) proc(static_cast<int>(heldIndex), held);
        }
    proc(static_cast<int>(index), frame);
}

} // namespace Ostrel::Flumen
