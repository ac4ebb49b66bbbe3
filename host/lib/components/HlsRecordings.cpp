#include "components/HlsRecordings.h"

#include "components/HostFactory.h"
#include "media/MediaReader.h"

#include <Corsa/MediaFrame.h>
#include <Flumen/HlsService.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Host {

namespace {

using Ostrel::Flumen::IRemoteFile;
using Ostrel::Flumen::SliceRecord;

// Slice starts (file time, ms): the first key frame, then the first key
// frame at least `sliceMs` after the previous start; the end is the file's.
bool scanSlices(const CRecordings& recordings, const std::string& name, int64_t sliceMs,
                std::vector<int64_t>& starts, int64_t& endMs, int64_t& firstMs)
{
    CMediaReader reader;
    std::string error;
    if (recordings.open(name, reader, error) < 0) return false;
    firstMs = reader.startTimeUs() / 1000;
    ElementaryFrame frame;
    endMs = 0;
    int rc = 0;
    while ((rc = reader.readFrame(frame)) == 0) {
        const int64_t ms = (frame.ptsUs - reader.startTimeUs()) / 1000;
        endMs = std::max(endMs, ms + frame.durationUs / 1000);
        if (!frame.isVideo() || !frame.key) continue;
        if (starts.empty() || ms - starts.back() >= sliceMs) starts.push_back(ms);
    }
    return rc == 1 && !starts.empty();
}

class CRemoteFile : public IRemoteFile {
public:
    CRemoteFile(std::unique_ptr<CRecordingStreamSource> reader, std::vector<int64_t> starts, int64_t endMs,
                int64_t firstMs)
        : m_reader(std::move(reader)), m_starts(std::move(starts)), m_endMs(endMs), m_firstMs(firstMs)
    {
        // The frames carry the file's own time stamps (ms).
        for (int64_t start : m_starts) m_marks.insert(start + m_firstMs);
    }
    ~CRemoteFile() override { m_reader->stop(Stream::IStreamSource::FrameProc()); }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CRemoteFile"); }

    bool start(const FrameProc& proc) override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (proc.empty()) return false;
            m_proc = proc;
            m_over = false;
        }
        return m_reader->start(Stream::IStreamSource::FrameProc(&CRemoteFile::onFrame, this));
    }
    void stop(const FrameProc&) override
    {
        m_reader->stop(Stream::IStreamSource::FrameProc());
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = FrameProc();
    }
    void pause() override { m_reader->pause(); }
    bool setSpeed(float speed) override { return m_reader->setSpeed(speed); }
    bool isPlayOver() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_over;
    }
    void getSliceInfo(std::vector<SliceRecord>& slices, std::string& startTime, int) override
    {
        slices.clear();
        for (size_t i = 0; i < m_starts.size(); ++i) {
            const int64_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : std::max(m_endMs, m_starts[i] + 1);
            slices.push_back({static_cast<uint32_t>(end - m_starts[i]), static_cast<uint32_t>(i)});
        }
        startTime.clear();
    }
    // The library builds the SDP from the first frames.
    bool init(const SdpProc&) override { return false; }
    // Frames flow from the first restart on: a resume before it (the seek of
    // the first play) only prepares the position.
    bool restart() override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_started = true;
        }
        return m_reader->resume();
    }
    void seekByIndex(unsigned int index) override
    {
        if (index >= m_starts.size()) return;
        bool over = false;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            over = m_over;
            m_over = false;
        }
        // Just past the slice's key frame: the reader goes to the key frame at or before it.
        m_reader->seekToFileTime((m_starts[index] + 1) * 1000);
        if (over) m_reader->start(Stream::IStreamSource::FrameProc(&CRemoteFile::onFrame, this));
    }
    void resume() override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_started) return;
        }
        m_reader->resume();
    }
    bool keepOpen(int, void*) override { return false; }
    void getAudioEncodeInfo(Ostrel::Flumen::AudioEncodeInfo&) override {}
    void getExtConfig(Json::Value&) override {}
    bool getErrorInfo(std::string&) override { return false; }

private:
    void onFrame(const Stream::CMediaFrame& in)
    {
        FrameProc proc;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            proc = m_proc;
            if (!in.valid()) m_over = true;
        }
        if (proc.empty()) return;
        if (!in.valid()) {
            Corsa::CMediaFrame end;
            proc(0, end);
            return;
        }
        Corsa::CMediaFrame media(static_cast<const Memory::CPacket&>(in));
        const int type = in.getType();
        media.setType(type);
        const uint64_t pts = in.getPts();
        media.setPts(pts, 0);
        media.setSequence(static_cast<int32_t>(in.getSequence()));
        if (Corsa::FrameType::isKey(type) && m_marks.count(static_cast<int64_t>(pts)) != 0)
            media.setSlice(Corsa::sliceFirst);
        proc(type == Corsa::FrameType::audio ? 1 : 0, media);
    }

    std::unique_ptr<CRecordingStreamSource> m_reader;
    std::vector<int64_t> m_starts;
    int64_t m_endMs = 0;
    int64_t m_firstMs = 0;
    std::set<int64_t> m_marks;
    std::mutex m_mutex;
    FrameProc m_proc;
    bool m_over = false;
    bool m_started = false;
};

} // namespace

bool parseHlsVodUrl(const std::string& url, std::string& name)
{
    const size_t at = url.find("/vod/");
    if (at == std::string::npos) return false;
    std::string rest = url.substr(at + 5);
    rest = rest.substr(0, rest.find_first_of("?"));
    if (rest.empty() || rest.find('/') != std::string::npos) return false;
    name = rest;
    return true;
}

Component::IUnknown* CRemoteFileFactory::create(const std::string& url)
{
    std::string name;
    if (!parseHlsVodUrl(url, name)) return nullptr;
    std::string path;
    if (!m_recordings.resolve(name, path)) {
        // "/vod/rec1" names "rec1.mp4" (the playlist URL carries no extension).
        std::string found;
        for (const auto& entry : m_recordings.list()) {
            const size_t dot = entry.name.rfind('.');
            if (dot != std::string::npos && entry.name.compare(0, dot, name) == 0 && dot == name.size()) {
                found = entry.name;
                break;
            }
        }
        if (found.empty()) return nullptr;
        name = found;
    }
    Ostrel::Flumen::HlsSliceConfig slice;
    Ostrel::Flumen::CHlsService::instance()->getConfig(Ostrel::Flumen::HlsConfigSlice, &slice);
    std::vector<int64_t> starts;
    int64_t endMs = 0, firstMs = 0;
    if (!scanSlices(m_recordings, name, std::max<int64_t>(1, slice.tsvodduration) * 1000, starts, endMs, firstMs))
        return nullptr;
    auto reader = std::make_unique<CRecordingStreamSource>();
    std::string error;
    if (reader->open(m_recordings, name, error) < 0) return nullptr;
    return new CRemoteFile(std::move(reader), std::move(starts), endMs, firstMs);
}

} // namespace Host
