/*
 * Resolves RTMP play names to components: a live name to one fed from a channel's stream, a "vod/"
 * name to one wrapped around a recording reader. For a recording, the factory opens the file once
 * to learn its duration and again for the reader that plays it. The component then owns that
 * reader, passes the play controls on to it and hands its packets to the library's procedure
 * through onFrame.
 */
#include "components/RtmpComponents.h"

#include "components/HostFactory.h"
#include "components/LiveFrameFeed.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "device/LiveStream.h"

#include <cstdio>
#include <mutex>

namespace Host {

using Ostrel::Flumen::IRtmpLiveStream;
using Ostrel::Flumen::IRtmpVodStream;

// "live/3" gives channel 2 and stream 0, "live/3/1" the same channel and stream 1. "live/0",
// "live/3/" and "live/3x" are refused, and the outputs then stay as they were.
bool parseRtmpLiveName(const std::string& name, int& channel, int& stream)
{
    int c = 0, s = 0, used = 0;
    if (std::sscanf(name.c_str(), "live/%d%n", &c, &used) != 1 || c < 1) return false;
    const char* rest = name.c_str() + used;
    if (*rest == '/') {
        int more = 0;
        if (std::sscanf(rest, "/%d%n", &s, &more) != 1 || s < 0) return false;
        rest += more;
    }
    if (*rest != '\0') return false;
    channel = c - 1;
    stream = s;
    return true;
}

bool parseRtmpVodName(const std::string& name, std::string& recording)
{
    if (name.rfind("vod/", 0) != 0) return false;
    recording = name.substr(4);
    // Players name MP4 and FLV files "mp4:NAME" and "flv:NAME"; some leave
    // the file's extension out after the prefix (our own client does, for
    // "vod/NAME.mp4"), so a NAME without one gets the prefix's.
    for (const char* prefix : {"mp4:", "flv:"})
        if (recording.rfind(prefix, 0) == 0) {
            // "mp4:clip" becomes "clip.mp4", the prefix without its colon serving as the
            // extension; "mp4:clip.flv" keeps its own.
            recording = recording.substr(4);
            if (!recording.empty() && recording.find('.') == std::string::npos)
                recording += '.' + std::string(prefix, 3);
        }
    // Tested on the stripped name, so that "vod/mp4:.." is refused just as "vod/.." is. By now the
    // output has been written, so callers must not use it after false.
    return !recording.empty() && recording.find('/') == std::string::npos && recording.find('\\') == std::string::npos &&
           recording != "." && recording != "..";
}

namespace {

class CRtmpLive : public TLiveFeedComponent<IRtmpLiveStream> {
public:
    explicit CRtmpLive(CLiveStream* stream) : TLiveFeedComponent(stream, "CRtmpLive") {}
    // The library builds the SDP from the frames.
    bool setSdpProc(const SdpProc&) override { return false; }
    void checkAudioInfo(uint8_t*) override {}
};

// A recording, read by the host's recording reader; its clock starts at
// the time 0, so the file range is [0, duration].
class CRtmpVod : public IRtmpVodStream {
public:
    CRtmpVod(CRecordingStreamSource* reader, int64_t durationUs) : m_reader(reader), m_durationUs(durationUs) {}
    ~CRtmpVod() override
    {
        // Stopped before it is released, so that the reading thread has left onFrame by the time
        // this object goes.
        m_reader->stop(Stream::IStreamSource::FrameProc(&CRtmpVod::onFrame, this));
        m_reader->destroy();
    }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CRtmpVod"); }

    bool start(const FrameProc& proc) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_proc = proc;
        }
        return m_reader->start(Stream::IStreamSource::FrameProc(&CRtmpVod::onFrame, this));
    }
    bool stop(const FrameProc&) override
    {
        // The mutex is not held here: the stop waits for the reading thread, which may be in
        // onFrame about to take it. The procedure is cleared only afterwards, so frames still
        // under way reach it.
        const bool r = m_reader->stop(Stream::IStreamSource::FrameProc(&CRtmpVod::onFrame, this));
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = FrameProc();
        return r;
    }
    // The play has moved the reader where it starts; it only runs on.
    bool restart() override { return m_reader->resume(); }
    bool pause() override { return m_reader->pause(); }
    bool resume() override { return m_reader->resume(); }
    bool setSpeed(float speed) override { return m_reader->setSpeed(speed); }
    bool getTime(Fundus::CTime& time) override { return m_reader->getTime(time); }
    bool seekByTime(const Fundus::CTime& time) override { return m_reader->seekByTime(time); }
    bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = Fundus::CTime(uint64_t(0));
        // Rounded up to whole seconds, so that the last part of a second stays inside the range:
        // 2500000 microseconds end at 3, 2000000 at 2.
        end = Fundus::CTime(static_cast<uint64_t>((m_durationUs + 999999) / 1000000));
        return true;
    }
    bool isPlayCompleted() override
    {
        int type = 0;
        return m_reader->getPacketType(type) && type == Stream::IStreamSource::packetEnd;
    }
    bool setSdpProc(const SdpProc&) override { return false; }

private:
    void onFrame(const Stream::CMediaFrame& packet)
    {
        FrameProc proc;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            proc = m_proc;
        }
        if (proc.empty()) return;
        Corsa::CMediaFrame frame;
        // A packet without data, such as the one after the last frame, is not dropped but handed
        // on as an invalid frame.
        if (packet.valid() && packet.size() > 0) frame = Corsa::CMediaFrame(packet);
        proc(0, frame);
    }

    // Owned by this object and given back through destroy(), not delete.
    CRecordingStreamSource* m_reader;
    int64_t m_durationUs;
    std::mutex m_mutex;
    FrameProc m_proc;
};

} // namespace

Component::IUnknown* CRtmpLiveFactory::make(CLiveStream* stream, int)
{
    return new CRtmpLive(stream);
}

Component::IUnknown* CRtmpVodFactory::create(const std::string& url)
{
    std::string name, error;
    if (!parseRtmpVodName(url, name)) return nullptr;
    CMediaReader probe;
    if (m_recordings.open(name, probe, error) < 0) return nullptr;
    const int64_t duration = probe.info().durationUs;
    auto* reader = new CRecordingStreamSource();
    if (reader->open(m_recordings, name, error) < 0) {
        // No component has taken the reader over yet, so it is released here.
        reader->destroy();
        return nullptr;
    }
    return new CRtmpVod(reader, duration);
}

std::vector<CComponentTable::Entry> CRtmpComponents::registrations()
{
    return {{&m_live, IRtmpLiveStream::IFactory::iid()}, {&m_vod, IRtmpVodStream::IFactory::iid()}};
}

// Rewrites a recording's name to its plain form and answers 1: "vod/mp4:clip" becomes
// "vod/clip.mp4". Any other name, live ones included, answers 0 and leaves the output alone.
int CRtmpComponents::mapUrl(const std::string& name, std::string& mapped)
{
    std::string recording;
    if (!parseRtmpVodName(name, recording)) return 0;
    mapped = "vod/" + recording;
    return 1;
}

} // namespace Host
