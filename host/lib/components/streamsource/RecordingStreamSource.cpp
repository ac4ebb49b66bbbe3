/*
 * Plays a recording on its own thread and lets other threads steer it. The control methods change
 * shared state under m_mutex; run looks at that state on each turn of its loop, reads a frame,
 * waits until it is due and calls the frame procedure with the lock released. A start takes a new
 * generation number, by which an older thread learns that it must leave. The factory at the end
 * opens a recording by name or description and sets its base time before its range, because range
 * times are converted relative to that base.
 */
#include "components/streamsource/RecordingStreamSource.h"

#include "components/HostFactory.h"

#include <Stream/MediaFrameInfo.h>

#include <chrono>
#include <cstdio>

namespace Host {

namespace {

// The private frame with the record the host's frame suppliers attach (kind,
// whole-frame marks, frame type, sequence, length, time stamp), as the
// encoders' packets carry it.
Memory::CPacket withFrameRecord(const Memory::CPacket& in, const ElementaryFrame& frame, uint32_t sequence)
{
    // An invalid packet goes back as it came; run then skips it.
    if (!in.valid())
        return in;
    Memory::CPacket out(in.size(), sizeof(Stream::MediaFrameInfo));
    if (!out.valid() || !out.append(in.getBuffer(), in.size()))
        return Memory::CPacket();
    auto* info = static_cast<Stream::MediaFrameInfo*>(out.getExtraData());
    info->kind = frame.isAudio() ? 'A' : 'V';
    info->firstPiece = 1;
    info->lastPiece = 1;
    info->frameType = frame.isAudio() ? 'A' : (frame.key ? 'I' : 'P');
    info->sequence = sequence;
    info->frameLength = static_cast<uint32_t>(in.size());
    // Microseconds become milliseconds: 1234567 gives 1234. A negative time is clamped to 0, as
    // the cast to unsigned would turn it into a huge value.
    info->timeStamps[0] = static_cast<uint64_t>(frame.ptsUs < 0 ? 0 : frame.ptsUs / 1000);
    return out;
}

// The reader whose thread runs the calling code, so that a reader destroyed
// from its own frame procedure does not wait for itself.
thread_local const CRecordingStreamSource* tl_reading = nullptr;
} // namespace

CRecordingStreamSource::~CRecordingStreamSource()
{
    stopThread();
}

Fundus::CVersion CRecordingStreamSource::getVersion()
{
    return hostComponentVersion("RecordingStreamSource");
}

int CRecordingStreamSource::open(const CRecordings& recordings, const std::string& name, std::string& error)
{
    if (recordings.open(name, m_reader, error) < 0)
        return -1;
    // The maker needs the stream parameters before the first makePacket, and they are known once
    // the reader is open.
    m_maker.setVideoInfo(m_reader.info().video);
    m_maker.setAudioInfo(m_reader.info().audio);
    return 0;
}

bool CRecordingStreamSource::start(FrameProc proc)
{
    if (proc.empty() || !m_reader.isOpen())
        return false;
    // Each start restarts delivery, as a new play of the same reader.
    stopThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proc = proc;
    m_running = true;
    m_paused = false;
    m_packetType = 0;
    // Makes the first paced frame set the clock, so that it is due at once whatever its file time.
    m_seeked = true;
    m_moved = false;
    // Counted here and not in run, so a stopThread that comes before the new thread gets going
    // still waits for it.
    ++m_activeThreads;
    // When start is called from the frame procedure, the old thread is still alive and m_running
    // is true again; the new generation number is what makes it leave its loop.
    m_thread = std::thread(&CRecordingStreamSource::run, this, ++m_generation);
    return true;
}

bool CRecordingStreamSource::stop(FrameProc proc)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty procedure on either side matches, so stop with an empty one ends any playback;
        // a different procedure is refused.
        if (!m_proc.empty() && !proc.empty() && !(m_proc == proc))
            return false;
    }
    stopThread();
    return true;
}

void CRecordingStreamSource::stopThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        // Taken out under the lock, so of two callers stopping at once one joins the thread. The
        // other finds nothing joinable and waits on m_activeThreads below.
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    // The frame procedure may stop its own source from the reading thread:
    // that thread is let go. Any other caller returns only once no reading
    // thread is left in the frame procedure.
    const bool own = tl_reading == this;
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    // The reading thread counts itself in m_activeThreads, so waiting here from its own frame
    // procedure would never end.
    if (!own) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_threadDone.wait(lock, [this] { return m_activeThreads == 0; });
    }
}

bool CRecordingStreamSource::pause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No wake is needed: the wait for a due time checks this flag again when it ends, and the
    // frame then stays pending until resume.
    m_paused = true;
    return true;
}

bool CRecordingStreamSource::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
        // The clock restarts at the next frame. Otherwise, after a pause of 10 seconds, the frames
        // of those 10 seconds would all be overdue and come out in a burst.
        m_seeked = true;
    }
    m_wake.notify_all();
    return true;
}

bool CRecordingStreamSource::setSpeed(float speed)
{
    // Written as a negation so that NaN is refused as well.
    if (!(speed > 0.0f) || speed > 64.0f)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = speed;
        // The old clock start does not fit a new speed: 10 seconds in, going from 1 to 2 would
        // make the next frame due at 5 seconds, already past.
        m_seeked = true;
    }
    m_wake.notify_all();
    return true;
}

bool CRecordingStreamSource::getSpeed(float& speed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    speed = m_speed;
    return true;
}

bool CRecordingStreamSource::seek(uint32_t pos, int origin)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // pos is a byte offset in the file, except that 0 within a range means the range's own start
    // or end.
    if (pos == 0 && m_startUs >= 0 && (origin == seekFromStart || origin == seekFromEnd)) {
        // Within a range, its start and end are the recording's.
        const int64_t duration = m_reader.info().durationUs;
        int64_t target = m_startUs;
        // A range may reach past the recording: with a duration of 60 s and a range end of 90 s
        // the target is 60 s. An unknown duration leaves the range's end.
        if (origin == seekFromEnd)
            target = duration > 0 && duration < m_endUs ? duration : m_endUs;
        return moveToTime(target);
    }
    int64_t size = m_reader.info().fileSize;
    int64_t offset = static_cast<int64_t>(pos);
    if (origin == seekFromEnd) {
        // The distance from the end needs a known size and may not exceed it; size 1000 and pos
        // 200 give offset 800.
        if (size < 0 || offset > size)
            return false;
        offset = size - offset;
    } else if (origin != seekFromStart) {
        return false;
    }
    if (m_reader.seekByPosition(offset) < 0)
        return false;
    // The reading point as a time, until the next frame says exactly.
    const int64_t duration = m_reader.info().durationUs;
    // Estimated in proportion to the bytes: offset 250 of 1000 in a 60 s file gives 15 s. With
    // size or duration unknown the former position stays.
    if (size > 0 && duration > 0)
        m_positionUs = static_cast<int64_t>(static_cast<double>(duration) * static_cast<double>(offset) /
                                            static_cast<double>(size));
    m_seeked = true;
    m_moved = true;
    m_packetType = 0;
    return true;
}

bool CRecordingStreamSource::seekByTime(const Fundus::CTime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t seconds = time.makeTime();
    // Refused before the subtraction, which is unsigned and would wrap. With base 1000, time 1010
    // becomes file time 10000000.
    if (seconds < m_baseUtc)
        return false;
    return moveToTime(static_cast<int64_t>(seconds - m_baseUtc) * 1000000);
}

bool CRecordingStreamSource::seekToFileTime(int64_t us)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!moveToTime(us)) return false;
    }
    // Lets a thread waiting for a due time drop its stale frame now instead of when that time
    // comes.
    m_wake.notify_all();
    return true;
}

bool CRecordingStreamSource::moveToTime(int64_t us)
{
    // The reader moves first, so a failed seek leaves the position, the flags and the packet type
    // as they were.
    if (m_reader.seekByTime(us) < 0)
        return false;
    m_positionUs = us;
    m_seeked = true;
    m_moved = true;
    m_packetType = 0;
    return true;
}

bool CRecordingStreamSource::getTime(Fundus::CTime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing read yet: there is no time to report.
    if (m_positionUs < 0)
        return false;
    time = Fundus::CTime(m_baseUtc + static_cast<uint64_t>(m_positionUs / 1000000));
    return true;
}

bool CRecordingStreamSource::seekByTimeEx(uint64_t utcSeconds)
{
    return seekByTime(Fundus::CTime(utcSeconds));
}

bool CRecordingStreamSource::getTimeEx(uint64_t& utcSeconds)
{
    Fundus::CTime time;
    if (!getTime(time))
        return false;
    utcSeconds = time.makeTime();
    return true;
}

bool CRecordingStreamSource::setRange(const Fundus::CTime& start, const Fundus::CTime& end)
{
    if (end < start)
        return false;
    // Called before the lock is taken, as seekByTime locks the same non-recursive mutex. Its
    // success also proves that start is not before m_baseUtc, so the subtraction for m_startUs
    // cannot wrap.
    if (!seekByTime(start))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t endSeconds = end.makeTime();
    m_endUs = endSeconds <= m_baseUtc ? 0 : static_cast<int64_t>(endSeconds - m_baseUtc) * 1000000;
    m_startUs = static_cast<int64_t>(start.makeTime() - m_baseUtc) * 1000000;
    return true;
}

bool CRecordingStreamSource::getError(int& code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    code = m_error;
    return true;
}

bool CRecordingStreamSource::setOptions(const Json::Value& options)
{
    if (!options.isObject())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A missing "Pace" keeps the present setting, and other members are ignored.
    if (options.isMember("Pace")) {
        if (!options["Pace"].isBool())
            return false;
        m_pace = options["Pace"].asBool();
    }
    return true;
}

bool CRecordingStreamSource::setScale(float scale) { return setSpeed(scale); }

bool CRecordingStreamSource::limitEx(uint64_t startUtc, uint64_t endUtc)
{
    return setRange(Fundus::CTime(startUtc), Fundus::CTime(endUtc));
}

bool CRecordingStreamSource::getPacketType(int& type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    type = m_packetType;
    return true;
}

void CRecordingStreamSource::run(uint64_t generation)
{
    tl_reading = this;
    struct Done {
        CRecordingStreamSource& self;
        // Runs on every way out of run. done is declared before lock and so destroyed after it:
        // the mutex is free again when this destructor takes it. Notifying under the lock keeps a
        // waiter from seeing zero threads before the notification is made.
        ~Done()
        {
            tl_reading = nullptr;
            std::lock_guard<std::mutex> lock(self.m_mutex);
            --self.m_activeThreads;
            self.m_threadDone.notify_all();
        }
    } done{*this};
    using Clock = std::chrono::steady_clock;
    Clock::time_point wallStart;
    int64_t fileStartUs = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    ElementaryFrame frame;
    bool pending = false;  // a frame read but not yet due
    while (current(generation)) {
        if (m_paused) {
            m_wake.wait(lock, [&] { return !current(generation) || !m_paused; });
            continue;
        }
        if (m_moved) {
            // A seek moved the reading point: what was read before is stale.
            m_moved = false;
            pending = false;
        }
        if (!pending) {
            // Read with the lock held, so a seek cannot move the reader in the middle of a frame.
            int rc = m_reader.readFrame(frame);
            // A frame past the range's end ends the playback as the file's end would.
            if (rc == 0 && m_endUs >= 0 && frame.ptsUs - m_reader.startTimeUs() > m_endUs)
                rc = 1;
            if (rc != 0) {
                // End of the file, or a file damaged past reading: either way
                // the playback is over, the empty packet says so.
                if (rc < 0)
                    m_error = -1;
                // Set before the empty packet goes out, so a procedure that calls getPacketType on
                // receiving it gets 2.
                m_packetType = 2;
                FrameProc proc = m_proc;
                m_running = false;
                lock.unlock();
                proc(Stream::CMediaFrame());
                lock.lock();
                return;
            }
            pending = true;
        }
        const int64_t timeUs = frame.ptsUs - m_reader.startTimeUs();
        if (m_pace) {
            if (m_seeked) {
                wallStart = Clock::now();
                fileStartUs = timeUs;
                m_seeked = false;
            }
            // With the clock started at file time 2 s, a frame at 4 s played at speed 2 is due 1 s
            // after wallStart.
            const auto due = wallStart + std::chrono::microseconds(
                                             static_cast<int64_t>(static_cast<double>(timeUs - fileStartUs) / m_speed));
            // Woken early by a pause, a seek, a new speed or stop: look again.
            if (m_wake.wait_until(lock, due,
                                  [&] { return !current(generation) || m_paused || m_seeked || m_moved; }))
                continue;
        }
        pending = false;
        m_positionUs = timeUs < 0 ? 0 : timeUs;
        const uint64_t utc = m_baseUtc + static_cast<uint64_t>(m_positionUs / 1000000);
        Memory::CPacket packet = withFrameRecord(
            m_maker.makePacket(frame, m_sequence, static_cast<uint64_t>(m_positionUs / 1000), utc), frame, m_sequence);
        // Advances even when no valid packet came out, so a dropped frame shows as a gap in the
        // sequence.
        ++m_sequence;
        if (!packet.valid())
            continue;
        FrameProc proc = m_proc;
        // Released for the call because the procedure may use the control methods, which lock. The
        // loop condition then notices a stop or a new start.
        lock.unlock();
        proc(Stream::CMediaFrame(packet));
        lock.lock();
    }
}

Component::IUnknown* CRecordingStreamSourceFactory::create(const std::string& file, const std::string& protocol)
{
    (void)protocol;
    auto* source = new CRecordingStreamSource();
    std::string error;
    if (source->open(m_recordings, file, error) < 0) {
        delete source;
        return nullptr;
    }
    return source;
}

namespace {

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-ddTHH:mm:ssZ"; false when neither.
bool parseDescriptionTime(const Json::Value& value, Fundus::CTime& time)
{
    if (!value.isString())
        return false;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    // All seven fields must be read. Text after the seconds is not looked at, so a closing "Z"
    // passes and causes no conversion.
    if (std::sscanf(value.asCString(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s) != 7 ||
        (sep != ' ' && sep != 'T'))
        return false;
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    time = Fundus::CTime(y, mo, d, h, mi, s);
    return true;
}

} // namespace

Component::IUnknown* CRecordingStreamSourceFactory::create(const Json::Value& description, const std::string& protocol)
{
    (void)protocol;
    const Json::Value* desc = &description;
    if (description.isArray())
        desc = description.empty() ? nullptr : &description[0];
    if (!desc || !desc->isObject())
        return nullptr;
    std::string name;
    if ((*desc)["File"].isString()) {
        name = (*desc)["File"].asString();
    } else if ((*desc)["Channel"].isInt()) {
        // The underscore ends the number: "ch1_" does not match a name that begins with "ch10_".
        const std::string prefix = "ch" + std::to_string((*desc)["Channel"].asInt()) + "_";
        for (const CRecordings::Entry& entry : m_recordings.list()) {
            if (entry.name.compare(0, prefix.size(), prefix) == 0) {
                name = entry.name;
                break;
            }
        }
    }
    if (name.empty())
        return nullptr;
    auto* source = new CRecordingStreamSource();
    std::string error;
    if (source->open(m_recordings, name, error) < 0) {
        delete source;
        return nullptr;
    }
    Fundus::CTime start;
    if (parseDescriptionTime((*desc)["StartTimeRealUTC"], start) || parseDescriptionTime((*desc)["StartTime"], start)) {
        // Must precede setRange. The start then falls on file time 0, and an end one minute later
        // becomes m_endUs 60000000. Without a start time the end is not looked at.
        source->setBaseUtc(start.makeTime());
        Fundus::CTime end;
        if (parseDescriptionTime((*desc)["EndTimeRealUTC"], end) || parseDescriptionTime((*desc)["EndTime"], end))
            source->setRange(start, end);
    }
    return source;
}

} // namespace Host
