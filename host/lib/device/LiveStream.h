#pragma once

#include "device/HostFrame.h"
#include "media/ClipFramePackets.h"
#include "media/LoopingReader.h"
#include "media/PrivateFrameMaker.h"

#include <Fundus/DeadlineSleep.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Host {

// The live stream of one channel: a media file played in a loop at its own
// pace, as an encoder would deliver it, in private frames with fresh time
// stamps (the frame clock starts at 0 when the stream starts and keeps rising
// across loops; UTC is the wall clock at the frame's delivery).
//
// Life cycle: the device creates it and ends it. open() checks the file and
// demuxes it into memory when it fits (see CLoopingReader); the stream's
// thread starts with the first attach() and plays the file from its start;
// it idles while nobody is attached and ends with close() or the
// destructor. Every consumer's procedure is called on that thread, one frame
// at a time, in order. detach() returns once the procedure is no longer
// running (unless called from inside it, where waiting could never end).
class CLiveStream {
public:
    CLiveStream(int channel, int stream);
    ~CLiveStream();
    CLiveStream(const CLiveStream&) = delete;
    CLiveStream& operator=(const CLiveStream&) = delete;

    // 0, or -1 with lastError() when the file cannot be played.
    int open(const std::string& path);
    // A stream fed from outside (a network source) in place of a file: no
    // thread of its own, feed() delivers on the feeder's thread with the same
    // consumer rules. name stands in for the path; info is what the frames
    // are said to hold. -1 when info has no video codec the host carries.
    int openFed(const std::string& name, const MediaInfo& info);
    bool fed() const { return m_fed; }
    // One frame of a fed stream, stamped with the stream's own frame clock.
    // Video before the first key frame after the consumers came is dropped,
    // so that every consumer starts from one. False when not fed or the
    // frame cannot be packed.
    bool feed(const ElementaryFrame& frame);
    void close();

    const MediaInfo& info() const { return m_info; }
    const std::string& path() const { return m_path; }
    const std::string& lastError() const { return m_error; }

    enum AttachResult : int {
        attachDone = 0,
        attachRefused = -1, // empty procedure, or the stream is not open
        attachAlready = -2, // the procedure is attached already
    };
    int attach(const HostFrameProc& proc);
    // 0 detached, -1 not attached.
    int detach(const HostFrameProc& proc);
    int consumers() const;

    // A file cannot encode a new key frame, and skipping ahead to the next
    // one would make every other viewer lose pictures: the request is only
    // counted and logged; the library serves a new viewer from its cache.
    void requestKeyFrame();
    uint64_t keyFrameRequests() const;

private:
    void run();
    bool waitForConsumers(std::unique_lock<std::mutex>& lock);
    void deliver(const HostFrame& frame);

    const int m_channel;
    const int m_stream;
    std::string m_path;
    std::string m_error;
    MediaInfo m_info;
    // Opened and read ahead by open(), then the stream thread's alone.
    CLoopingReader m_reader;
    // The packets of a clip held whole, made by open(); then the stream thread's.
    CClipFramePackets m_packets;

    mutable std::mutex m_mutex;          // consumers and state
    std::condition_variable m_wake;
    // Replaced whole when a consumer attaches or detaches, so that a frame's
    // delivery holds the list it runs with instead of copying it.
    using Consumers = std::vector<HostFrameProc>;
    std::shared_ptr<const Consumers> m_consumers = std::make_shared<const Consumers>();
    bool m_stopping = false;
    // The stream thread's wait for a frame's time, cut by close().
    Fundus::CDeadlineSleep m_pace;
    uint64_t m_keyRequests = 0;
    std::thread m_thread;
    std::thread::id m_threadId;

    std::mutex m_deliverMutex;           // held while procedures run

    // Fed mode; the feed state is guarded by m_deliverMutex.
    bool m_fed = false;
    CPrivateFrameMaker m_fedMaker;
    uint32_t m_fedSequence = 0;
    bool m_fedWaitKey = true;
    bool m_fedStarted = false;
    int64_t m_fedBaseUs = 0;
    int64_t m_fedLastMs[2] = {-1, -1};
};

} // namespace Host
