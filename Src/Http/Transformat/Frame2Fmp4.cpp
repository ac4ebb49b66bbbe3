/*
 * Collects media frames into m_mdat and gives them out as fMP4 fragments, one output frame per
 * call. The order is init, then addFrame for each frame, setDuration to close the fragment, and
 * GetFrame until it returns -1. The first GetFrame builds styp, sidx and moof and sends them with
 * the first sample; later calls send the remaining samples. m_closed says whether a fragment may
 * be read, m_output which step comes next, and m_decodeTime carries the start time from one
 * fragment to the next.
 */
#include "Http/Transformat/Frame2Fmp4.h"

#include "FlumenLog.h"
#include "Http/Transformat/Mp4/SampleFrame.h"

namespace Ostrel::Flumen {

namespace {

// These must equal the track ids CFmp4Header writes into moov, since tfhd and sidx refer to tracks
// by id.
constexpr uint32_t videoTrackId = 1;
constexpr uint32_t audioTrackId = 2;
constexpr uint32_t minVideoTimeScale = 10000;

// A type not listed here is marked as a sync sample, so a new dependent frame type has to be added
// or players may try to start decoding at it.
bool isNonSync(int type)
{
    return type == Corsa::FrameType::videoP || type == Corsa::FrameType::videoB || type == Corsa::FrameType::pAlt2;
}

} // namespace

// Doubles the frame rate until it reaches at least 10000, so a frame lasts a whole number of
// ticks: 25 becomes 12800, or 512 ticks a frame, and 30 becomes 15360. Zero is counted as 1,
// because doubling 0 would never end the loop.
uint32_t fmp4VideoTimeScale(uint32_t frameRate)
{
    uint32_t scale = frameRate == 0 ? 1 : frameRate;
    while (scale < minVideoTimeScale)
        scale *= 2;
    return scale;
}

CFrame2Fmp4::CFrame2Fmp4() { FLUMEN_LOG(logDebug, "[%p], create CFrame2Fmp4 \n", static_cast<void*>(this)); }

CFrame2Fmp4::~CFrame2Fmp4() { FLUMEN_LOG(logInfo, "[%p], destory CFrame2Fmp4 \n", static_cast<void*>(this)); }

int CFrame2Fmp4::init(uint32_t frameRate, bool audioEnable, uint32_t sampleRate)
{
    // Keeps the division for the default duration below from dividing by zero.
    if (frameRate == 0)
        frameRate = 1;
    m_videoEnable = 1;
    m_videoIndex.referenceId = videoTrackId;
    m_videoTimeScale = fmp4VideoTimeScale(frameRate);
    m_videoIndex.timeScale = m_videoTimeScale;
    // Whole milliseconds: 25 frames a second give 40, and 30 give 33 with the fraction dropped.
    m_defaultFrameDuration = 1000 / frameRate;
    m_mdat.setDefaultVideoDuration(m_defaultFrameDuration);
    m_audioEnable = audioEnable ? 1 : 0;
    if (m_audioEnable) {
        m_audioIndex.referenceId = audioTrackId;
        m_audioIndex.timeScale = sampleRate;
        m_mdat.setSampleRate(sampleRate);
    }
    // initBox counts up before it uses the number, so the first fragment carries 1.
    m_fragment.sequenceNumber = 0;
    m_fragment.videoPresent = m_videoEnable;
    m_fragment.audioPresent = m_audioEnable;
    FLUMEN_LOG(logDebug, "[%p], videoenable:%d, timescale:%u, audioenable:%d, sample:%u \n", static_cast<void*>(this),
               m_videoEnable, m_videoTimeScale, m_audioEnable, sampleRate);
    return 0;
}

int CFrame2Fmp4::addFrame(const Corsa::CMediaFrame& frame)
{
    // Makes the next read begin with a new set of boxes. Audio that is dropped below still returns
    // 0, since leaving it out is not an error for the caller.
    m_output = Output::startFragment;
    // Audio the initialisation segment has no track for would sit in the
    // mdat where nothing refers to it.
    if (frame.getType() == Corsa::FrameType::audio && !m_audioEnable)
        return 0;
    return m_mdat.addframe(frame);
}

// Closes the fragment and makes it readable. Both tracks take the current m_decodeTime as their
// start before it is advanced: two fragments of 2000 ms start at 0 and 2000.
void CFrame2Fmp4::setDuration(uint32_t durationMs, bool endMark)
{
    if (m_videoEnable) {
        m_videoIndex.earliestPresentationTime = m_decodeTime;
        m_videoIndex.duration = durationMs;
    }
    if (m_audioEnable) {
        m_audioIndex.earliestPresentationTime = m_decodeTime;
        m_audioIndex.duration = durationMs;
    }
    m_mdat.setDuration(durationMs, endMark);
    m_decodeTime += durationMs;
    m_closed = true;
}

// Describes the queued samples of one medium for the moof. It reads the start times stored by
// setDuration, so that must have run for this fragment.
void CFrame2Fmp4::fillTrack(TrafParam& traf, bool video, uint32_t trackId, uint32_t timeScale, uint32_t& bytes)
{
    const int media = video ? MdatMedia::video : MdatMedia::audio;
    traf.tfhd.isVideo = video ? 1 : 0;
    traf.tfhd.trackId = trackId;
    traf.tfhd.timeScale = timeScale;
    traf.tfhd.defaultDuration = video ? m_defaultFrameDuration : m_mdat.DefaultDuration();
    traf.tfhd.defaultSize = m_mdat.DefaultSize(media);
    // For audio this is provisional and is replaced below, once the queue is at hand.
    traf.tfdt.baseMediaDecodeTime = video ? m_videoIndex.earliestPresentationTime : m_audioIndex.earliestPresentationTime;
    traf.tfdt.timeScale = timeScale;
    const std::span<const MdatSample> queue = m_mdat.getSampleInfo(media);
    if (!video) traf.tfdt.baseMediaDecodeTime = audioDecodeTime(queue);
    // m_fragment is reused for each fragment, so the samples of the previous one must go; clearing
    // keeps the vector's storage.
    traf.trun.samples.clear();
    traf.trun.samples.reserve(queue.size());
    bytes = 0;
    for (const MdatSample& s : queue) {
        // Audio samples are marked sync whatever their frame type, because each can be decoded by
        // itself.
        const uint32_t flags =
            video && isNonSync(s.frame.getType()) ? Mp4SampleFlags::nonSync : Mp4SampleFlags::sync;
        traf.trun.samples.push_back({s.duration, s.size, flags, 0});
        bytes += s.size;
    }
    traf.trun.sampleCount = static_cast<uint32_t>(traf.trun.samples.size());
    traf.trun.timeScale = timeScale;
}

uint64_t CFrame2Fmp4::audioDecodeTime(std::span<const MdatSample> audio) const
{
    // The audio keeps its own distance to the video: a fragment of one
    // video frame holds one or two audio frames, and starting them at the
    // video's time would overlap and gap them by up to a frame.
    const uint64_t videoStart = m_videoIndex.earliestPresentationTime;
    // Without a first sample of both media there is no distance to measure, so audio starts at the
    // common fragment time.
    if (!m_videoEnable || audio.empty()) return m_audioIndex.earliestPresentationTime;
    const std::span<const MdatSample> video = m_mdat.getSampleInfo(MdatMedia::video);
    if (video.empty()) return m_audioIndex.earliestPresentationTime;
    // Timestamps ten seconds or more apart are not taken as an offset between the tracks; the
    // common start is used instead.
    constexpr uint64_t farApartMs = 10000;
    const uint64_t a = audio.front().frame.getPts(0);
    const uint64_t v = video.front().frame.getPts(0);
    // With videoStart 4000, audio at 10020 and video at 10000 the audio starts at 4020. The order
    // test comes first because the difference is unsigned.
    if (a >= v && a - v < farApartMs) return videoStart + (a - v);
    // Audio at 9990 against video at 10000 starts at 3990. Near the beginning, where videoStart is
    // smaller than the difference, the result would wrap below zero, so the common start is used.
    if (v > a && v - a < farApartMs && videoStart >= v - a) return videoStart - (v - a);
    return m_audioIndex.earliestPresentationTime;
}

// Prepares the boxes in order of dependence, not in the order they are written: moof and mdat
// first because the sidx boxes need their sizes, then the audio sidx because the video sidx needs
// its size.
int CFrame2Fmp4::initBox()
{
    if (m_styp.init(Mp4Box::styp, nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], stypbox init fail \n", static_cast<void*>(this));
        return -1;
    }
    if (m_mdat.init(Mp4Box::mdat, nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], mdatbox init fail \n", static_cast<void*>(this));
        return -1;
    }
    ++m_fragment.sequenceNumber;
    if (m_fragment.videoPresent)
        fillTrack(m_fragment.video, true, videoTrackId, m_videoTimeScale, m_fragment.videoBytes);
    if (m_fragment.audioPresent)
        fillTrack(m_fragment.audio, false, audioTrackId, m_audioIndex.timeScale, m_fragment.audioBytes);
    if (m_moof.init(Mp4Box::moof, &m_fragment, sizeof(MoofParam)) < 0) {
        FLUMEN_LOG(logError, "[%p], moofbox init fail \n", static_cast<void*>(this));
        return -1;
    }
    // Both sidx boxes refer to the same bytes, moof and mdat together; styp and the sidx boxes are
    // not counted.
    const uint32_t referenced = m_mdat.size() + m_moof.size();
    if (m_audioEnable) {
        // The audio sidx stands directly before the moof, so nothing has to be skipped.
        m_audioIndex.firstOffset = 0;
        m_audioIndex.referencedSize = referenced;
        if (m_audioSidx.init(Mp4Box::sidx, &m_audioIndex, sizeof(SidxParam)) < 0) {
            FLUMEN_LOG(logError, "[%p], aboxsidx init fail \n", static_cast<void*>(this));
            return -1;
        }
    }
    if (m_videoEnable) {
        // The audio sidx stands between the video sidx and the moof.
        m_videoIndex.firstOffset = m_audioEnable ? m_audioSidx.size() : 0;
        m_videoIndex.referencedSize = referenced;
        if (m_videoSidx.init(Mp4Box::sidx, &m_videoIndex, sizeof(SidxParam)) < 0) {
            FLUMEN_LOG(logError, "[%p], vsidxbox init fail \n", static_cast<void*>(this));
            return -1;
        }
    }
    return 0;
}

bool CFrame2Fmp4::allocate(Corsa::CMediaFrame& out, uint32_t payload, uint8_t*& cursor, uint32_t& remaining)
{
    if (!openSampleFrame(out, payload, m_chunked != 0, cursor, remaining)) {
        FLUMEN_LOG(logError, "[%p], mediaframe alloc failed!\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// Abandons the fragment: its samples are dropped, and GetFrame answers -1 until setDuration closes
// another one. m_decodeTime stays advanced, so the next fragment keeps its place on the time line.
int CFrame2Fmp4::fail()
{
    m_output = Output::startFragment;
    m_closed = false;
    m_mdat.clear();
    return -1;
}

// The order is part of the layout: the offsets computed in initBox hold only if the video sidx
// precedes the audio sidx and the moof follows directly.
bool CFrame2Fmp4::writeBoxes(uint8_t** cursor, uint32_t* remaining)
{
    if (m_styp.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], stypbox write fail \n", static_cast<void*>(this));
        return false;
    }
    if (m_videoEnable && m_videoSidx.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], video sidxbox write fail \n", static_cast<void*>(this));
        return false;
    }
    if (m_audioEnable && m_audioSidx.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], audio sidxbox write fail \n", static_cast<void*>(this));
        return false;
    }
    if (m_moof.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], moofbox write fail \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// Sends the boxes and the first sample in one frame. There are two ways: writing the boxes into
// the room in front of a sample that already lies in its frame, or allocating a frame and copying
// everything into it.
int CFrame2Fmp4::startFragment(Corsa::CMediaFrame& out)
{
    if (initBox() < 0) {
        FLUMEN_LOG(logError, "[%p], init box fail \n", static_cast<void*>(this));
        return fail();
    }
    uint32_t sampleLen = 0;
    const Corsa::CMediaFrame* source = nullptr;
    m_mdat.GetFrameInfo(sampleLen, source);
    if (sampleLen == 0 || source == nullptr) {
        FLUMEN_LOG(logError, "[%p], GetFrameInfo fail \n", static_cast<void*>(this));
        return fail();
    }
    const uint64_t payload64 = uint64_t(m_styp.size()) + m_videoSidx.size() +
                               (m_audioEnable ? m_audioSidx.size() : 0) + m_moof.size() + sampleLen;
    // The sum is made in 64 bits and turned to 0 when it comes too near the 32-bit limit. Zero
    // skips the in-place way and fails at the allocation check below.
    const uint32_t payload = payload64 <= UINT32_MAX - 64 ? static_cast<uint32_t>(payload64) : 0;
    uint8_t* cursor = nullptr;
    uint32_t remaining = 0;
    // The first sample may stand in its frame already, behind room for the
    // boxes and the mdat header (sampleLen counts that header).
    if (payload != 0 && !m_chunked && m_mdat.takeLead(out, payload - sampleLen)) {
        cursor = out.getBuffer();
        // Just the room in front of the mdat header may be filled; the header and sample behind it
        // are already in place.
        remaining = payload - sampleLen;
        if (!writeBoxes(&cursor, &remaining))
            return fail();
        // The boxes must fill that room exactly, or stray bytes would stand between the moof and
        // the mdat.
        if (remaining != 0) {
            FLUMEN_LOG(logError, "[%p], write fail, boxes:%u, writen:%u \n", static_cast<void*>(this),
                       payload - sampleLen, payload - sampleLen - remaining);
            return fail();
        }
        m_output = Output::nextSample;
        return 0;
    }
    if (payload == 0 || !allocate(out, payload, cursor, remaining))
        return fail();
    // openSampleFrame may have moved cursor past the start of the buffer, so the bytes in front of
    // it are added to those still to be written.
    const uint32_t total = remaining + static_cast<uint32_t>(cursor - out.getBuffer());
    out.copyAttributes(*source);
    if (!writeBoxes(&cursor, &remaining))
        return fail();
    if (m_mdat.Write(&cursor, &remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], mdatbox write fail \n", static_cast<void*>(this));
        return fail();
    }
    // Comes after the last payload byte and before the check, since closing may use up bytes that
    // were reserved for it.
    closeSampleFrame(m_chunked != 0, cursor, remaining);
    if (remaining != 0) {
        FLUMEN_LOG(logError, "[%p], write fail, buflen:%u, writen:%u \n", static_cast<void*>(this), total,
                   total - remaining);
        return fail();
    }
    out.setSize(total);
    m_output = Output::nextSample;
    return 0;
}

// Gives out the samples after the first one. Without a sample left it ends the fragment, empties
// m_mdat and returns -1, the same value as a failure, so callers read -1 as nothing more for now.
int CFrame2Fmp4::nextSample(Corsa::CMediaFrame& out)
{
    // A sample that needs no copy is handed over directly, and the allocation below is skipped.
    if (m_mdat.takeWritten(out))
        return 0;
    uint32_t sampleLen = 0;
    const Corsa::CMediaFrame* source = nullptr;
    m_mdat.GetFrameInfo(sampleLen, source);
    if (sampleLen == 0 || source == nullptr) {
        m_output = Output::startFragment;
        m_closed = false;
        m_mdat.clear();
        return -1;
    }
    uint8_t* cursor = nullptr;
    uint32_t remaining = 0;
    if (!allocate(out, sampleLen, cursor, remaining))
        return fail();
    const uint32_t total = remaining + static_cast<uint32_t>(cursor - out.getBuffer());
    out.copyAttributes(*source);
    if (m_mdat.Write(&cursor, &remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], mdatbox write fail \n", static_cast<void*>(this));
        return fail();
    }
    closeSampleFrame(m_chunked != 0, cursor, remaining);
    if (remaining != 0) {
        FLUMEN_LOG(logError, "[%p], write mdat fail, buflen:%u, writen:%u \n", static_cast<void*>(this), total,
                   total - remaining);
        return fail();
    }
    out.setSize(total);
    return 0;
}

int CFrame2Fmp4::GetFrame(Corsa::CMediaFrame& out)
{
    // Asked between fragments (the engine asks after every frame): the open
    // fragment is not to be cut.
    if (!m_closed)
        return -1;
    // m_output moves to nextSample only after a successful start, so samples are not sent without
    // the moof that describes them.
    switch (m_output) {
    case Output::startFragment: return startFragment(out);
    case Output::nextSample: return nextSample(out);
    }
    // Reached only if m_output holds a value outside the two cases; the fragment is then dropped.
    FLUMEN_LOG(logError, "[%p], invalid getstatus:%d \n", static_cast<void*>(this), static_cast<int>(m_output));
    return fail();
}

} // namespace Ostrel::Flumen
