#include "Http/Transformat/Mp4/MdatBox.h"

#include "Corsa/Codec/Aac.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t mdatHeaderSize = 8;
constexpr uint32_t nalLengthSize = 4;
constexpr uint32_t aacSamplesPerFrameMs = 1024000;
constexpr uint32_t silentRateDuration = 128;

// The next start code at or after `from` that begins before n - 3: its
// position and length (4 or 3); false when there is none. memchr finds the
// 0x01 that ends a code, so a frame is not walked byte by byte.
bool nextStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length)
{
    for (uint32_t j = from + 2; j < n;) {
        const void* hit = std::memchr(p + j, 1, n - j);
        if (hit == nullptr)
            return false;
        j = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
        if (p[j - 1] == 0 && p[j - 2] == 0) {
            const bool four = j >= from + 3 && p[j - 3] == 0;
            at = four ? j - 3 : j - 2;
            length = four ? 4 : 3;
            return at + 3 < n;
        }
        ++j;
    }
    return false;
}

// Zero bytes before the next start code belong to the byte stream, not to
// the NAL unit.
void addPiece(std::vector<MdatPiece>& pieces, const uint8_t* p, uint32_t len)
{
    while (len > 0 && p[len - 1] == 0)
        --len;
    if (len > 0)
        pieces.push_back({p, len});
}

} // namespace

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

int CBox_mdat::getHeaderLength(const Corsa::CMediaFrame& frame, uint32_t& headerLen, uint32_t& payloadLen) const
{
    const uint8_t* buf = frame.getBuffer();
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(frame.size(), UINT32_MAX));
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

int CBox_mdat::parseVideoData(const Corsa::CMediaFrame& frame, std::vector<MdatPiece>& pieces) const
{
    if (!frame.valid() || frame.getBuffer() == nullptr || frame.size() < 3) {
        FLUMEN_LOG(logError, "[%p], args invalid, src:%p, srclen:%u \n", static_cast<const void*>(this),
                   static_cast<void*>(frame.getBuffer()), static_cast<unsigned>(frame.size()));
        return -1;
    }
    uint32_t headerLen = 0, n = 0;
    if (getHeaderLength(frame, headerLen, n) < 0) {
        FLUMEN_LOG(logError, "[%p], GetHeaderLength fail \n", static_cast<const void*>(this));
        return -1;
    }
    const uint8_t* p = frame.getBuffer() + headerLen;
    bool found = false;
    uint32_t start = 0;
    uint32_t at = 0, code = 0;
    while (nextStartCode(p, found ? start : 0, n, at, code)) {
        if (found)
            addPiece(pieces, p + start, at - start);
        found = true;
        start = at + code;
    }
    if (!found)
        return 0;
    if (start >= n) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<const void*>(this));
        return -1;
    }
    addPiece(pieces, p + start, n - start);
    return 0;
}

int CBox_mdat::parseAudioData(const Corsa::CMediaFrame& frame, MdatPiece& piece) const
{
    if (!frame.valid() || frame.getBuffer() == nullptr || frame.size() < 3) {
        FLUMEN_LOG(logError, "[%p], args invalid, src:%p, srclen:%u \n", static_cast<const void*>(this),
                   static_cast<void*>(frame.getBuffer()), static_cast<unsigned>(frame.size()));
        return -1;
    }
    uint32_t headerLen = 0, n = 0;
    if (getHeaderLength(frame, headerLen, n) < 0 || n <= Corsa::adtsHeaderSize) {
        FLUMEN_LOG(logError, "[%p], GetHeaderLength fail \n", static_cast<const void*>(this));
        return -1;
    }
    // The ADTS header is 7 bytes, or 9 with its CRC; the raw block ends where
    // the header says, even when the payload runs on.
    const uint8_t* p = frame.getBuffer() + headerLen;
    Corsa::AdtsHeader adts;
    if (!Corsa::parseAdtsHeader({p, n}, adts) || adts.headerSize >= std::min<size_t>(adts.frameSize, n)) {
        FLUMEN_LOG(logError, "[%p], audio is not adts, len:%u \n", static_cast<const void*>(this), n);
        return -1;
    }
    piece.data = p + adts.headerSize;
    piece.len = static_cast<uint32_t>(std::min<size_t>(adts.frameSize, n) - adts.headerSize);
    return 0;
}

int CBox_mdat::addVideo(const Corsa::CMediaFrame& frame)
{
    std::vector<MdatPiece> pieces;
    if (parseVideoData(frame, pieces) < 0 || pieces.empty()) {
        FLUMEN_LOG(logError, "[%p], ParseVideoData fail \n", static_cast<void*>(this));
        return -1;
    }
    uint64_t size = 0;
    for (const MdatPiece& piece : pieces)
        size += piece.len + nalLengthSize;
    if (size > UINT32_MAX) {
        FLUMEN_LOG(logError, "[%p], ParseVideoData fail \n", static_cast<void*>(this));
        return -1;
    }
    const uint64_t now = frame.getPts(0);
    if (m_lastVideoTime != 0) {
        if (m_video.empty())
            FLUMEN_LOG(logError, "[%p], vmdatinfo size invalid \n", static_cast<void*>(this));
        else if (now > m_lastVideoTime && now - m_lastVideoTime <= UINT32_MAX)
            m_video.back().duration = static_cast<uint32_t>(now - m_lastVideoTime);
        else // time went back or stood still: no duration can come from it
            m_video.back().duration = m_defaultVideoDuration;
    }
    m_lastVideoTime = now;
    m_video.push_back({static_cast<uint32_t>(size), 0, frame, std::move(pieces)});
    return 0;
}

uint32_t CBox_mdat::audioDefaultDuration() const
{
    return m_sampleRate == 0 ? silentRateDuration : aacSamplesPerFrameMs / m_sampleRate;
}

int CBox_mdat::addAudio(const Corsa::CMediaFrame& frame)
{
    MdatPiece piece;
    if (parseAudioData(frame, piece) < 0) {
        FLUMEN_LOG(logError, "[%p], ParseAudioData fail \n", static_cast<void*>(this));
        return -1;
    }
    const uint64_t now = frame.getPts(0);
    if (m_lastAudioTime != 0) {
        if (m_audio.empty())
            FLUMEN_LOG(logError, "[%p], amdatinfo size invalid \n", static_cast<void*>(this));
        else if (now > m_lastAudioTime && now - m_lastAudioTime <= UINT32_MAX)
            m_audio.back().duration = static_cast<uint32_t>(now - m_lastAudioTime);
        else
            m_audio.back().duration = audioDefaultDuration();
    }
    m_lastAudioTime = now;
    m_audio.push_back({piece.len, audioDefaultDuration(), frame, {piece}});
    return 0;
}

void CBox_mdat::setDuration(uint32_t durationMs, bool endMark)
{
    if (!m_video.empty()) {
        uint64_t sum = 0;
        for (size_t i = 0; i + 1 < m_video.size(); ++i) {
            // A sample before a frame of time 0 got no duration.
            if (m_video[i].duration == 0)
                m_video[i].duration = m_defaultVideoDuration;
            sum += m_video[i].duration;
        }
        // The rest of the fragment; a fragment shorter than its samples
        // would wrap the field, so the last sample takes the default.
        m_video.back().duration = durationMs > sum ? static_cast<uint32_t>(durationMs - sum) : m_defaultVideoDuration;
    }
    if (endMark) {
        if (!m_audio.empty())
            m_audio.back().frame.setSlice(Corsa::sliceLast);
        else if (!m_video.empty())
            m_video.back().frame.setSlice(Corsa::sliceLast);
    }
    m_status = MdatStatus::closed;
}

int CBox_mdat::init(int, const void*, uint32_t)
{
    uint64_t total = mdatHeaderSize;
    for (const MdatSample& s : m_video)
        total += s.size;
    for (const MdatSample& s : m_audio)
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

void CBox_mdat::GetFrameInfo(uint32_t& len, Corsa::CMediaFrame& frame) const
{
    len = m_status == MdatStatus::closed ? mdatHeaderSize : 0;
    if (!m_video.empty()) {
        len += m_video.front().size;
        frame = m_video.front().frame;
    } else if (!m_audio.empty()) {
        len += m_audio.front().size;
        frame = m_audio.front().frame;
    }
}

int CBox_mdat::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (m_status == MdatStatus::open) {
        FLUMEN_LOG(logError, "[%p], status invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (m_video.empty() && m_audio.empty()) {
        FLUMEN_LOG(logError, "[%p], no mdat to write \n", static_cast<void*>(this));
        return -1;
    }
    if (m_status == MdatStatus::closed) {
        if (writeHeader(cursor, remaining) < 0)
            return -1;
        m_status = MdatStatus::headerWritten;
    }
    if (!m_video.empty()) {
        for (const MdatPiece& piece : m_video.front().pieces) {
            if (*remaining < piece.len + nalLengthSize) {
                FLUMEN_LOG(logError, "[%p], write video mdat fail, size:%u, it->len:%u \n", static_cast<void*>(this),
                           *remaining, piece.len);
                return -1;
            }
            BeWriter(*cursor).u32(piece.len);
            *cursor += nalLengthSize;
            *remaining -= nalLengthSize;
            copyOut(piece.data, piece.len, cursor, remaining);
        }
        m_video.pop_front();
        return 0;
    }
    const MdatPiece& piece = m_audio.front().pieces.front();
    if (*remaining < piece.len) {
        FLUMEN_LOG(logError, "[%p], write audio mdat fail, size:%u, it->len:%u \n", static_cast<void*>(this),
                   *remaining, piece.len);
        return -1;
    }
    copyOut(piece.data, piece.len, cursor, remaining);
    m_audio.pop_front();
    return 0;
}

void CBox_mdat::clear()
{
    m_video.clear();
    m_audio.clear();
    m_lastVideoTime = 0;
    m_lastAudioTime = 0;
}

uint32_t CBox_mdat::DefaultSize(int mediaId) const
{
    if (mediaId == MdatMedia::video) {
        if (m_video.empty()) {
            FLUMEN_LOG(logError, "[%p], vmdatinfo size invalid \n", static_cast<const void*>(this));
            return 0;
        }
        return m_video.front().size;
    }
    if (mediaId == MdatMedia::audio)
        return m_audio.empty() ? 0 : m_audio.front().size;
    FLUMEN_LOG(logError, "[%p], mediaid invalid \n", static_cast<const void*>(this));
    return 0;
}

uint32_t CBox_mdat::DefaultDuration() const { return m_audio.empty() ? 0 : m_audio.front().duration; }

const std::deque<MdatSample>* CBox_mdat::getSampleInfo(int mediaId) const
{
    if (mediaId == MdatMedia::video)
        return &m_video;
    if (mediaId == MdatMedia::audio)
        return &m_audio;
    FLUMEN_LOG(logError, "[%p], mediaid invalid \n", static_cast<const void*>(this));
    return nullptr;
}

} // namespace Ostrel::Flumen
