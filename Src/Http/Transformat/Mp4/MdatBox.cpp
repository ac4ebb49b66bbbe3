#include "Http/Transformat/Mp4/MdatBox.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/StartCode.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "Http/Transformat/Mp4/SampleFrame.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

using Corsa::copyToStartCode;
using Corsa::nextStartCode;

namespace {

constexpr uint32_t mdatHeaderSize = 8;
constexpr uint32_t nalLengthSize = 4;
constexpr uint32_t aacSamplesPerFrameMs = 1024000;
constexpr uint32_t silentRateDuration = 128;
constexpr uint32_t stageSlack = 64;

} // namespace

void CBox_mdat::Track::clear()
{
    samples.clear();
    pieces.clear();
    next = 0;
    lastTime = 0;
}

int CBox_mdat::addframe(const Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isVideo(type))
        return addVideo(frame);
    if (type == Corsa::FrameType::audio)
        return addAudio(frame);
    FLUMEN_LOG(logError, "[%p], invalid type:%d \n", static_cast<void*>(this), type);
    return -1;
}

int CBox_mdat::getHeaderLength(const uint8_t* buf, uint32_t len, uint32_t& headerLen, uint32_t& payloadLen) const
{
    if (buf == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid buf is NULL \n", static_cast<const void*>(this));
        return -1;
    }
    if (Corsa::COXFrame::CheckFrameHeadFlag(buf, len, true) != 0) {
        FLUMEN_LOG(logError, "[%p], have no stream head, len: %d \n", static_cast<const void*>(this),
                   static_cast<int>(len));
        return -1;
    }
    headerLen = static_cast<uint32_t>(Corsa::OXLayout::headerSize + buf[Corsa::OXLayout::offExtLength]);
    if (headerLen > len) {
        FLUMEN_LOG(logError, "[%p], head_len: %d ,len: %d \n", static_cast<const void*>(this),
                   static_cast<int>(headerLen), static_cast<int>(len));
        return -1;
    }
    payloadLen = len >= headerLen + Corsa::OXLayout::trailerSize
                     ? len - headerLen - static_cast<uint32_t>(Corsa::OXLayout::trailerSize)
                     : 0;
    return 0;
}

int CBox_mdat::parseVideoData(const Corsa::CMediaFrame& frame, uint32_t& count, uint8_t* stage, uint32_t room,
                              bool& staged)
{
    count = 0;
    staged = false;
    const uint8_t* buf = frame.getBuffer();
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(frame.size(), UINT32_MAX));
    if (!frame.valid() || buf == nullptr || len < 3) {
        FLUMEN_LOG(logError, "[%p], args invalid, src:%p, srclen:%u \n", static_cast<const void*>(this),
                   static_cast<const void*>(buf), len);
        return -1;
    }
    uint32_t headerLen = 0, n = 0;
    if (getHeaderLength(buf, len, headerLen, n) < 0) {
        FLUMEN_LOG(logError, "[%p], GetHeaderLength fail \n", static_cast<const void*>(this));
        return -1;
    }
    const uint8_t* p = buf + headerLen;
    std::vector<MdatPiece>& pieces = m_video.pieces;
    uint32_t at = 0, code = 0;
    // Bytes before the first start code belong to no unit.
    if (!nextStartCode(p, 0, n, at, code))
        return 0;
    uint32_t start = at + code;
    bool staging = stage != nullptr;
    uint32_t used = 0; // of the stage: the units written so far
    // p[start, end) is a unit, less the zero bytes before the next start
    // code; with staging its bytes already stand behind its length's room.
    const auto unit = [&](uint32_t end) {
        uint32_t unitLen = end - start;
        while (unitLen > 0 && p[start + unitLen - 1] == 0)
            --unitLen;
        if (unitLen == 0)
            return;
        pieces.push_back({p + start, unitLen});
        ++count;
        if (staging) {
            BeWriter(stage + used).u32(unitLen);
            used += nalLengthSize + unitLen;
        }
    };
    for (;;) {
        // The copy may write up to the payload's end behind the length.
        if (staging && room - used < nalLengthSize + (n - start))
            staging = false;
        const bool more = staging ? copyToStartCode(p, start, n, at, code, stage + used + nalLengthSize)
                                  : nextStartCode(p, start, n, at, code);
        if (!more)
            break;
        unit(at);
        start = at + code;
    }
    if (start >= n) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<const void*>(this));
        pieces.resize(pieces.size() - count);
        count = 0;
        return -1;
    }
    unit(n);
    staged = staging;
    return 0;
}

int CBox_mdat::parseAudioData(const Corsa::CMediaFrame& frame, MdatPiece& piece) const
{
    const uint8_t* buf = frame.getBuffer();
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(frame.size(), UINT32_MAX));
    if (!frame.valid() || buf == nullptr || len < 3) {
        FLUMEN_LOG(logError, "[%p], args invalid, src:%p, srclen:%u \n", static_cast<const void*>(this),
                   static_cast<const void*>(buf), len);
        return -1;
    }
    uint32_t headerLen = 0, n = 0;
    if (getHeaderLength(buf, len, headerLen, n) < 0 || n <= Corsa::adtsHeaderSize) {
        FLUMEN_LOG(logError, "[%p], GetHeaderLength fail \n", static_cast<const void*>(this));
        return -1;
    }
    // The ADTS header is 7 bytes, or 9 with its CRC; the raw block ends where
    // the header says, even when the payload runs on.
    const uint8_t* p = buf + headerLen;
    Corsa::AdtsHeader adts;
    if (!Corsa::parseAdtsHeader({p, n}, adts) || adts.headerSize >= std::min<size_t>(adts.frameSize, n)) {
        FLUMEN_LOG(logError, "[%p], audio is not adts, len:%u \n", static_cast<const void*>(this), n);
        return -1;
    }
    piece.data = p + adts.headerSize;
    piece.len = static_cast<uint32_t>(std::min<size_t>(adts.frameSize, n) - adts.headerSize);
    return 0;
}

void CBox_mdat::setSampleRate(uint32_t rate)
{
    m_audioDuration = rate == 0 ? silentRateDuration : aacSamplesPerFrameMs / rate;
}

namespace {

// The duration of the sample queued before one of time `now`.
template <class Track>
void closePrevious(Track& track, uint64_t now, uint32_t fallback, const char* emptyText, const void* owner)
{
    if (track.lastTime != 0) {
        if (!track.pending())
            FLUMEN_LOG(logError, emptyText, owner);
        else if (now > track.lastTime && now - track.lastTime <= UINT32_MAX)
            track.samples.back().duration = static_cast<uint32_t>(now - track.lastTime);
        else // time went back or stood still: no duration can come from it
            track.samples.back().duration = fallback;
    }
    track.lastTime = now;
}

} // namespace

int CBox_mdat::addVideo(const Corsa::CMediaFrame& frame)
{
    const size_t firstPiece = m_video.pieces.size();
    // A sample queued behind another video sample is never the first of a
    // fragment, so it leaves in an output frame of its own, which can be
    // written now, while the search has its bytes in cache. Its bytes are
    // at most the payload's plus one per 3-byte start code: the slack
    // covers a few such codes, and a frame with more is written later.
    // A fragment's first sample shares its frame with the boxes before it,
    // whose size is known only when the fragment closes: it is written
    // behind the room the last fragment's took, with a quarter more to
    // spare, and moved when the room turns out different.
    const uint32_t lead = m_video.pending() ? 0 : m_leadRoom;
    uint8_t* stage = nullptr;
    uint32_t room = 0;
    const uint64_t bound = uint64_t(frame.size()) + stageSlack + lead + lead / 4;
    if (m_staging && (lead > 0 || m_video.pending()) && bound <= UINT32_MAX &&
        openSampleFrame(m_stage, static_cast<uint32_t>(bound), false, stage, room)) {
        stage += lead;
        room = static_cast<uint32_t>(std::min<size_t>(m_stage.capacity(), UINT32_MAX)) - lead;
    }
    uint32_t count = 0;
    bool staged = false;
    const int parsed = parseVideoData(frame, count, stage, room, staged);
    // Storage the units outgrew goes back now.
    if (!staged && m_stage.valid())
        m_stage.reset();
    if (parsed < 0 || count == 0) {
        FLUMEN_LOG(logError, "[%p], ParseVideoData fail \n", static_cast<void*>(this));
        return -1;
    }
    uint64_t size = 0;
    for (size_t i = firstPiece; i < m_video.pieces.size(); ++i)
        size += m_video.pieces[i].len + nalLengthSize;
    if (size > UINT32_MAX) {
        FLUMEN_LOG(logError, "[%p], ParseVideoData fail \n", static_cast<void*>(this));
        m_video.pieces.resize(firstPiece);
        return -1;
    }
    closePrevious(m_video, frame.getPts(0), m_defaultVideoDuration, "[%p], vmdatinfo size invalid \n", this);
    if (staged) {
        // The pieces point into the private frame, which the sample no
        // longer keeps.
        m_video.pieces.resize(firstPiece);
        m_stage.setSize(size);
        m_stage.copyAttributes(frame);
        m_video.samples.emplace_back(static_cast<uint32_t>(size), 0u, static_cast<uint32_t>(firstPiece),
                                     std::move(m_stage), lead);
        return 0;
    }
    m_video.samples.emplace_back(static_cast<uint32_t>(size), 0u, static_cast<uint32_t>(firstPiece), count, frame);
    return 0;
}

int CBox_mdat::addAudio(const Corsa::CMediaFrame& frame)
{
    MdatPiece piece;
    if (parseAudioData(frame, piece) < 0) {
        FLUMEN_LOG(logError, "[%p], ParseAudioData fail \n", static_cast<void*>(this));
        return -1;
    }
    closePrevious(m_audio, frame.getPts(0), m_audioDuration, "[%p], amdatinfo size invalid \n", this);
    // Behind any queued sample, an audio sample leaves in a frame of its
    // own as well: copied now, while the header just read has its bytes in
    // cache.
    uint8_t* at = nullptr;
    uint32_t room = 0;
    if (m_staging && (m_video.pending() || m_audio.pending()) &&
        openSampleFrame(m_stage, piece.len, false, at, room)) {
        std::memcpy(at, piece.data, piece.len);
        m_stage.setSize(piece.len);
        m_stage.copyAttributes(frame);
        m_audio.samples.emplace_back(piece.len, m_audioDuration, static_cast<uint32_t>(m_audio.pieces.size()),
                                     std::move(m_stage));
        return 0;
    }
    m_audio.samples.emplace_back(piece.len, m_audioDuration, static_cast<uint32_t>(m_audio.pieces.size()), 1u, frame);
    m_audio.pieces.push_back(piece);
    return 0;
}

void CBox_mdat::setDuration(uint32_t durationMs, bool endMark)
{
    if (m_video.pending()) {
        uint64_t sum = 0;
        for (size_t i = m_video.next; i + 1 < m_video.samples.size(); ++i) {
            MdatSample& s = m_video.samples[i];
            // A sample before a frame of time 0 got no duration.
            if (s.duration == 0)
                s.duration = m_defaultVideoDuration;
            sum += s.duration;
        }
        // The rest of the fragment; a fragment shorter than its samples
        // would wrap the field, so the last sample takes the default.
        m_video.samples.back().duration =
            durationMs > sum ? static_cast<uint32_t>(durationMs - sum) : m_defaultVideoDuration;
    }
    if (endMark) {
        if (m_audio.pending())
            m_audio.samples.back().frame.setSlice(Corsa::sliceLast);
        else if (m_video.pending())
            m_video.samples.back().frame.setSlice(Corsa::sliceLast);
    }
    m_status = MdatStatus::closed;
}

int CBox_mdat::init(int, const void*, uint32_t)
{
    uint64_t total = mdatHeaderSize;
    for (const MdatSample& s : m_video.queued())
        total += s.size;
    for (const MdatSample& s : m_audio.queued())
        total += s.size;
    if (total > UINT32_MAX) {
        FLUMEN_LOG(logError, "[%p], mdat too large:%llu \n", static_cast<void*>(this),
                   static_cast<unsigned long long>(total));
        return -1;
    }
    m_atom.resetSize();
    m_atom.addSize(static_cast<uint32_t>(total) - mdatHeaderSize);
    return 0;
}

void CBox_mdat::GetFrameInfo(uint32_t& len, const Corsa::CMediaFrame*& frame) const
{
    len = m_status == MdatStatus::closed ? mdatHeaderSize : 0;
    frame = nullptr;
    const Track* track = m_video.pending() ? &m_video : m_audio.pending() ? &m_audio : nullptr;
    if (track != nullptr) {
        len += track->front().size;
        frame = &track->front().frame;
    }
}

int CBox_mdat::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (m_status == MdatStatus::open) {
        FLUMEN_LOG(logError, "[%p], status invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (!m_video.pending() && !m_audio.pending()) {
        FLUMEN_LOG(logError, "[%p], no mdat to write \n", static_cast<void*>(this));
        return -1;
    }
    if (m_status == MdatStatus::closed) {
        if (writeHeader(cursor, remaining) < 0)
            return -1;
        m_status = MdatStatus::headerWritten;
    }
    Track& track = m_video.pending() ? m_video : m_audio;
    const MdatSample& sample = track.front();
    if (sample.written) {
        // Written on queueing, and now wanted in a frame being built.
        if (*remaining < sample.size) {
            FLUMEN_LOG(logError, "[%p], write mdat fail, size:%u, len:%u \n", static_cast<void*>(this), *remaining,
                       sample.size);
            return -1;
        }
        copyOut(sample.frame.getBuffer() + sample.lead, sample.size, cursor, remaining);
        ++track.next;
        return 0;
    }
    if (&track == &m_video) {
        const MdatPiece* piece = m_video.pieces.data() + sample.firstPiece;
        for (const MdatPiece* end = piece + sample.pieces; piece != end; ++piece) {
            if (*remaining < piece->len + nalLengthSize) {
                FLUMEN_LOG(logError, "[%p], write video mdat fail, size:%u, it->len:%u \n", static_cast<void*>(this),
                           *remaining, piece->len);
                return -1;
            }
            BeWriter(*cursor).u32(piece->len);
            *cursor += nalLengthSize;
            *remaining -= nalLengthSize;
            copyOut(piece->data, piece->len, cursor, remaining);
        }
        ++m_video.next;
        return 0;
    }
    const MdatPiece& piece = m_audio.pieces[sample.firstPiece];
    if (*remaining < piece.len) {
        FLUMEN_LOG(logError, "[%p], write audio mdat fail, size:%u, it->len:%u \n", static_cast<void*>(this),
                   *remaining, piece.len);
        return -1;
    }
    copyOut(piece.data, piece.len, cursor, remaining);
    ++m_audio.next;
    return 0;
}

bool CBox_mdat::takeWritten(Corsa::CMediaFrame& out)
{
    Track& track = m_video.pending() ? m_video : m_audio;
    if (m_status != MdatStatus::headerWritten || !track.pending() || !track.front().written ||
        track.front().lead != 0)
        return false;
    out = std::move(track.front().frame);
    ++track.next;
    return true;
}

bool CBox_mdat::takeLead(Corsa::CMediaFrame& out, uint32_t boxes)
{
    if (m_status != MdatStatus::closed || boxes > UINT32_MAX - mdatHeaderSize)
        return false;
    const uint32_t head = boxes + mdatHeaderSize;
    m_leadRoom = head;
    Track& track = m_video.pending() ? m_video : m_audio;
    if (!track.pending())
        return false;
    MdatSample& s = track.front();
    if (!s.written || s.lead == 0 || s.frame.capacity() < uint64_t(head) + s.size)
        return false;
    uint8_t* buf = s.frame.getBuffer();
    if (head != s.lead) {
        std::memmove(buf + head, buf + s.lead, s.size);
        s.lead = head;
    }
    uint8_t* cursor = buf + boxes;
    uint32_t remaining = mdatHeaderSize;
    if (writeHeader(&cursor, &remaining) < 0)
        return false;
    s.frame.setSize(head + s.size);
    m_status = MdatStatus::headerWritten;
    out = std::move(s.frame);
    ++track.next;
    return true;
}

void CBox_mdat::clear()
{
    m_video.clear();
    m_audio.clear();
}

uint32_t CBox_mdat::DefaultSize(int mediaId) const
{
    if (mediaId == MdatMedia::video) {
        if (!m_video.pending()) {
            FLUMEN_LOG(logError, "[%p], vmdatinfo size invalid \n", static_cast<const void*>(this));
            return 0;
        }
        return m_video.front().size;
    }
    if (mediaId == MdatMedia::audio)
        return m_audio.pending() ? m_audio.front().size : 0;
    FLUMEN_LOG(logError, "[%p], mediaid invalid \n", static_cast<const void*>(this));
    return 0;
}

uint32_t CBox_mdat::DefaultDuration() const { return m_audio.pending() ? m_audio.front().duration : 0; }

std::span<const MdatSample> CBox_mdat::getSampleInfo(int mediaId) const
{
    if (mediaId == MdatMedia::video)
        return m_video.queued();
    if (mediaId == MdatMedia::audio)
        return m_audio.queued();
    FLUMEN_LOG(logError, "[%p], mediaid invalid \n", static_cast<const void*>(this));
    return {};
}

} // namespace Ostrel::Flumen
