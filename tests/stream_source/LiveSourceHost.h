/*
 * Opens a clip as channel 0, stream 0 of the sample host and registers four factories through
 * which sources can reach it. The inputs object owns the stream, and the encoders, audio input and
 * encode settings are built on that one object. The fixture opens the host before each test body,
 * and the host's destructor takes the factories back before it closes the stream.
 */
#pragma once

// The sample host's encoders, encode settings and audio inputs for one
// channel playing a clip, registered for the length of a test.
#include "components/Encoders.h"
#include "components/sources/EncodeSettings.h"
#include "device/LiveStream.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace StreamSourceTest {

class COneChannelInputs : public Host::IMediaInputs {
public:
    std::unique_ptr<Host::CLiveStream> stream = std::make_unique<Host::CLiveStream>(0, 0);
    int videoInputCount() const override { return 1; }
    int audioInputCount() const override { return stream->info().hasAudio ? 1 : 0; }
    Host::CLiveStream* videoStream(int channel, int s) const override
    {
        // Null for another channel or stream, and for a clip without video, so callers have to
        // check the result.
        return channel == 0 && s == 0 && stream->info().hasVideo ? stream.get() : nullptr;
    }
    Host::CLiveStream* audioStream(int channel, int s) const override
    {
        return channel == 0 && s == 0 && stream->info().hasAudio ? stream.get() : nullptr;
    }
};

class CLiveSourceHost {
public:
    // False when the clip cannot be played.
    bool open(const std::string& clip, std::string& error)
    {
        // The clip is opened before anything is registered, so a failure leaves no factory behind
        // and the destructor skips unregistering.
        if (inputs.stream->open(clip) != 0) {
            error = inputs.stream->lastError();
            return false;
        }
        videoEnc.registerFactory(Media::IDevVideoEnc::IFactory::iid());
        audioEnc.registerFactory(Media::IDevAudioEnc::IFactory::iid());
        audioIn.registerFactory(Media::IDevAudioIn::IFactory::iid());
        encodeFactory.registerFactory(Media::IEncode::IFactory::iid());
        registered = true;
        return true;
    }
    ~CLiveSourceHost()
    {
        if (registered) {
            videoEnc.unregisterFactory(Media::IDevVideoEnc::IFactory::iid());
            audioEnc.unregisterFactory(Media::IDevAudioEnc::IFactory::iid());
            audioIn.unregisterFactory(Media::IDevAudioIn::IFactory::iid());
            encodeFactory.unregisterFactory(Media::IEncode::IFactory::iid());
        }
        inputs.stream->close();
    }

    // Stays the first member: those below are constructed from it, and encodeFactory from encode,
    // so the declaration order is also the order of need.
    COneChannelInputs inputs;
    Host::CDevVideoEncFactory videoEnc{inputs};
    Host::CDevAudioEncFactory audioEnc{inputs};
    Host::CDevAudioInFactory audioIn{inputs};
    Host::CEncodeSettings encode{inputs};
    Host::CEncodeFactory encodeFactory{encode};
    bool registered = false;
};

// A test whose sources play the sample host's clip of one channel.
class CLiveSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so a body can count on an
        // open stream.
        ASSERT_TRUE(m_host.open(clip, error)) << error;
    }

    CLiveSourceHost m_host;
};

} // namespace StreamSourceTest
