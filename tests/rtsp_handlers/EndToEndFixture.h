#pragma once
// A running RTSP server in the test process: the listener and its session
// manager, the sample host's recordings served for playback, and a push
// sink that counts what clients send. Real clients (ffmpeg, ffprobe,
// GStreamer) talk to it on a port chosen by the system.

#include "components/streamsource/RecordingStreamSource.h"
#include "device/Recordings.h"
#include "support/TestMedia.h"

#include "Corsa/MediaFrame.h"
#include "Flumen/IStreamSink.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace Ostrel::Flumen {
class CRtspSvr;
}

namespace HandlerTest {

// Frames the push sink received, by media index.
struct SinkFrames {
    std::mutex mutex;
    std::map<int, int> perIndex;
    std::map<int, int> types;
    int sinks = 0;
    int total()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto& [index, count] : perIndex)
            n += count;
        return n;
    }
};

SinkFrames& sinkFrames();

class CServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings the server runs with; change before SetUp's end with
    // publish().
    void publish();
    std::string url(const std::string& path) const;

    Ostrel::Flumen::RtspSvrSessionConfig m_config;
    Ostrel::Flumen::RtspSvrSessionConfig m_previous;
    Ostrel::Flumen::CRtspSvr* m_server = nullptr;
    int m_port = -1;
    std::string m_clip;
    TestSupport::CTempFolder m_folder{"flumen-handlers-e2e"};
    Host::CRecordings m_recordings;
    Host::CRecordingStreamSourceFactory m_factory{m_recordings};
    bool m_registered = false;
};

} // namespace HandlerTest
