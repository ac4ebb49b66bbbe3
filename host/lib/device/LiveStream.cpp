#include "device/LiveStream.h"

#include "device/EncoderRecord.h"

#include <Corsa/PrintLog.h>

#include <algorithm>
#include <chrono>

namespace Host {

namespace {

using Clock = std::chrono::steady_clock;

// A fed stream's time stamps further than this behind or ahead of its clock
// are a jump (behind: more than a reordered frame's distance).
constexpr int64_t fedJumpBackMs = 1000;
constexpr int64_t fedJumpAheadMs = 5000;
// Where the clock goes on after a jump: about one frame later.
constexpr int64_t fedStepMs = 40;
// Reading ahead stops this long before a frame is due: about the time one
// large frame takes to demux.
constexpr std::chrono::microseconds readAheadMarginUs{3000};

double wallClockSeconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

} // namespace

CLiveStream::CLiveStream(int channel, int stream) : m_channel(channel), m_stream(stream) {}

CLiveStream::~CLiveStream()
{
    close();
}

int CLiveStream::open(const std::string& path)
{
    close();
    m_fed = false;
    m_path.clear();
    if (m_reader.open(path) != 0) {
        m_error = m_reader.lastError();
        return -1;
    }
    // The clip is demuxed now, as an encoder is ready before anyone watches:
    // plays take its frames from memory (a clip too large for that is read
    // as it plays).
    while (m_reader.readAhead()) {
    }
    m_path = path;
    m_info = m_reader.info();
    // And its packets, so that no pass of the play makes them.
    m_packets.clear();
    if (m_reader.playsFromMemory()) {
        CPrivateFrameMaker maker;
        maker.setVideoInfo(m_info.video);
        maker.setAudioInfo(m_info.audio);
        m_packets.prepare(maker, m_reader.heldPass(), encoderRecordSize());
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    m_pace.reset();
    return 0;
}

int CLiveStream::openFed(const std::string& name, const MediaInfo& info)
{
    close();
    if (!info.hasVideo || privateEncodeType(info.video.codec) < 0) {
        m_error = "no video codec to carry";
        return -1;
    }
    m_packets.clear();
    m_path = name;
    m_info = info;
    m_fed = true;
    m_fedMaker.setVideoInfo(info.video);
    m_fedMaker.setAudioInfo(info.audio);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    return 0;
}

bool CLiveStream::feed(const ElementaryFrame& frame)
{
    if (!m_fed)
        return false;
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    std::shared_ptr<const Consumers> consumers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        consumers = m_consumers;
        m_threadId = std::this_thread::get_id(); // a procedure's detach must not wait for itself
    }
    if (consumers->empty()) {
        m_fedWaitKey = true;
        return true;
    }
    if (frame.isVideo() && frame.key)
        m_fedWaitKey = false;
    if (m_fedWaitKey)
        return true;
    // The clock follows the feeder's time stamps, rising per kind whatever
    // they do; a jump (a new peer, a feeder's restart) continues the clock
    // a frame after where it was instead of stalling or leaping with it.
    const int kind = frame.isVideo() ? 0 : 1;
    const int64_t newestMs = std::max(m_fedLastMs[0], m_fedLastMs[1]);
    const int64_t sinceBaseMs = (frame.ptsUs - m_fedBaseUs) / 1000;
    if (!m_fedStarted || sinceBaseMs < newestMs - fedJumpBackMs || sinceBaseMs > newestMs + fedJumpAheadMs) {
        m_fedBaseUs = frame.ptsUs - (m_fedStarted ? (newestMs + fedStepMs) * 1000 : 0);
        m_fedStarted = true;
    }
    const int64_t ms = std::max<int64_t>((frame.ptsUs - m_fedBaseUs) / 1000, m_fedLastMs[kind] + 1);
    m_fedLastMs[kind] = ms;
    HostFrame out;
    out.codec = frame.codec;
    out.type = frame.isVideo() ? (frame.key ? 'I' : 'P') : 'A';
    out.sequence = m_fedSequence;
    out.ptsMs = static_cast<uint64_t>(ms);
    out.utc = wallClockSeconds();
    out.channel = m_channel;
    out.stream = m_stream;
    // Made with the encoder's record: its users take the packet as it is
    // instead of a copy of every frame with the record added.
    out.packet = m_fedMaker.makePacket(frame, m_fedSequence, out.ptsMs, static_cast<uint64_t>(out.utc),
                                       encoderRecordSize());
    if (!writeEncoderRecord(out, out.packet))
        return false;
    ++m_fedSequence;
    for (const HostFrameProc& proc : *consumers)
        proc(out);
    return true;
}

void CLiveStream::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_consumers = std::make_shared<const Consumers>();
    }
    m_wake.notify_all();
    m_pace.cut();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach(); // closed from a frame procedure: the thread ends by itself
        else
            m_thread.join();
    }
}

int CLiveStream::attach(const HostFrameProc& proc)
{
    if (proc.empty())
        return attachRefused;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_path.empty() || m_stopping)
        return attachRefused;
    if (std::find(m_consumers->begin(), m_consumers->end(), proc) != m_consumers->end())
        return attachAlready;
    auto consumers = std::make_shared<Consumers>(*m_consumers);
    consumers->push_back(proc);
    m_consumers = std::move(consumers);
    if (!m_fed && !m_thread.joinable()) {
        m_thread = std::thread(&CLiveStream::run, this);
        m_threadId = m_thread.get_id();
    }
    m_wake.notify_all();
    return attachDone;
}

int CLiveStream::detach(const HostFrameProc& proc)
{
    bool onStreamThread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto consumers = std::make_shared<Consumers>(*m_consumers);
        if (std::erase(*consumers, proc) == 0)
            return -1;
        m_consumers = std::move(consumers);
        onStreamThread = std::this_thread::get_id() == m_threadId;
    }
    // Delivery holds this lock while procedures run: taking it once means the
    // procedure has returned and will not be called again.
    if (!onStreamThread)
        std::lock_guard<std::mutex> wait(m_deliverMutex);
    return 0;
}

int CLiveStream::consumers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_consumers->size());
}

void CLiveStream::requestKeyFrame()
{
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = ++m_keyRequests;
    }
    CORSA_LOG(Corsa::logInfo, "channel %d stream %d: key frame requested (%llu so far), the file plays on\n",
              m_channel + 1, m_stream, static_cast<unsigned long long>(count));
}

uint64_t CLiveStream::keyFrameRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyRequests;
}

bool CLiveStream::waitForConsumers(std::unique_lock<std::mutex>& lock)
{
    m_wake.wait(lock, [this] { return m_stopping || !m_consumers->empty(); });
    return !m_stopping;
}

void CLiveStream::deliver(const HostFrame& frame)
{
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    std::shared_ptr<const Consumers> consumers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        consumers = m_consumers;
    }
    for (const HostFrameProc& proc : *consumers)
        proc(frame);
}

void CLiveStream::run()
{
    const Clock::time_point created = Clock::now();
    CLoopingReader& reader = m_reader;
    CPrivateFrameMaker maker;
    maker.setVideoInfo(m_info.video);
    maker.setAudioInfo(m_info.audio);
    CClipFramePackets& packets = m_packets;
    bool readerOpen = true; // by open()
    bool playing = false;
    uint32_t sequence = 0;
    // Frame clock = media time - mediaBase + clockBase; due at steadyStart + (media time - mediaBase).
    int64_t mediaBaseUs = 0, clockBaseUs = 0;
    Clock::time_point steadyStart;
    int64_t lastClockUs[2] = {-1, -1};
    // The reader's own frame, not a copy: a clip played from memory hands
    // out the frames it holds.
    std::shared_ptr<const ElementaryFrame> held;
    int64_t shiftUs = 0;

    auto rebase = [&](int64_t mediaUs) {
        mediaBaseUs = mediaUs;
        steadyStart = Clock::now();
        int64_t sinceCreated = std::chrono::duration_cast<std::chrono::microseconds>(steadyStart - created).count();
        clockBaseUs = std::max({sinceCreated, lastClockUs[0] + 1000, lastClockUs[1] + 1000});
    };

    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_consumers->empty()) {
                playing = false;
                if (!waitForConsumers(lock))
                    return;
            }
            if (m_stopping)
                return;
        }
        if (!readerOpen) {
            packets.clear(); // the frames of the clip opened again are new
            if (reader.open(m_path) != 0) {
                CORSA_LOG(Corsa::logError, "channel %d stream %d: %s\n", m_channel + 1, m_stream,
                          reader.lastError().c_str());
                std::unique_lock<std::mutex> lock(m_mutex);
                // The file may come back (being replaced); try again in a while.
                if (m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; }))
                    return;
                continue;
            }
            readerOpen = true;
            playing = false;
        }
        if (!playing) {
            // Every start plays the file from its beginning, a key frame first.
            if (reader.rewind() != 0) {
                readerOpen = false;
                continue;
            }
            playing = true;
            rebase(0);
        }

        held.reset(); // a frame read from the file lets the reader use its storage again
        if (reader.nextFrame(held, shiftUs) != 0) {
            CORSA_LOG(Corsa::logError, "channel %d stream %d: %s\n", m_channel + 1, m_stream,
                      reader.lastError().c_str());
            readerOpen = false;
            continue;
        }
        const ElementaryFrame& frame = *held;
        int64_t mediaUs = std::max<int64_t>(0, frame.ptsUs + shiftUs - mediaBaseUs);
        Clock::time_point due = steadyStart + std::chrono::microseconds(mediaUs);
        // A clip opened again after an error is read ahead in the wait for
        // a frame's time, so that later passes play from memory again (one
        // held whole has nothing to read: no clock read for it).
        while (!reader.playsFromMemory() && Clock::now() + readAheadMarginUs < due && reader.readAhead()) {
        }
        // Nothing but close() wakes the wait early: a plain sleep to the
        // frame's time, which close() cuts short.
        if (m_pace.sleepUntil(due) == Fundus::CDeadlineSleep::sleepCut)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            if (m_consumers->empty())
                continue;
        }
        int kind = frame.isVideo() ? 0 : 1;
        int64_t clockUs = std::max(clockBaseUs + mediaUs, lastClockUs[kind] + 1);
        lastClockUs[kind] = clockUs;

        HostFrame out;
        out.codec = frame.codec;
        out.type = frame.isVideo() ? (frame.key ? 'I' : 'P') : 'A';
        out.sequence = sequence;
        out.ptsMs = static_cast<uint64_t>(clockUs / 1000);
        out.utc = wallClockSeconds();
        out.channel = m_channel;
        out.stream = m_stream;
        // A clip held whole hands out the same frames pass after pass: their
        // packets are made once. Anything else gets a packet per delivery.
        if (reader.playsFromMemory()) {
            out.packet = packets.packetFor(maker, held, sequence, out.ptsMs, static_cast<uint64_t>(out.utc),
                                           encoderRecordSize());
        } else {
            packets.clear();
            out.packet = maker.makePacket(frame, sequence, out.ptsMs, static_cast<uint64_t>(out.utc),
                                          encoderRecordSize());
        }
        if (!writeEncoderRecord(out, out.packet))
            continue;
        ++sequence;
        deliver(out);
    }
}

} // namespace Host
