/*
 * Base fixture that puts a test clip into a temporary folder as rec1.mp4, points the host's
 * recordings at that folder and registers the reader factory playback sources rely on.
 */
#pragma once

// Recordings folder with the sample host's recording readers registered
// under "StreamSource".
#include "support/MissingPeer.h"
#include "Corsa/IVodStreamSource.h"
#include "SourceCollectors.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PlaybackTest {

using SourceTest::Events;
using SourceTest::Frames;

class RecordingsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (m_clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        ASSERT_TRUE(TestSupport::readFile(m_clip, m_bytes));
        ASSERT_TRUE(TestSupport::writeFile(m_folder.file("rec1.mp4"), m_bytes));
        ASSERT_EQ(m_recordings.setFolder(m_folder.path()), 0);
        ASSERT_TRUE(m_factory.registerFactory(Stream::IStreamSource::IFactory::iid()));
        // Set last, because TearDown also runs after a failed or skipped SetUp and must not
        // withdraw a factory that was never registered.
        m_registered = true;
    }
    void TearDown() override
    {
        if (m_registered)
            m_factory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
    }
    void addRecording(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(TestSupport::writeFile(m_folder.file(name), bytes));
    }

    std::string m_clip;
    std::string m_bytes;
    TestSupport::CTempFolder m_folder{"flumen-playback"};
    // Declared before m_factory, which is built from it; members are constructed in this order and
    // destroyed in reverse.
    Host::CRecordings m_recordings;
    Host::CRecordingStreamSourceFactory m_factory{m_recordings};
    bool m_registered = false;
};

} // namespace PlaybackTest
