#pragma once

#include "device/Recordings.h"
#include "media/MediaReader.h"
#include "media/PrivateFrameMaker.h"

#include "Stream/StreamSource.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Host {

// "StreamSource" reader of one recording (class id "Local.MediaFileStream"):
// a thread reads the file and hands each frame, as a private frame with the
// recording's own times, to the frame procedure; an empty packet follows the
// last frame, with packet type 2. Paced by the frames' times and the speed
// unless the option "Pace" is false.
class CRecordingStreamSource : public Stream::IStreamSource {
public:
    CRecordingStreamSource() = default;
    ~CRecordingStreamSource() override;

    // 0, or -1 with `error` (name not bare, missing, unreadable).
    int open(const CRecordings& recordings, const std::string& name, std::string& error);

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool pause() override;
    bool resume() override;
    bool setSpeed(float speed) override;
    bool getSpeed(float& speed) override;
    bool seek(uint32_t pos, int origin) override;
    bool seekByTime(const Fundus::CTime& time) override;
    bool getTime(Fundus::CTime& time) override;
    bool getError(int& code) override;
    // Plays from `start` and ends after `end` (both UTC, as seekByTime);
    // positions 0 from the start and 0 from the end then stand for them.
    bool setRange(const Fundus::CTime& start, const Fundus::CTime& end) override;
    bool seekByTimeEx(uint64_t utcSeconds) override;
    bool getTimeEx(uint64_t& utcSeconds) override;
    bool setOptions(const Json::Value& options) override;
    bool getPacketType(int& type) override;
    // The same pace as setSpeed; reverse play is not offered.
    bool setScale(float scale) override;
    bool limitEx(uint64_t startUtc, uint64_t endUtc) override;

    // Moves to the key frame at or before a file time (microseconds from
    // the first frame); false when the file cannot go there.
    bool seekToFileTime(int64_t us);

    // Wall-clock time (UTC seconds) the file's first frame stands for.
    void setBaseUtc(uint64_t utc) { m_baseUtc = utc; }

private:
    void run(uint64_t generation);
    // Moves the reading point to a file time (lock held); false when the file cannot go there.
    bool moveToTime(int64_t us);
    void stopThread();
    // Whether the reading thread of `generation` should go on (lock held).
    bool current(uint64_t generation) const { return m_running && generation == m_generation; }

    CMediaReader m_reader;
    CPrivateFrameMaker m_maker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    FrameProc m_proc;
    bool m_running = false;
    bool m_paused = false;
    bool m_pace = true;
    float m_speed = 1.0f;
    int m_packetType = 0;
    int m_error = 0;
    int64_t m_positionUs = -1;   // file time of the last frame handed out
    uint64_t m_baseUtc = 0;
    int64_t m_endUs = -1;        // file time the range ends at, -1 none
    int64_t m_startUs = -1;      // file time the range starts at, -1 none
    uint32_t m_sequence = 0;
    bool m_seeked = false;       // the pacing clock restarts after a seek, resume or new speed
    bool m_moved = false;        // a seek moved the reading point
    // A thread stopped from its own frame procedure is let go, not joined:
    // each start begins a new generation, and the object waits at its end
    // for every thread still finishing.
    uint64_t m_generation = 0;
    int m_activeThreads = 0;
    std::condition_variable m_threadDone;
};

// Factory of recording readers: create(file, protocol) opens the named
// recording of the device's folder; null for a name that is not bare or a
// file that cannot be read. create(description, protocol) takes an object
// (or the first object of an array): "File" names the recording, else the
// first recording whose name starts with "ch<Channel>_" is the channel's;
// "StartTime" / "StartTimeRealUTC" give the time the recording begins at.
class CRecordingStreamSourceFactory : public Stream::IStreamSource::IFactory {
public:
    explicit CRecordingStreamSourceFactory(const CRecordings& recordings) : m_recordings(recordings) {}
    const char* getClassID() override { return "Local.MediaFileStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* create(const std::string& file, const std::string& protocol) override;
    Component::IUnknown* create(const Json::Value& description, const std::string& protocol) override;

private:
    const CRecordings& m_recordings;
};

} // namespace Host
