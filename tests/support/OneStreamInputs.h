#pragma once
// The device's inputs as a test of one live stream sees them: one video
// input, whose stream 0 of channel 0 is the test's own; no audio input.
#include "components/MediaInputs.h"
#include "device/LiveStream.h"

namespace TestSupport {

class COneStreamInputs : public Host::IMediaInputs {
public:
    explicit COneStreamInputs(Host::CLiveStream* stream) : m_stream(stream) {}
    int videoInputCount() const override { return 1; }
    int audioInputCount() const override { return 0; }
    Host::CLiveStream* videoStream(int channel, int stream) const override
    {
        return channel == 0 && stream == 0 ? m_stream : nullptr;
    }
    Host::CLiveStream* audioStream(int, int) const override { return nullptr; }

private:
    Host::CLiveStream* m_stream;
};

} // namespace TestSupport
