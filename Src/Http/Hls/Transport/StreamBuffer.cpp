#include "Http/Hls/Transport/StreamBuffer.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cinttypes>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

void CStreamBuffer::PieceQueue::pop_front()
{
    // The taken piece lets its frame and file go now, not when the queue empties.
    m_items[m_head++] = Piece();
    if (m_head == m_items.size()) {
        clear();
    } else if (m_head >= 64 && 2 * m_head >= m_items.size()) {
        // A streamed segment may keep the queue from ever emptying: the
        // taken front goes before it outgrows what still waits.
        m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
}

void CStreamBuffer::PieceQueue::clear()
{
    std::vector<Piece>().swap(m_items);
    m_head = 0;
}

CStreamBuffer::CStreamBuffer() = default;

CStreamBuffer::~CStreamBuffer()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    m_queue.clear();
}

int CStreamBuffer::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

uint64_t CStreamBuffer::queuedBytes()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    return m_data_len;
}

size_t CStreamBuffer::heldBytes()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    return m_queue.capacity() * sizeof(Piece);
}

void CStreamBuffer::raise(int result, int kind, const ExtData& record)
{
    // Raised with the lock left: the receivers may put again or stop us.
    ExtData copy = record;
    m_lock.leave();
    m_events.emit(result, kind, copy);
    m_lock.enter();
}

void CStreamBuffer::startDrive()
{
    if (!m_driveStarted) {
        m_driveStarted = true;
        StartReceive(0, 1.0);
    }
}

int CStreamBuffer::Put(const Corsa::CMediaFrame& piece, unsigned int length, int kind, ExtData& record, bool hold,
                       FileSpan span)
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    if (m_limit > 0 && m_data_len + length > m_limit) {
        // A peer that stops reading cannot make us hold its segments for ever.
        FLUMEN_LOG(logWarn, "[%p], queue over its limit, queued:%" PRIu64 ", limit:%" PRIu64 " \n",
                   static_cast<void*>(this), m_data_len, m_limit);
        raise(0, 0, ExtData());
        return 0;
    }
    if (length == 0 || length > piece.size()) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, len:%u, size:%zu \n", static_cast<void*>(this), length,
                   piece.size());
        return 0;
    }
    if (m_queue.empty()) m_headSent = 0;
    m_data_len += length;
    m_queue.push_back(Piece{kind, length, record, piece, FileSpan()});
    if (span.file && span.offset <= span.file->size() && length <= span.file->size() - span.offset)
        m_queue.back().span = std::move(span); // the segment's file is shared by every connection: no count taken twice
    // A drive already running writes it in turn.
    if (m_proc.empty() || m_driveStarted) return 0;
    // A segment that also lies in a file goes whole, in as few sends as the
    // connection takes: its pieces come together, and a send from a file
    // costs no more for being large.
    if (hold && (m_queue.back().span.file || m_data_len < maxBatchBytes)) return 0;
    if (drain() && !m_queue.empty()) startDrive();
    return 0;
}

bool CStreamBuffer::drain()
{
    // Sized to the queue: a whole table of maxRanges would be cleared on
    // every call, most of which offer a reply head and a few pieces.
    Range inlineRanges[inlineBatch];
    std::vector<Range> moreRanges;
    struct Done {
        int kind;
        ExtData record;
    };
    Done inlineDone[inlineBatch];
    std::vector<Done> moreDone;
    while (!m_queue.empty() && !m_proc.empty()) {
        const size_t most = std::min<size_t>(m_queue.size(), maxRanges);
        Range* ranges = inlineRanges;
        Done* done = inlineDone;
        if (most > inlineBatch) {
            moreRanges.resize(most);
            moreDone.resize(most);
            ranges = moreRanges.data();
            done = moreDone.data();
        }
        unsigned int n = 0;
        uint64_t offered = 0;
        uint64_t inMemory = 0;
        for (const Piece& p : m_queue) {
            if (n == maxRanges || inMemory >= maxBatchBytes) break;
            const uint32_t skip = n == 0 ? m_headSent : 0;
            Range& r = ranges[n++];
            r.bytes = Corsa::SendSegment{p.frame.getBuffer() + skip, p.length - skip};
            r.kind = p.kind;
            r.record = &p.record;
            r.file = p.span.file.get();
            r.fileOffset = p.span.offset + skip;
            offered += p.length - skip;
            if (!r.file) inMemory += p.length - skip;
            // What follows a segment's end belongs to the next reply, which
            // the session lets through only once this one is done.
            if (p.kind == StreamPiece::media && p.record.first == Corsa::sliceLast) break;
        }
        const long w = m_proc(ranges, n);
        if (w < 0 || static_cast<uint64_t>(w) > offered) {
            FLUMEN_LOG(w < 0 ? logInfo : logWarn, "[%p], net_exception. \n", static_cast<void*>(this));
            raise(0, 0, ExtData());
            return false;
        }
        if (w == 0) return true;
        // The finished pieces leave the queue before anyone hears of them:
        // a receiver may put or stop while it is told.
        uint64_t left = static_cast<uint64_t>(w);
        m_data_len -= left;
        unsigned int finished = 0;
        while (left > 0 && !m_queue.empty()) {
            Piece& head = m_queue.front();
            const uint64_t rest = head.length - m_headSent;
            if (left < rest) {
                m_headSent += static_cast<uint32_t>(left);
                break;
            }
            left -= rest;
            m_headSent = 0;
            // Only a reply and a segment's end are news to the session.
            if (head.kind != StreamPiece::media || head.record.first == Corsa::sliceLast)
                done[finished++] = Done{head.kind, head.record};
            m_queue.pop_front();
        }
        for (unsigned int i = 0; i < finished; ++i) {
            raise(1, done[i].kind, done[i].record);
            if (m_proc.empty()) return true;
        }
        if (static_cast<uint64_t>(w) < offered) return true;
    }
    return true;
}

int CStreamBuffer::setDataProc(const SendProc& proc)
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    m_proc = proc;
    if (!m_queue.empty()) startDrive();
    return 0;
}

void CStreamBuffer::stop()
{
    bool started = false;
    {
        std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
        m_proc = SendProc();
        started = m_driveStarted;
        m_driveStarted = false;
    }
    if (started) StopReceive();
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    m_queue.clear();
    m_data_len = 0;
    m_headSent = 0;
}

int CStreamBuffer::handle_stream_input()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    if (m_proc.empty()) {
        FLUMEN_LOG(logInfo, "[%p], dataproc is null \n", static_cast<void*>(this));
        return -1;
    }
    drain();
    if (m_queue.empty() && m_driveStarted) {
        if (m_data_len != 0)
            FLUMEN_LOG(logError, "[%p], not excpet m_data_len:%" PRIu64 "\n", static_cast<void*>(this), m_data_len);
        m_driveStarted = false;
        StopReceive();
    }
    return 0;
}

} // namespace Ostrel::Flumen
