/*
 * Takes the frames a client pushes into put, describes them in an SDP and hands them to the
 * session. Which media to wait for is settled beforehand, for audio by expectAudio. Until the SDP
 * is built, put caches frames and feeds them to init_sdp; then it raises the events, flushes the
 * cache and from there on delivers each frame directly. m_initFlag goes from none to ready or
 * failed, and failed ends the push, as put ignores whatever follows. m_procMutex guards the SDP
 * build and the frame procedure, m_cacheMutex the cached frames.
 */
#include "Rtmp/StreamSource/RtmpPushStreamSource.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// Covers every video type that is no key frame, a wider test than the fixed list in the live
// source.
bool isOtherVideoType(int t)
{
    return Corsa::FrameType::isVideo(t) && !Corsa::FrameType::isKey(t);
}
constexpr int typeAudio = Corsa::FrameType::audio;
// Media indexes the media session accepts.
constexpr int maxMediaIndex = 8;
// Byte offset of the frame length in the private header.
constexpr size_t frameLengthOffset = 12;

} // namespace

CRtmpPushStreamSource::CRtmpPushStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], CRtmpPushStreamSource create \n", static_cast<void*>(this));
}

CRtmpPushStreamSource::~CRtmpPushStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], CRtmpPushStreamSource destory \n", static_cast<void*>(this));
    Fundus::CGuard guard(m_cacheMutex);
    m_cache.clear();
}

int CRtmpPushStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], init client push source failed,invalid args. \n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = eventProc;
    return 0;
}

int CRtmpPushStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], start client push source failed, invalid args. \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_procMutex);
    m_frameProc = frameProc;
    return 0;
}

// Removing the procedure makes deliver drop what still arrives. The init counts in the log cover
// frames seen while the SDP was being built, the totals those that came after it.
int CRtmpPushStreamSource::stop()
{
    {
        Fundus::CGuard guard(m_procMutex);
        m_frameProc.reset();
    }
    FLUMEN_LOG(logInfo,
               "[%p], CRtmpPushStreamSource::stop, init_video_count: %d, init_audio_count: %d, total_video_count: "
               "%llu, total_audio_count: %llu \n",
               static_cast<void*>(this), m_videoInitCount.load(), m_audioInitCount.load(),
               static_cast<unsigned long long>(m_videoTotalCount.load()),
               static_cast<unsigned long long>(m_audioTotalCount.load()));
    return 0;
}

// Has to come before the first put, since it decides what the SDP waits for. A description marks
// audio as known at once, so no audio frame is needed or read for it. With null, one channel on
// track 0 is set up and the first audio frame supplies the rest.
void CRtmpPushStreamSource::expectAudio(const AudioEncodeInfo* description)
{
    m_audioExpected = true;
    if (description) {
        m_audioEncodeInfo = *description;
        m_audioEncodeInfo.valid = 1;
        return;
    }
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
}

// Gives -1 for types that are neither audio nor video, which deliver then drops.
int CRtmpPushStreamSource::mediaIndexOf(int type) const
{
    if (type == typeAudio)
        return m_audioIndex;
    if (Corsa::FrameType::isVideo(type))
        return m_videoIndex;
    return -1;
}

// The handler gets a pointer to the caller's parameter, which is good only during the call.
void CRtmpPushStreamSource::raise(int event, const Corsa::TransformatParameter& param)
{
    if (!m_eventProc.empty())
        m_eventProc(event, &param);
}

void CRtmpPushStreamSource::deliver(int index, Corsa::CMediaFrame& frame)
{
    if (index < 0 || index >= maxMediaIndex)
        return;
    // The mutex is held while the procedure runs, unlike in the live source. A stop on another
    // thread therefore waits for the frame in progress, and no frame goes out once it has
    // returned.
    Fundus::CGuard guard(m_procMutex);
    if (!m_frameProc.empty())
        m_frameProc(index, frame);
}

// Gives 0 in every case, also for a frame it rejects; a failed SDP is reported only through the
// event.
int CRtmpPushStreamSource::put(Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    if (m_initFlag.load() == sdpFailed)
        return 0;
    const uint8_t* buf = frame.getBuffer();
    const uint32_t size = static_cast<uint32_t>(frame.size());
    if (!buf || Corsa::COXFrame::CheckFrameHeadFlag(buf, size, true) != 0) {
        FLUMEN_LOG(logError, "[%p], frame invalid, buf:%p \n", self, static_cast<const void*>(buf));
        return 0;
    }
    uint32_t frameLength = 0;
    // Copied bytewise because the buffer need not be aligned for a uint32_t. The length counts the
    // whole frame, header included: a frame of 1000 bytes must carry 1000 here.
    std::memcpy(&frameLength, buf + frameLengthOffset, sizeof frameLength);
    if (frameLength != size) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, media_frame.size = %u.\n",
                   self, frameLength, size);
        return 0;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, head->length=%u, pts=%llu, sequence=%d \n", self,
                   frame.getType(), size, frameLength, static_cast<unsigned long long>(frame.getPts()),
                   frame.getSequence());
    if (m_initFlag.load() == sdpNone) {
        const int r = init_sdp(frame);
        if (r == sdpBuildFailed) {
            FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", self);
            raise(Corsa::streamEventInitSdpFailed, Corsa::TransformatParameter());
            return 0;
        }
        // Also the answer when another call finished the SDP in the meantime; the frame is then
        // cached like one that came early.
        if (r == sdpBuildWaiting) {
            cache_frame(frame);
            return 0;
        }
        FLUMEN_LOG(logInfo, "[%p], init sdp success\n", self);
        Corsa::TransformatParameter param;
        if (Corsa::CSdpParser* sdp = m_sdpMaker.getSdpParser())
            param.setText(sdp->getStream());
        // Both events come before the flush, with no mutex held. deliver drops frames while no
        // procedure is set, so a start called from one of these handlers is in time for the cached
        // frames.
        raise(Corsa::streamEventInitSdpSuccess, param);
        raise(Corsa::streamEventSourceReady, param);
        flush_cache(frame);
        return 0;
    }
    const int type = frame.getType();
    int index = -1;
    if (type == typeAudio) {
        index = m_audioIndex;
        ++m_audioTotalCount;
    } else if (Corsa::FrameType::isVideo(type)) {
        index = m_videoIndex;
        ++m_videoTotalCount;
    } else {
        return 0;
    }
    // The totals above are already raised, so they include frames of a medium that has no index
    // and stops here.
    if (index < 0 || index >= maxMediaIndex)
        return 0;
    // Checked before delivery, so the session hears of a time jump ahead of the frame that made
    // it.
    check_stream(frame);
    deliver(index, frame);
    return 0;
}

// The info is read before the mutex is taken; the mutex covers the SDP itself and the change of
// the flag. Any failure is stored as failed, so the build is not tried again.
int CRtmpPushStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    const int r = init_encode_info(frame);
    if (r == sdpBuildWaiting)
        return sdpBuildWaiting;
    Fundus::CGuard guard(m_procMutex);
    // Read again under the mutex because put tested the flag without it, and another put may have
    // finished the SDP since. Without this the SDP would be built and announced twice.
    const int flag = m_initFlag.load();
    if (flag == sdpReady || flag == sdpFailed) {
        FLUMEN_LOG(logWarn, "[%p], already inited sdp, m_initFlag:%d\n", static_cast<void*>(this), flag);
        return sdpBuildWaiting;
    }
    if (r == sdpBuildFailed) {
        m_initFlag.store(sdpFailed);
        return sdpBuildFailed;
    }
    if (initSdpInfo() < 0) {
        FLUMEN_LOG(logError, "[%p], initSdpInfo failed\n", static_cast<void*>(this));
        m_initFlag.store(sdpFailed);
        return sdpBuildFailed;
    }
    m_initFlag.store(sdpReady);
    return sdpBuilt;
}

// Collects the info of both media and compares it with what is expected. Unlike in the live
// source, one failed read ends the build at once.
int CRtmpPushStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        ++m_videoInitCount;
        if (!m_videoEncodeInfo.valid) {
            if (init_video_encode_info(frame) < 0) {
                FLUMEN_LOG(logError, "[%p], init video failed!\n", self);
                return sdpBuildFailed;
            }
            FLUMEN_LOG(logInfo, "[%p], frame_type:%#x \n", self, type);
        }
        ++m_videoSeen;
    } else if (type == typeAudio) {
        ++m_audioInitCount;
        if (!m_audioEncodeInfo.valid && init_audio_encode_info(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], init audio failed!\n", self);
            return sdpBuildFailed;
        }
        ++m_audioSeen;
    } else if (isOtherVideoType(type)) {
        ++m_videoInitCount;
        ++m_videoSeen;
    }
    const bool videoKnown = m_videoEncodeInfo.valid != 0;
    const bool audioKnown = m_audioEncodeInfo.valid != 0;
    // The media must match exactly what is expected: with both expected, known video alone keeps
    // waiting and never turns into a video-only SDP.
    if (m_videoExpected && m_audioExpected && videoKnown && audioKnown) {
        FLUMEN_LOG(logInfo, "[%p], rtmppush streamsource init success \n", self);
        return sdpBuilt;
    }
    if (m_videoExpected && !m_audioExpected && videoKnown) {
        FLUMEN_LOG(logInfo, "[%p], rtmppush streamsource init success! only video. \n", self);
        return sdpBuilt;
    }
    if (!m_videoExpected && m_audioExpected && audioKnown) {
        FLUMEN_LOG(logInfo, "[%p], rtmppush streamsource init success! only audio. \n", self);
        return sdpBuilt;
    }
    // Tested after the successes, so a frame that completes the info still wins when it is over
    // the limit. With a limit of 100, the 101st counted frame fails the build; types that are
    // neither audio nor video are not counted.
    if (m_videoSeen + m_audioSeen > m_initLimit) {
        FLUMEN_LOG(logError, "[%p], rtmppush streamsource init frame num:%u more than %u, we think init failed. \n",
                   self, m_videoSeen + m_audioSeen, m_initLimit);
        return sdpBuildFailed;
    }
    return sdpBuildWaiting;
}

// Video is described before audio, which is why its index can be fixed at 0, while the audio index
// is read back from the finished SDP.
int CRtmpPushStreamSource::initSdpInfo()
{
    void* self = static_cast<void*>(this);
    CStreamSource::init_sdp();
    m_sdpMaker.init_live_range();
    Corsa::CSdpParser* sdp = m_sdpMaker.getSdpParser();
    if (m_videoExpected && m_videoEncodeInfo.valid) {
        if (init_video_sdp() < 0 || !sdp) {
            FLUMEN_LOG(logError, "[%p], init video sdp failed!\n", self);
            return -1;
        }
        m_videoIndex = 0;
        // Stays -1 when no video media is filled in, and the attributes are then skipped without
        // failing the build.
        int media = -1;
        sdp->getVideoSubType(media);
        if (media >= 0) {
            sdp->addAttributeToMedia(media, "width", std::to_string(m_videoEncodeInfo.width).c_str());
            sdp->addAttributeToMedia(media, "height", std::to_string(m_videoEncodeInfo.height).c_str());
            sdp->addAttributeToMedia(media, "recvonly", nullptr);
            sdp->addAttributeToMedia(media, "sendonly", "");
        }
    }
    if (m_audioExpected && m_audioEncodeInfo.valid) {
        if (init_audio_sdp() < 0 || !sdp) {
            FLUMEN_LOG(logError, "[%p], init audio sdp failed!\n", self);
            return -1;
        }
        // The first audio media decides: its track id, taken from the URL in the SDP, becomes the
        // index that audio frames are delivered under.
        for (int i = 0; i < sdp->getMediaTotal(); ++i) {
            if (sdp->getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
                m_audioIndex = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(i));
                break;
            }
        }
        int media = -1;
        sdp->getAudioSubType(media);
        if (media >= 0) {
            sdp->addAttributeToMedia(media, "recvonly", nullptr);
            sdp->addAttributeToMedia(media, "sendonly", "");
        }
    }
    return 0;
}

void CRtmpPushStreamSource::cache_frame(const Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    Fundus::CGuard guard(m_cacheMutex);
    // A key frame makes everything before it needless, audio too: after P, A, K, P the cache holds
    // K, P. A push of audio alone never clears it, and the frame limit of the build keeps it
    // short.
    if (Corsa::FrameType::isKey(type))
        m_cache.clear();
    if (Corsa::FrameType::isVideo(type) || type == typeAudio)
        m_cache.push_back(frame);
}

void CRtmpPushStreamSource::flush_cache(const Corsa::CMediaFrame& frame)
{
    // Cached first so that it goes out last. If it is a key frame it empties the cache and is the
    // only frame delivered.
    cache_frame(frame);
    std::list<Corsa::CMediaFrame> frames;
    {
        Fundus::CGuard guard(m_cacheMutex);
        frames.swap(m_cache);
    }
    // Delivered without the cache mutex: the frame procedure takes the
    // procedure mutex, and the two are never held together.
    for (Corsa::CMediaFrame& cached : frames)
        if (cached.valid())
            deliver(mediaIndexOf(cached.getType()), cached);
}

// Audio and video each have their own last time, so their offset never looks like a jump. Frames
// flushed from the cache do not pass here.
void CRtmpPushStreamSource::check_stream(const Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    uint64_t* last =
        type == typeAudio ? &m_lastAudioPts : (Corsa::FrameType::isVideo(type) ? &m_lastVideoPts : nullptr);
    if (!last)
        return;
    const uint64_t now = frame.getPts();
    const uint64_t previous = *last;
    *last = now;
    // A stored 0 means there is nothing to compare with. A step back raises nothing but becomes
    // the new base: after 5000 and then 200, the next frame is measured from 200. The order of the
    // tests also keeps the unsigned difference from wrapping.
    if (previous != 0 && now > previous && now - previous > ptsJumpMs) {
        FLUMEN_LOG(logWarn, "[%p], pts diff > 1000ms happed, frame_type=%d, size=%u, pts=%llu, sequence=%d \n",
                   static_cast<void*>(this), type, static_cast<unsigned>(frame.size()),
                   static_cast<unsigned long long>(now), frame.getSequence());
        raise(Corsa::streamEventPtsJump, Corsa::TransformatParameter());
    }
}

} // namespace Ostrel::Flumen
