/*
 * Put hands a piece straight to the send procedure only while nothing is queued; otherwise, and
 * for an unsent rest, put_buffer appends it and handle_stream_input works the queue off from the
 * front. m_lock guards the queue and its counters, but raise leaves it while the receivers run, so
 * the state has to be read afresh after a raise. m_data_len counts the unsent bytes of the queued
 * pieces, m_headSent the bytes already gone from the first one.
 */
#include "Http/Hls/StreamBuffer.h"

#include "FlumenLog.h"

#include <cinttypes>

namespace Ostrel::Flumen {

CStreamBuffer::CStreamBuffer() = default;

CStreamBuffer::~CStreamBuffer()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    for (Piece* p : m_queue) delete p;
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

void CStreamBuffer::raise(int result, int kind, const ExtData& record)
{
    // Raised with the lock left: the receivers may put again or stop us.
    ExtData copy = record;
    // leave() gives back one level of the recursive lock, so the caller must hold it exactly once.
    // The receivers may change the copy without touching the caller's record.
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

int CStreamBuffer::Put(const Corsa::CMediaFrame& piece, unsigned int length, int kind, ExtData& record)
{
    m_lock.enter();
    if (m_limit > 0 && m_data_len + length > m_limit) {
        // A peer that stops reading cannot make us hold its segments for ever.
        FLUMEN_LOG(logWarn, "[%p], queue over its limit, queued:%" PRIu64 ", limit:%" PRIu64 " \n",
                   static_cast<void*>(this), m_data_len, m_limit);
        raise(0, 0, ExtData());
        m_lock.leave();
        return 0;
    }
    if (!m_proc.empty() && m_data_len == 0) {
        unsigned int left = length;
        int r = m_proc(piece, 0, left, kind, record);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], net_exception. \n", static_cast<void*>(this));
            raise(0, 0, ExtData());
        } else if (left > 0 && left <= length) {
            // Of 1000 bytes with 300 taken, left is 700: put_buffer gets 300 as sent, counts 700
            // as queued and sets m_headSent to 300.
            put_buffer(piece, length, length - left, kind, record);
            startDrive();
        } else {
            raise(1, kind, record);
        }
    } else {
        put_buffer(piece, length, 0, kind, record);
    }
    m_lock.leave();
    return 0;
}

void CStreamBuffer::put_buffer(const Corsa::CMediaFrame& piece, unsigned int length, unsigned int sent, int kind,
                               const ExtData& record)
{
    if (sent >= length) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, len:%u, aleady_sent:%u \n", static_cast<void*>(this), length,
                   sent);
        return;
    }
    if (m_queue.empty()) m_headSent = sent;
    m_data_len += length - sent;
    m_queue.push_back(new Piece{kind, record, piece});
}

int CStreamBuffer::setDataProc(const SendProc& proc)
{
    bool waiting = false;
    {
        std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
        m_proc = proc;
        waiting = !m_queue.empty();
        // Pieces put before there was a procedure were queued without a drive, so it is started
        // here.
        if (waiting) startDrive();
    }
    return 0;
}

void CStreamBuffer::stop()
{
    bool started = false;
    {
        std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
        // With the procedure gone, a drive that is inside raise breaks out of its loop once it has
        // the lock again.
        m_proc = SendProc();
        started = m_driveStarted;
        m_driveStarted = false;
    }
    if (started) StopReceive();
    std::lock_guard<Fundus::CRecursiveMutex> g(m_lock);
    for (Piece* p : m_queue) delete p;
    m_queue.clear();
    m_data_len = 0;
    m_headSent = 0;
}

int CStreamBuffer::handle_stream_input()
{
    m_lock.enter();
    if (m_proc.empty()) {
        FLUMEN_LOG(logInfo, "[%p], dataproc is null \n", static_cast<void*>(this));
        m_lock.leave();
        return -1;
    }
    while (!m_queue.empty()) {
        Piece* head = m_queue.front();
        const unsigned int remaining = static_cast<unsigned int>(head->frame.size()) - m_headSent;
        unsigned int left = remaining;
        ExtData record = head->record;
        int r = m_proc(head->frame, m_headSent, left, head->kind, record);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], net_exception. \n", static_cast<void*>(this));
            raise(0, 0, ExtData());
            break;
        }
        const uint32_t written = remaining - left;
        if (written == 0) break;
        // A left above remaining counts as finished, just like 0.
        if (left == 0 || left > remaining) {
            m_headSent = 0;
            m_data_len -= remaining;
            int kind = head->kind;
            // Taken out and freed before the event, because a receiver may call stop(), which
            // deletes whatever is still queued.
            m_queue.pop_front();
            delete head;
            raise(1, kind, record);
            if (m_proc.empty()) break;
            continue;
        }
        // With 700 remaining and 200 left, 500 were written: m_data_len drops by 500 and
        // m_headSent goes from 300 to 800.
        m_data_len -= written;
        m_headSent += written;
    }
    if (m_queue.empty() && m_driveStarted) {
        if (m_data_len != 0)
            FLUMEN_LOG(logError, "[%p], not excpet m_data_len:%" PRIu64 "\n", static_cast<void*>(this), m_data_len);
        m_driveStarted = false;
        StopReceive();
    }
    m_lock.leave();
    return 0;
}

} // namespace Ostrel::Flumen
