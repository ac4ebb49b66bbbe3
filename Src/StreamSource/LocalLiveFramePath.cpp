// The frame path of the local live source: from an encoder's packet to the
// session's frame procedure, with the SDP learnt on the way.
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"
#include "Corsa/Session/HandOutFrame.h"
#include "Corsa/Session/HandOutHoldings.h"
#include "Corsa/TransformatParameter.h"
#include "FlumenLog.h"
#include "Fundus/ThreadObject.h"
#include "StreamSource/LocalLiveStreamSource.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace Ostrel::Flumen {

namespace {

uint32_t frameLengthField(const uint8_t* p) { return p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24); }

bool usableIndex(int index) { return index >= 0 && index <= 7; }

} // namespace

bool CLocalLiveStreamSource::acceptPrivateFrame(const Corsa::CMediaFrame& frame, uint32_t& declared)
{
    if (frame.size() < 24 ||
        Corsa::COXFrame::CheckFrameHeadFlag(frame.getBuffer(), static_cast<uint32_t>(frame.size()), true) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid private frame buf:%p.\n", static_cast<void*>(this),
                   static_cast<void*>(frame.getBuffer()));
        m_frameErrCode = frameNoAvFlag;
        return false;
    }
    declared = frameLengthField(frame.getBuffer());
    if (declared != frame.size()) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, frame.size = %u.\n",
                   static_cast<void*>(this), declared, static_cast<unsigned>(frame.size()));
        m_frameErrCode = frameSizeInvalid;
        return false;
    }
    return true;
}

bool CLocalLiveStreamSource::frameTraceSelected(const char* func) const
{
    return Corsa::streamDebugSelected(__FILE__, func);
}

void CLocalLiveStreamSource::reportEvent(int event, bool withSdp, int flag)
{
    if (m_eventProc.empty())
        return;
    Corsa::TransformatParameter record;
    if (withSdp) {
        Fundus::CGuard guard(m_sdpMutex);
        if (m_sdpText)
            record.setText(*m_sdpText);
        else if (Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser())
            record.setText(parser->getStream());
        if ((event == Corsa::streamEventInitSdpSuccess || event == Corsa::streamEventSourceReady || event == Corsa::streamEventInitSdpChange) && encoding().video.keyInfoFlag2)
            flag = 1;
    }
    record.b = flag;
    m_eventProc(event, &record);
}

void CLocalLiveStreamSource::reportText(int event, const std::string& text)
{
    if (m_eventProc.empty())
        return;
    Corsa::TransformatParameter record;
    record.setText(text);
    m_eventProc(event, &record);
}

void CLocalLiveStreamSource::dump(const Corsa::CMediaFrame& frame)
{
    if (!getWriteOption()) {
        // Per frame and viewer: only a file left open is worth the lock.
        if (m_dumpOpen.load(std::memory_order_relaxed))
            dumpFrame(*m_srcId, std::string(), nullptr, 0); // closes it
        return;
    }
    char stem[96];
    std::snprintf(stem, sizeof(stem), "realmonitor_%d_%d_%p", m_channel + 1, m_subtype, static_cast<void*>(this));
    dumpFrame(*m_srcId, stem, frame.getBuffer(), frame.size());
}

namespace {

// The sources an encoder's thread hands one frame to, by their turn. The
// hand-out reaches the viewers of a channel in the same order frame after
// frame (a sender thread of a shared hand-out keeps its share's order), so
// the places after a source's turn hold the addresses of the sources after
// it, recorded with the last frame, and every eighth turn asks for the
// lines of the eight sources after it while the frames go on. A turn keeps
// the source's address only: its lines lie at the same offsets in every
// source, and a word a viewer is all a thousand viewers can spare on each
// sender thread. An address gone stale costs a wasted fetch, never a fault
// (it is never read through).
struct HandOutOrder {
    static constexpr size_t maxTurns = 4096;
    static constexpr size_t group = 8; // sources whose lines are asked for together
    const void* frame = nullptr; // the frame record of the hand-out under way
    size_t next = 0;
    std::vector<uintptr_t> turns;
};
} // namespace

void CLocalLiveStreamSource::prefetchFramePath(const void* frameRecord) const
{
    const auto mine = framePathLines();
    // The kernel's copies for the other viewers have run since this source
    // was last touched: its own lines, asked for at once, miss together
    // instead of one after the other (the first in an order, or a new one).
    for (const void* line : mine)
        __builtin_prefetch(line);
    const uintptr_t self = reinterpret_cast<uintptr_t>(this);
    HandOutOrder& order = Fundus::TThreadObject<HandOutOrder>::get();
    if (order.frame != frameRecord) {
        order.frame = frameRecord;
        order.next = 0;
    }
    const size_t k = order.next++;
    if (k >= HandOutOrder::maxTurns)
        return;
    if (order.turns.size() <= k)
        order.turns.resize(k + 1);
    order.turns[k] = self;
    // A group of sources at a time: a fetch of a line whose page the core
    // no longer maps holds the core until the page is found, and the finds
    // of a group's fetches, asked for together, overlap instead of coming
    // one source after the other.
    if (k % HandOutOrder::group != 0)
        return;
    const size_t end = std::min(order.turns.size(), k + 1 + HandOutOrder::group);
    for (size_t j = k + 1; j < end; ++j) {
        const uintptr_t next = order.turns[j];
        for (const void* line : mine)
            __builtin_prefetch(reinterpret_cast<const void*>(next + (reinterpret_cast<uintptr_t>(line) - self)));
    }
    if (end + HandOutOrder::group <= order.turns.size())
        __builtin_prefetch(&order.turns[end + HandOutOrder::group - 1]); // the next group's turns
}

void CLocalLiveStreamSource::on_video_proc(int, Memory::CPacket& packet)
{
    // Every viewer of a frame is handed the one record the host made for it.
    prefetchFramePath(packet.getExtraData());
    if (m_stopCount >= 1 || m_initFlag == sdpFailed)
        return;
    if (!packet.valid() || packet.getExtraSize() < sizeof(MergePacketInfo) || !packet.getExtraData()) {
        FLUMEN_LOG(logError, "[%p], invalid frame, igored.\n", static_cast<void*>(this));
        return;
    }
    auto* info = static_cast<MergePacketInfo*>(packet.getExtraData());
    if (m_stampArrival) {
        // Every viewer of the frame stamps the one record the host handed
        // out, from several sender threads when the hand-out is shared out.
        // The thread's viewers share one reading of the clock (the frame
        // reached them all in that hand-out), and a stamp that already says
        // it is left as it is: a write for each would take the record's line
        // from core to core.
        std::atomic_ref<uint64_t> arrival(info->arrivalMs);
        const uint64_t now = Corsa::CHandOutHoldings::clockMs();
        if (arrival.load(std::memory_order_relaxed) != now)
            arrival.store(now, std::memory_order_relaxed);
    }
    if (info->kind != 'V' && info->kind != 'X') {
        FLUMEN_LOG(logError, "[%p], invalid video type:%c\n", static_cast<void*>(this), info->kind);
        return;
    }
    if (m_assistInfo.count == 0 && m_metaInfo.count == 0 &&
        (info->kind == 'X' || info->assistKind == 'W' || info->assistKind == 'M' || info->assistKind == 'G'))
        return;
    // A whole frame is the same for every viewer of the hand-out: the
    // thread's one frame of the packet, rather than a reference of each
    // viewer's own to the encoder's block.
    const bool whole = info->firstPiece == 1 && static_cast<int8_t>(info->lastPiece) == 1;
    Corsa::CHandOutFrame::CUse shared(Corsa::CHandOutFrame::of(Corsa::CHandOutFrame::kindVideo),
                                      whole ? &packet : nullptr);
    Corsa::CMediaFrame own;
    if (!shared.frame() && merge_video_frame(info, packet, own) <= 0)
        return;
    Corsa::CMediaFrame& frame = shared.frame() ? *shared.frame() : own;
    uint32_t declared = 0;
    if (!acceptPrivateFrame(frame, declared))
        return;
    if (frameTraceSelected(__PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole,
                   "[%p], vframe type=%c, frame_type=%d, size=%u, head->length=%u, pts=%" PRIu64
                   ", sequence=%d, getNewFormat = %d\n",
                   static_cast<void*>(this), info->kind, frame.getType(), static_cast<unsigned>(frame.size()), declared,
                   frame.getPts(), frame.getSequence(), frame.getNewFormat());
    const bool isVideo = Corsa::FrameType::isVideo(frame.getType());
    if (isVideo)
        ++m_videoTotalCount;
    dump(frame);
    if (m_channelMemory && isVideo && Corsa::FrameType::isKey(frame.getType()))
        m_channelMemory->noteKeyFrame(frame);
    if (m_initFlag == sdpReady)
        checkFormatChange(frame, true);
    if (initSdpFrom(frame, true)) {
        holdUndescribed(frame, true);
        return;
    }
    routeUndescribed();
    routeVideo(frame);
}

void CLocalLiveStreamSource::routeVideo(Corsa::CMediaFrame& frame)
{
    const bool isVideo = Corsa::FrameType::isVideo(frame.getType());
    int index = 0;
    if (isVideo)
        index = m_videoInfo.mediaIndex;
    else
        index = frame.getBuffer()[5] == Corsa::OXLayout::assistOnvifMetadata ? m_metaInfo.mediaIndex.load()
                                                                             : m_assistInfo.mediaIndex.load();
    if (!usableIndex(index)) {
        FLUMEN_LOG(logError, "[%p], on_video_proc, mediaIndex(%d) is abnormal \n", static_cast<void*>(this), index);
        return;
    }
    deliver(index, frame, true);
}

void CLocalLiveStreamSource::checkFormatChange(Corsa::CMediaFrame& frame, bool videoPath)
{
    // Nearly every frame: nothing new, and no need of the SDP lock to say so.
    if (frame.getNewFormat() == Corsa::newFormatNone)
        return;
    int changed = formatHolds;
    {
        Fundus::CGuard guard(m_sdpMutex);
        changed = checkFormat(frame, false, encoding().video, encoding().audio);
        if (changed == formatChanged) {
            m_initFlag = sdpRebuild;
            changeEncoding([videoPath](LiveEncoding& e) {
                if (videoPath) {
                    e.video.valid = 0;
                } else {
                    for (AudioTrackInfo& t : e.audio.tracks)
                        t.initialised = 0;
                    e.audio.valid = 0;
                }
            });
        }
    }
    if (changed != formatChanged)
        return;
    if (videoPath)
        FLUMEN_LOG(logWarn, "[%p], <channel:%d, subtype:%d> video encode format exchange!\n", static_cast<void*>(this),
                   m_channel, m_subtype);
    else
        FLUMEN_LOG(logWarn, "[%p], <channel:%d, subtype:%d> audio encode format exchange!\n", static_cast<void*>(this),
                   m_channel, m_subtype);
    reportEvent(Corsa::streamEventInitSdpChanging, true, 0);
}

bool CLocalLiveStreamSource::initSdpFrom(Corsa::CMediaFrame& frame, bool videoPath)
{
    const int state = m_initFlag;
    const bool first = sdpNotBuilt(state);
    if (!first && state != sdpRebuild)
        return false;
    const int r = init_sdp(frame);
    if (r == sdpBuildFailed) {
        if (!first)
            FLUMEN_LOG(logError, "[%p], update sdp error !\n", static_cast<void*>(this));
        reportEvent(Corsa::streamEventInitSdpFailed, false, 0);
    } else if (r == sdpBuilt) {
        if (videoPath && keyInfoFlag2())
            m_lowLatency = false;
        if (first) {
            reportEvent(Corsa::streamEventInitSdpSuccess, true, 0);
            reportEvent(Corsa::streamEventSourceReady, true, 0);
        } else {
            reportEvent(Corsa::streamEventInitSdpChange, true, 0);
        }
    }
    // The frame the first SDP was learnt from goes on like any other: it is
    // the key frame a viewer starts with (the session's cached GOP begins
    // with it), and dropping it made the first PLAY wait for the next one.
    return first && r != sdpBuilt && r != sdpBuiltElsewhere;
}

void CLocalLiveStreamSource::describeFromChannel()
{
    if (!m_channelMemory)
        return;
    for (auto& [video, frame] : m_channelMemory->describing()) {
        if (!sdpNotBuilt(m_initFlag))
            return;
        initSdpFrom(frame, video);
    }
}

void CLocalLiveStreamSource::on_audio_proc(int channel, Memory::CPacket& packet)
{
    if (m_stopCount >= 1 || m_initFlag == sdpFailed)
        return;
    if (!packet.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid frame, igored\n", static_cast<void*>(this));
        return;
    }
    Corsa::CHandOutFrame::CUse shared(Corsa::CHandOutFrame::of(Corsa::CHandOutFrame::kindAudio), &packet);
    Corsa::CMediaFrame own;
    if (!shared.frame())
        own = Corsa::CMediaFrame(packet);
    Corsa::CMediaFrame& frame = shared.frame() ? *shared.frame() : own;
    uint32_t declared = 0;
    if (!acceptPrivateFrame(frame, declared))
        return;
    if (frameTraceSelected(__PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole,
                   "[%p], channel=%d, aframe type=%c, size=%u, head->length=%u, pts=%" PRIu64
                   ", sequence=%d, getNewFormat = %d\n",
                   static_cast<void*>(this), channel, frame.getType(), static_cast<unsigned>(frame.size()), declared,
                   frame.getPts(), frame.getSequence(), frame.getNewFormat());
    const bool isAudio = frame.getType() == Corsa::FrameType::audio;
    if (isAudio)
        ++m_audioTotalCount;
    dump(frame);
    if (m_channelMemory && isAudio)
        m_channelMemory->noteAudio(channel, frame);
    if (m_initFlag == sdpReady && !m_audioWeakCheck)
        checkFormatChange(frame, false);
    if (initSdpFrom(frame, false)) {
        holdUndescribed(frame, false);
        return;
    }
    routeUndescribed();
    routeAudio(frame);
}

void CLocalLiveStreamSource::routeAudio(Corsa::CMediaFrame& frame)
{
    const bool isAudio = frame.getType() == Corsa::FrameType::audio;
    int index = -1;
    if (isAudio) {
        int slot = -1;
        {
            Fundus::CGuard guard(m_sdpMutex);
            slot = m_sdpMaker.get_audio_index(encoding().audio, frame);
        }
        if (slot != AudioSlot::first && slot != AudioSlot::second) {
            FLUMEN_LOG(logError, "[%p], invalid audio audioindex %d\n", static_cast<void*>(this), slot);
            return;
        }
        index = m_audioInfo[slot].mediaIndex;
        if (!usableIndex(index)) {
            FLUMEN_LOG(logError, "[%p], audio index = %d is too large \n", static_cast<void*>(this), index);
            return;
        }
    } else {
        MediaRef& media = frame.getBuffer()[5] == Corsa::OXLayout::assistOnvifMetadata ? m_metaInfo : m_assistInfo;
        if (media.count < 1)
            return;
        index = media.mediaIndex;
        if (!usableIndex(index))
            return;
    }
    deliver(index, frame, false);
}

void CLocalLiveStreamSource::holdUndescribed(const Corsa::CMediaFrame& frame, bool videoPath)
{
    // A stream with audio is described only once both encoders have sent a
    // frame: the key frame that came first is kept for the viewer to start
    // with instead of being lost.
    if (!sdpNotBuilt(m_initFlag))
        return;
    Fundus::CGuard guard(m_undescribedMutex);
    const int type = frame.getType();
    if (Corsa::FrameType::isVideo(type) && Corsa::FrameType::isKey(type)) {
        if (!m_undescribed)
            m_undescribed = std::make_unique<Undescribed>();
        m_undescribed->frames.clear();
        m_undescribed->bytes = 0;
    } else if (!m_undescribed || m_undescribed->frames.empty()) {
        return;
    }
    if (m_undescribed->frames.size() >= maxBeforeStartFrames ||
        m_undescribed->bytes + frame.size() > maxBeforeStartBytes) {
        m_undescribed.reset();
        m_undescribedHeld = false;
        return;
    }
    m_undescribed->frames.push_back({videoPath ? 1 : 0, frame});
    m_undescribed->bytes += frame.size();
    m_undescribedHeld = true;
}

void CLocalLiveStreamSource::routeUndescribed()
{
    if (!m_undescribedHeld.load(std::memory_order_acquire))
        return;
    // Held while they go on, so that the other encoder's thread cannot pass
    // a newer frame ahead of them.
    Fundus::CGuard guard(m_undescribedMutex);
    std::unique_ptr<Undescribed> held = std::move(m_undescribed);
    if (held) {
        for (CacheEntry& e : held->frames) {
            if (e.mediaIndex == 1)
                routeVideo(e.frame);
            else
                routeAudio(e.frame);
        }
    }
    m_undescribedHeld = false;
}

bool CLocalLiveStreamSource::holdsUndescribedFrames()
{
    Fundus::CGuard guard(m_undescribedMutex);
    return m_undescribed != nullptr;
}

void CLocalLiveStreamSource::deliver(int mediaIndex, Corsa::CMediaFrame& frame, bool videoPath)
{
    // The frame is this source's own (made for it from the encoder's packet,
    // or held for it and let go once delivered), so it goes on as it is: a
    // copy would write the count of the encoder's block, which the other
    // viewers' sources on the other sender threads are writing too, twice
    // more per viewer and frame.
    Corsa::CMediaFrame encoded;
    Corsa::CMediaFrame* out = &frame;
    if (m_modifier) {
        if (!m_modifier->encode(mediaIndex, frame, encoded)) {
            std::string text;
            if (m_modifier->getError(false, text))
                reportText(26, text);
        }
        if (frameTraceSelected(__PRETTY_FUNCTION__))
            FLUMEN_LOG(logConsole,
                       videoPath ? "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d, getNewFormat = %d\n"
                                 : "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d, getNewFormat = %d \n",
                       static_cast<void*>(this), encoded.getType(), static_cast<unsigned>(encoded.size()),
                       encoded.getPts(), encoded.getSequence(), encoded.getNewFormat());
        if (!encoded.valid()) {
            FLUMEN_LOG(logError, "[%p], outframe invalid, drop the frame \n", static_cast<void*>(this));
            return;
        }
        out = &encoded;
    }
    if (m_lowLatency) {
        cache_and_send_frame(mediaIndex, *out);
        return;
    }
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_cacheMutex);
        if (m_frameProc.empty() || (m_beforeStart && m_beforeStart->replaying)) {
            keepBeforeStart(mediaIndex, *out);
            return;
        }
        proc = m_frameProc;
    }
    proc(mediaIndex, *out);
}

void CLocalLiveStreamSource::keepBeforeStart(int mediaIndex, const Corsa::CMediaFrame& frame)
{
    // The encoder's first frame is a key frame that usually comes before the
    // session has started this source: kept (with what follows it) so that
    // the session has it to start a viewer with.
    const bool key = Corsa::FrameType::isVideo(frame.getType()) && Corsa::FrameType::isKey(frame.getType());
    if (key) {
        if (!m_beforeStart)
            m_beforeStart = std::make_unique<BeforeStart>();
        m_beforeStart->frames.clear();
        m_beforeStart->bytes = 0;
    } else if (!m_beforeStart || (m_beforeStart->frames.empty() && !m_beforeStart->replaying)) {
        return;
    }
    BeforeStart& held = *m_beforeStart;
    if (held.frames.size() >= maxBeforeStartFrames || held.bytes + frame.size() > maxBeforeStartBytes) {
        held.frames.clear();
        held.bytes = 0;
        return;
    }
    held.frames.push_back({mediaIndex, frame});
    held.bytes += frame.size();
}

bool CLocalLiveStreamSource::replayBeforeStart(const Corsa::SourceFrameProc& proc)
{
    bool sentKey = false;
    for (;;) {
        std::list<CacheEntry> list;
        {
            Fundus::CGuard guard(m_cacheMutex);
            if (!m_beforeStart || m_beforeStart->frames.empty()) {
                m_beforeStart.reset(); // from here on frames go straight to the session
                return sentKey;
            }
            list.swap(m_beforeStart->frames);
            m_beforeStart->bytes = 0;
        }
        for (CacheEntry& e : list) {
            sentKey = sentKey || Corsa::FrameType::isKey(e.frame.getType());
            proc(e.mediaIndex, e.frame);
        }
    }
}

size_t CLocalLiveStreamSource::cachedFrames()
{
    Fundus::CGuard guard(m_cacheMutex);
    return m_startUpCache ? m_startUpCache->queue.size() : 0;
}

bool CLocalLiveStreamSource::holdsFramesBeforeStart()
{
    Fundus::CGuard guard(m_cacheMutex);
    return m_beforeStart != nullptr;
}

void CLocalLiveStreamSource::cache_and_send_frame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    Corsa::SourceFrameProc proc;
    CacheEntry send{mediaIndex, frame};
    {
        Fundus::CGuard guard(m_cacheMutex);
        const int type = frame.getType();
        if (Corsa::FrameType::isKey(type)) {
            if (!m_startUpCache)
                m_startUpCache = std::make_unique<StartUpCache>();
            m_startUpCache->sendDirect = true;
            m_startUpCache->queue.clear();
            m_startUpCache->queue.push_back({mediaIndex, frame});
            m_startUpCache->videoCount = 1;
        } else if (m_startUpCache && !m_startUpCache->queue.empty() &&
                   (m_cacheNum == 0 || m_startUpCache->videoCount <= m_cacheNum)) {
            m_startUpCache->queue.push_back({mediaIndex, frame});
            if (Corsa::FrameType::isVideo(type))
                ++m_startUpCache->videoCount;
        }
        if (m_frameProc.empty())
            return;
        proc = m_frameProc;
        if (m_startUpCache && !m_startUpCache->sendDirect && !m_startUpCache->queue.empty()) {
            send = m_startUpCache->queue.front();
            m_startUpCache->queue.pop_front();
        }
    }
    proc(send.mediaIndex, send.frame);
}

std::shared_ptr<const LiveEncoding> CLocalLiveStreamSource::encodingNow()
{
    Fundus::CGuard guard(m_sdpMutex);
    return m_encoding;
}

bool CLocalLiveStreamSource::keyInfoFlag2()
{
    Fundus::CGuard guard(m_sdpMutex);
    return encoding().video.keyInfoFlag2 != 0;
}

int CLocalLiveStreamSource::learnVideo(Corsa::CMediaFrame& frame)
{
    int rc = 0;
    changeEncoding([&](LiveEncoding& e) { rc = learnVideoEncodeInfo(frame, e.video); });
    return rc;
}

int CLocalLiveStreamSource::learnAudio(Corsa::CMediaFrame& frame)
{
    int rc = 0;
    changeEncoding([&](LiveEncoding& e) { rc = learnAudioEncodeInfo(frame, e.audio); });
    return rc;
}

int CLocalLiveStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        ++m_videoInitCount;
        if (!m_encodeConfig.videoEnable) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> video enable false!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            return sdpBuildFailed;
        }
        if (!encoding().video.valid && learnVideo(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> init video failed!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            m_frameErrCode = frameVideoDataErr;
            return sdpBuildFailed;
        }
    } else if (type == Corsa::FrameType::audio) {
        ++m_audioInitCount;
        if (!m_encodeConfig.audioEnable) {
            if (m_audioWeakCheck) {
                FLUMEN_LOG(logDebug, "[%p], <channel:%d subtype:%d> audioWeakCheck \n", static_cast<void*>(this),
                           m_channel, m_subtype);
                return sdpBuildWaiting;
            }
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> audio enable false!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            return sdpBuildFailed;
        }
        if (!encoding().audio.valid && learnAudio(frame) < 0) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> init audio failed!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            m_frameErrCode = frameAudioDataErr;
            return sdpBuildFailed;
        }
    }
    if (m_encodeConfig.videoEnable)
        return encoding().video.valid && (!m_encodeConfig.audioEnable || encoding().audio.valid) ? sdpBuilt
                                                                                                   : sdpBuildWaiting;
    return m_encodeConfig.audioEnable && encoding().audio.valid ? sdpBuilt : sdpBuildWaiting;
}

int CLocalLiveStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    Fundus::CGuard guard(m_sdpMutex);
    const int r = init_encode_info(frame);
    if (r == sdpBuildWaiting)
        return sdpBuildWaiting;
    int result = sdpBuiltElsewhere;
    if (r == sdpBuildFailed) {
        m_initFlag = sdpFailed;
        result = sdpBuildFailed;
    } else if (m_initFlag != sdpReady) {
        if (init_sdp_info() < 0) {
            FLUMEN_LOG(logError, "[%p], init_sdp_info failed \n", static_cast<void*>(this));
            m_initFlag = sdpFailed;
            result = sdpBuildFailed;
        } else {
            m_initFlag = sdpReady;
            result = sdpBuilt;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp finish. ret:%d, modifier:%p, video enc_type: %d\n", static_cast<void*>(this),
               result, static_cast<void*>(m_modifier.get()), static_cast<int>(encoding().video.encodeType));
    return result;
}

void CLocalLiveStreamSource::keepSdpText()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (!parser)
        return;
    const std::string text = parser->getStream();
    m_sdpText = Corsa::shareSdpText(text);
    m_sdpMaker.release_sdp();
}

int CLocalLiveStreamSource::init_sdp_info()
{
    m_sdpText.reset();
    const int result = buildSdp();
    if (result == 0)
        keepSdpText();
    return result;
}

int CLocalLiveStreamSource::buildSdp()
{
    CStreamSourceCore::init_sdp();
    m_sdpMaker.init_live_range();
    m_videoInfo.mediaIndex = -1;
    m_audioInfo[0].mediaIndex = -1;
    m_audioInfo[1].mediaIndex = -1;
    int result = 0;
    if (encoding().video.valid) {
        if (m_sdpMaker.init_video_sdp_ext(encoding().video, SdpParam()) < 0) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> init video sdp failed!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            addErrInfo("combine video sdp failed");
            result = -1;
        } else {
            m_videoInfo.mediaIndex = 0;
        }
    }
    if (result == 0 && encoding().audio.valid) {
        if (m_sdpMaker.init_audio_sdp_ext(encoding().audio, SdpParam()) == 0) {
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            if (!parser) {
                FLUMEN_LOG(logError, "[%p], sdpparser invalid\n", static_cast<void*>(this));
                result = -1;
            } else {
                int slot = 0;
                for (int i = 0; i < parser->getMediaTotal(); ++i) {
                    if (parser->getMediaTypeByIndex(i) != Corsa::sdpMediaAudio)
                        continue;
                    if (slot >= 2) {
                        FLUMEN_LOG(logError, "[%p], more than two audio channel has been inited \n",
                                   static_cast<void*>(this));
                        break;
                    }
                    m_audioInfo[slot++].mediaIndex = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
                }
            }
        } else if (!m_audioWeakCheck) {
            FLUMEN_LOG(logError, "[%p], <channel:%d subtype:%d> init audio sdp failed!\n", static_cast<void*>(this),
                       m_channel, m_subtype);
            addErrInfo("combine audio sdp failed");
            result = -1;
        }
    }
    CStreamSourceCore::init_assist_sdp();
    m_assistInfo.mediaIndex = SdpTrack::assist;
    CStreamSourceCore::init_onvifmetadata_sdp();
    m_metaInfo.mediaIndex = SdpTrack::onvifMetadata;
    m_sdpMaker.init_backchannel_audio_sdp(encoding().audio);
    if (m_modifier) {
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (!parser)
            return result;
        if (!m_modifier->initSdp(*parser)) {
            FLUMEN_LOG(logError, "[%p], modifier->initSdp failed \n", static_cast<void*>(this));
            addErrInfo("combine encrypt sdp failed");
            return -1;
        }
    }
    return result;
}

} // namespace Ostrel::Flumen
