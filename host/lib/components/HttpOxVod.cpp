#include "components/HttpOxVod.h"

#include "components/HostFactory.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "media/MediaReader.h"
#include "media/PrivateFrameMaker.h"

#include <Corsa/MediaFrame.h>
#include <Flumen/SdpMaker.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

// The value of "key=" at the start of the text or after a '&'; empty when absent.
std::string optionOf(const std::string& content, const char* key)
{
    const std::string needle = std::string(key) + "=";
    for (size_t at = content.find(needle); at != std::string::npos; at = content.find(needle, at + 1)) {
        if (at != 0 && content[at - 1] != '&') continue;
        const size_t from = at + needle.size();
        const size_t end = content.find('&', from);
        return content.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    return std::string();
}

// "YYYY_MM_DD_hh_mm_ss"; false for anything else.
bool readUrlTime(const std::string& text, Fundus::CTime& time)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d_%2d_%2d_%2d_%2d_%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        static_cast<size_t>(used) != text.size())
        return false;
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    time = Fundus::CTime(y, mo, d, h, mi, s);
    return true;
}

bool bareName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "." && name != "..";
}

// A recording made ready to play: its reader, its time span and the
// description of its tracks, learnt from its first key frame and audio frame.
struct OpenedRecording {
    std::unique_ptr<CRecordingStreamSource, void (*)(CRecordingStreamSource*)> reader{
        nullptr, [](CRecordingStreamSource* r) { r->destroy(); }};
    Fundus::CTime begin{uint64_t(0)};
    Fundus::CTime end{uint64_t(0)};
    int64_t fileSize = -1;
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
};

// How far into a file the first key frame and audio frame are looked for.
constexpr int probeFrameLimit = 600;

void probeTracks(CMediaReader& probe, OpenedRecording& opened)
{
    const MediaInfo& info = probe.info();
    CPrivateFrameMaker maker;
    maker.setVideoInfo(info.video);
    maker.setAudioInfo(info.audio);
    CSdpMaker sdp;
    // One audio track is what a file of the host's carries.
    opened.audio.channelCount = 1;
    opened.audio.tracks[0].configured = 1;
    ElementaryFrame frame;
    for (int i = 0; i < probeFrameLimit && probe.readFrame(frame) == 0; ++i) {
        const bool wantVideo = info.hasVideo && opened.video.valid == 0 && frame.isVideo() && frame.key;
        const bool wantAudio = info.hasAudio && opened.audio.valid == 0 && frame.isAudio();
        if (wantVideo || wantAudio) {
            Corsa::CMediaFrame media(maker.makePacket(frame, 0, 0, 0));
            if (media.valid() && wantVideo) sdp.init_video_encode_info(media, opened.video);
            if (media.valid() && wantAudio) sdp.init_audio_encode_info(media, opened.audio);
        }
        if ((!info.hasVideo || opened.video.valid != 0) && (!info.hasAudio || opened.audio.valid != 0)) break;
    }
}

// The recording a content text names, or false when it cannot be played.
bool openRecording(const CRecordings& recordings, const std::string& content, OpenedRecording& opened)
{
    HttpOxVodRequest request;
    if (!parseHttpOxVodContent(content, request)) return false;
    std::string name = request.file;
    if (name.empty()) {
        const std::string prefix = "ch" + std::to_string(request.channel) + "_";
        for (const CRecordings::Entry& entry : recordings.list()) {
            if (entry.name.compare(0, prefix.size(), prefix) == 0) {
                name = entry.name;
                break;
            }
        }
        if (name.empty()) return false;
    }
    std::string error;
    CMediaReader probe;
    if (recordings.open(name, probe, error) < 0) return false;
    const int64_t durationUs = probe.info().durationUs;
    opened.fileSize = probe.info().fileSize;
    probeTracks(probe, opened);
    opened.reader.reset(new CRecordingStreamSource());
    if (opened.reader->open(recordings, name, error) < 0) return false;
    const uint64_t seconds = static_cast<uint64_t>((durationUs + 999999) / 1000000);
    if (request.file.empty()) {
        // By time the recording stands for the span asked, from its first frame.
        opened.reader->setBaseUtc(request.start.makeTime());
        if (!opened.reader->setRange(request.start, request.end)) return false;
        opened.begin = request.start;
        const Fundus::CTime fileEnd(request.start.makeTime() + seconds);
        opened.end = durationUs > 0 && fileEnd < request.end ? fileEnd : request.end;
    } else {
        opened.end = Fundus::CTime(seconds);
    }
    return true;
}

// One recording played for one client of the private HTTP server.
class CHttpVod : public IHttpVodStream {
public:
    CHttpVod(const CRecordings& recordings, OpenedRecording&& opened)
        : m_recordings(recordings), m_opened(std::move(opened))
    {
    }
    ~CHttpVod() override { m_opened.reader->stop(readerProc()); }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CHttpVod"); }

    bool start(const HttpOxFrameProc& proc) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_proc = proc;
        }
        return m_opened.reader->start(readerProc());
    }
    int stop(const HttpOxFrameProc&) override
    {
        // Returns once the reading thread has left the frame procedure.
        m_opened.reader->stop(readerProc());
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = HttpOxFrameProc();
        return 0;
    }
    bool pause() override { return m_opened.reader->pause(); }
    bool resume() override { return m_opened.reader->resume(); }
    bool setSpeed(float speed) override { return m_opened.reader->setSpeed(speed); }
    bool getTime(Fundus::CTime& time) override { return m_opened.reader->getTime(time); }
    bool seekByTime(const Fundus::CTime& time) override { return m_opened.reader->seekByTime(time); }
    bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = m_opened.begin;
        end = m_opened.end;
        return true;
    }
    bool isPlayCompleted() override
    {
        // A file damaged past reading ends the play too, but broken.
        int type = 0, error = 0;
        return m_opened.reader->getPacketType(type) && type == Stream::IStreamSource::packetEnd &&
               m_opened.reader->getError(error) && error == 0;
    }
    // The tracks are known from the start: the description is never asynchronous.
    bool initAsynSdp(const HttpOxSdpProc&) override { return false; }
    bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) override
    {
        if (m_opened.video.valid == 0) return false;
        video = m_opened.video;
        audio = m_opened.audio;
        return true;
    }
    int getOption(int which, void* value, int length) override
    {
        // Reverse play is not offered: a scale is only a speed.
        if (which != 0 || value == nullptr || length < 1) return -1;
        *static_cast<uint8_t*>(value) = 0;
        return 0;
    }
    bool setScale(float scale, int) override { return m_opened.reader->setScale(scale); }
    bool getStreamInfo(Json::Value&) override { return false; }
    int getFileSize(uint64_t& size) override
    {
        if (m_opened.fileSize < 0) return -1;
        size = static_cast<uint64_t>(m_opened.fileSize);
        return 0;
    }
    // The library has stopped the play; the next start plays the new recording.
    bool update(const std::string& url) override
    {
        OpenedRecording next;
        if (!openRecording(m_recordings, url, next)) return false;
        m_opened.reader->stop(readerProc());
        m_opened = std::move(next);
        return true;
    }
    bool getFrameByTime(const std::string&, uint64_t, unsigned int, bool, void*) override { return false; }
    int clearFrameState() override { return 0; }
    int setOperId(unsigned int) override { return 0; }

private:
    Stream::IStreamSource::FrameProc readerProc() { return Stream::IStreamSource::FrameProc(&CHttpVod::onFrame, this); }

    void onFrame(const Stream::CMediaFrame& packet)
    {
        HttpOxFrameProc proc;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            proc = m_proc;
        }
        if (proc.empty()) return;
        // The empty packet after the last frame reaches the library as an invalid frame.
        Corsa::CMediaFrame frame;
        if (packet.valid() && packet.size() > 0) frame = Corsa::CMediaFrame(packet);
        proc(frame.getType() == Corsa::FrameType::audio ? 1 : 0, frame);
    }

    const CRecordings& m_recordings;
    OpenedRecording m_opened;
    std::mutex m_mutex;
    HttpOxFrameProc m_proc;
};

} // namespace

bool parseHttpOxVodContent(const std::string& content, HttpOxVodRequest& request)
{
    request = HttpOxVodRequest();
    const std::string first = content.substr(0, content.find('&'));
    if (first.find('=') == std::string::npos) {
        // By file: the name comes first, options follow.
        if (!bareName(first)) return false;
        request.file = first;
        return true;
    }
    int channel = 0, used = 0;
    const std::string text = optionOf(content, "channel");
    if (std::sscanf(text.c_str(), "%d%n", &channel, &used) != 1 || static_cast<size_t>(used) != text.size() ||
        channel < 1 || channel > 1024)
        return false;
    if (!readUrlTime(optionOf(content, "starttime"), request.start) ||
        !readUrlTime(optionOf(content, "endtime"), request.end) || request.end < request.start)
        return false;
    request.channel = channel;
    return true;
}

IHttpVodStream* CHttpVodStreamFactory::create(const std::string& content)
{
    OpenedRecording opened;
    if (!openRecording(m_recordings, content, opened)) return nullptr;
    return new CHttpVod(m_recordings, std::move(opened));
}

} // namespace Host
