#include "components/streamsource/RecordingStreamSource.h"

#include "components/HostFactory.h"

#include <chrono>

namespace Host {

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
    m_seeked = true;
    m_moved = false;
    m_thread = std::thread(&CRecordingStreamSource::run, this);
    return true;
}

bool CRecordingStreamSource::stop(FrameProc proc)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_proc.empty() && !proc.empty() && !(m_proc == proc))
            return false;
    }
    stopThread();
    return true;
}

void CRecordingStreamSource::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    // The frame procedure may stop its own source from the reading thread.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool CRecordingStreamSource::pause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = true;
    return true;
}

bool CRecordingStreamSource::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
        m_seeked = true;
    }
    m_wake.notify_all();
    return true;
}

bool CRecordingStreamSource::setSpeed(float speed)
{
    if (!(speed > 0.0f) || speed > 64.0f)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = speed;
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
    int64_t size = m_reader.info().fileSize;
    int64_t offset = static_cast<int64_t>(pos);
    if (origin == 2) {
        if (size < 0 || offset > size)
            return false;
        offset = size - offset;
    } else if (origin != 0) {
        return false;
    }
    if (m_reader.seekByPosition(offset) < 0)
        return false;
    // The reading point as a time, until the next frame says exactly.
    const int64_t duration = m_reader.info().durationUs;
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
    if (seconds < m_baseUtc)
        return false;
    const int64_t target = static_cast<int64_t>(seconds - m_baseUtc) * 1000000;
    if (m_reader.seekByTime(target) < 0)
        return false;
    m_positionUs = target;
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
    if (!seekByTime(start))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t endSeconds = end.makeTime();
    m_endUs = endSeconds <= m_baseUtc ? 0 : static_cast<int64_t>(endSeconds - m_baseUtc) * 1000000;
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
    if (options.isMember("Pace")) {
        if (!options["Pace"].isBool())
            return false;
        m_pace = options["Pace"].asBool();
    }
    return true;
}

bool CRecordingStreamSource::getPacketType(int& type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    type = m_packetType;
    return true;
}

void CRecordingStreamSource::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point wallStart;
    int64_t fileStartUs = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    ElementaryFrame frame;
    bool pending = false;  // a frame read but not yet due
    while (m_running) {
        if (m_paused) {
            m_wake.wait(lock, [this] { return !m_running || !m_paused; });
            continue;
        }
        if (m_moved) {
            // A seek moved the reading point: what was read before is stale.
            m_moved = false;
            pending = false;
        }
        if (!pending) {
            int rc = m_reader.readFrame(frame);
            // A frame past the range's end ends the playback as the file's end would.
            if (rc == 0 && m_endUs >= 0 && frame.ptsUs - m_reader.startTimeUs() > m_endUs)
                rc = 1;
            if (rc != 0) {
                // End of the file, or a file damaged past reading: either way
                // the playback is over, the empty packet says so.
                if (rc < 0)
                    m_error = -1;
                m_packetType = 2;
                FrameProc proc = m_proc;
                m_running = false;
                lock.unlock();
                proc(Stream::CMediaFrame());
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
            const auto due = wallStart + std::chrono::microseconds(
                                             static_cast<int64_t>(static_cast<double>(timeUs - fileStartUs) / m_speed));
            // Woken early by a pause, a seek, a new speed or stop: look again.
            if (m_wake.wait_until(lock, due, [this] { return !m_running || m_paused || m_seeked || m_moved; }))
                continue;
        }
        pending = false;
        m_positionUs = timeUs < 0 ? 0 : timeUs;
        const uint64_t utc = m_baseUtc + static_cast<uint64_t>(m_positionUs / 1000000);
        Memory::CPacket packet =
            m_maker.makePacket(frame, m_sequence++, static_cast<uint64_t>(m_positionUs / 1000), utc);
        if (!packet.valid())
            continue;
        FrameProc proc = m_proc;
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

} // namespace Host
