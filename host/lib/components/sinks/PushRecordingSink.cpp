#include "components/sinks/PushRecordingSink.h"

#include "Corsa/PrintLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace Host {

namespace fs = std::filesystem;

namespace {

// Frames held at most while the tracks are not known yet (some seconds of
// video and audio); the file then starts with what was seen.
constexpr size_t heldFramesLimit = 400;
// Channels a push may name ("channel=N", from 1, as the playback URLs).
constexpr int channelLimit = 999;

int channelIndexOf(const std::string& content)
{
    const size_t at = content.find("channel=");
    if (at == std::string::npos)
        return 0;
    int channel = 0;
    for (size_t i = at + 8; i < content.size() && i < at + 12 && content[i] >= '0' && content[i] <= '9'; ++i)
        channel = channel * 10 + (content[i] - '0');
    return channel >= 1 && channel <= channelLimit ? channel - 1 : 0;
}

std::string utcStamp(uint64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &parts);
    return text;
}

} // namespace

CPushRecordingSink::CPushRecordingSink(std::string finalPath, std::string partPath)
    : m_finalPath(std::move(finalPath)), m_partPath(std::move(partPath))
{
}

CPushRecordingSink::~CPushRecordingSink() { finish(); }

int CPushRecordingSink::init(Corsa::SourceEventProc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_writer.open(m_partPath, "mp4") != 0) {
        CORSA_LOG(Corsa::logError, "flumen-host: cannot record the pushed stream: %s\n", m_writer.lastError().c_str());
        return -1;
    }
    return 0;
}

int CPushRecordingSink::put(int, Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed || m_finished)
        return -1;
    ElementaryFrame elementary;
    if (m_parser.toElementary(frame.getBuffer(), frame.size(), elementary) != 0) {
        // A frame of a codec the host does not carry, or a broken one: left out.
        ++m_refused;
        return -1;
    }
    if (!m_started) {
        PrivateFrameView view;
        CPrivateFrameParser peek;
        if (peek.parse(frame.getBuffer(), frame.size(), view) == 0) {
            if (elementary.isVideo() && view.video.codec != MediaCodec::unknown && view.video.width > 0)
                m_video = view.video;
            else if (elementary.isVideo() && m_video.codec == MediaCodec::unknown)
                m_video.codec = elementary.codec;
            if (elementary.isAudio() && m_audio.codec == MediaCodec::unknown)
                m_audio = view.audio;
        }
        m_keySeen = m_keySeen || (elementary.isVideo() && elementary.key);
        m_held.push_back(std::move(elementary));
        startWhenTracksKnown(m_held.size() >= heldFramesLimit);
        return m_failed ? -1 : 0;
    }
    if (m_writer.write(elementary) != 0) {
        CORSA_LOG(Corsa::logError, "flumen-host: recording the pushed stream failed: %s\n",
                  m_writer.lastError().c_str());
        m_failed = true;
        return -1;
    }
    return 0;
}

void CPushRecordingSink::startWhenTracksKnown(bool force)
{
    const bool hasVideo = m_video.codec != MediaCodec::unknown;
    const bool hasAudio = m_audio.codec != MediaCodec::unknown;
    if (!force && !((m_keySeen && hasAudio) || (!hasVideo && hasAudio && m_held.size() >= heldFramesLimit)))
        return;
    if (hasVideo)
        m_writer.setVideoInfo(m_video);
    if (hasAudio)
        m_writer.setAudioInfo(m_audio);
    m_started = true;
    for (const ElementaryFrame& held : m_held)
        if (m_writer.write(held) != 0) {
            CORSA_LOG(Corsa::logError, "flumen-host: recording the pushed stream failed: %s\n",
                      m_writer.lastError().c_str());
            m_failed = true;
            break;
        }
    m_held.clear();
    m_held.shrink_to_fit();
}

int CPushRecordingSink::getErrorCode(int& code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    code = m_failed ? errRecordFailed : errDropFrame;
    return 0;
}

int CPushRecordingSink::stop()
{
    finish();
    return 0;
}

void CPushRecordingSink::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
        return;
    m_finished = true;
    // A short push that never showed its audio is still kept.
    if (!m_started && !m_failed && !m_held.empty())
        startWhenTracksKnown(true);
    const bool complete = m_writer.close() == 0 && !m_failed && m_writer.framesWritten() > 0;
    std::error_code ec;
    if (!complete) {
        fs::remove(m_partPath, ec);
        CORSA_LOG(Corsa::logWarn, "flumen-host: pushed stream left no recording (%ld frames written, %ld refused)\n",
                  m_writer.framesWritten(), m_refused);
        return;
    }
    fs::rename(m_partPath, m_finalPath, ec);
    if (ec) {
        fs::remove(m_partPath, ec);
        CORSA_LOG(Corsa::logError, "flumen-host: cannot keep the pushed recording\n");
        return;
    }
    CORSA_LOG(Corsa::logInfo, "flumen-host: pushed stream recorded as %s (%ld frames)\n",
              fs::path(m_finalPath).filename().c_str(), m_writer.framesWritten());
}

bool CPushRecordingSink::recordingNameFor(const CRecordings& recordings, const std::string& content,
                                          uint64_t utcSeconds, std::string& name)
{
    if (recordings.folder().empty())
        return false;
    const std::string stem = "ch" + std::to_string(channelIndexOf(content)) + "_" + utcStamp(utcSeconds);
    std::error_code ec;
    // Two pushes that start in the same second get names of their own.
    for (int n = 0; n < 100; ++n) {
        name = stem + (n == 0 ? std::string() : '_' + std::to_string(n)) + ".mp4";
        if (!fs::exists(recordings.folder() + "/" + name, ec) &&
            !fs::exists(recordings.folder() + "/." + name + ".part", ec))
            return true;
    }
    return false;
}

Ostrel::Flumen::IStreamSink* CPushRecordings::create(const char* content)
{
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::string name;
    if (!CPushRecordingSink::recordingNameFor(m_recordings, content ? content : "", now, name)) {
        CORSA_LOG(Corsa::logError, "flumen-host: a pushed stream needs a recordings folder\n");
        return nullptr;
    }
    const std::string& folder = m_recordings.folder();
    return new CPushRecordingSink(folder + "/" + name, folder + "/." + name + ".part");
}

} // namespace Host
