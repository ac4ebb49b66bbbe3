#pragma once

#include "device/Recordings.h"
#include "media/MediaFileWriter.h"
#include "media/PrivateFrameParser.h"

#include "Flumen/IStreamSink.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// The host's sink of a stream a client pushes (ANNOUNCE/RECORD): what it
// receives becomes a recording of the media folder, "ch<index>_<UTC start
// yyyyMMddHHmmss>.mp4", which the playback URLs of that channel then serve.
// The file is written under a hidden name and gets its own name only once
// it is complete, so that no playback opens a half-written file.
class CPushRecordingSink : public Ostrel::Flumen::IStreamSink {
public:
    // `finalPath` is the recording's name in the folder; `partPath` the
    // hidden name it is written under.
    CPushRecordingSink(std::string finalPath, std::string partPath);
    ~CPushRecordingSink() override;

    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    int rev_query() override { return -1; } // every media the client sends
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
    int stop() override;
    // After a refused frame: whether the recording failed for good.
    int getErrorCode(int& code) override;

    // The recording a push to `content` (the URL's path and query) makes
    // in `recordings`' folder at `utcSeconds`; false without a folder.
    static bool recordingNameFor(const CRecordings& recordings, const std::string& content, uint64_t utcSeconds,
                                 std::string& name);

private:
    // Starts the file once the tracks are known: a video key frame and an
    // audio frame seen, or enough frames held that no audio is coming.
    void startWhenTracksKnown(bool force);
    void finish();

    std::mutex m_mutex;
    std::string m_finalPath;
    std::string m_partPath;
    CPrivateFrameParser m_parser;
    CMediaFileWriter m_writer;
    VideoTrackInfo m_video;
    AudioTrackInfo m_audio;
    std::vector<ElementaryFrame> m_held;
    bool m_keySeen = false;
    bool m_started = false;
    bool m_failed = false;
    bool m_finished = false;
    long m_refused = 0;
};

// Makes the push sinks of the sample host; the RTSP server calls `create`
// with the pushed URL's content.
class CPushRecordings {
public:
    explicit CPushRecordings(const CRecordings& recordings) : m_recordings(recordings) {}
    Ostrel::Flumen::IStreamSink* create(const char* content);

private:
    const CRecordings& m_recordings;
};

} // namespace Host
