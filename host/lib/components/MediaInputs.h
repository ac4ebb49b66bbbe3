#pragma once

#include <string>

namespace Host {

class CLiveStream;
class CDevice;

// What the input and encoder components ask of the device: the number of
// video and audio inputs and the live stream behind an encoder. Streams are
// numbered as the device's stream types (0 main, 1.. extra).
class IMediaInputs {
public:
    virtual ~IMediaInputs() = default;
    virtual int videoInputCount() const = 0;
    virtual int audioInputCount() const = 0;
    // Null when the channel has no such video stream.
    virtual CLiveStream* videoStream(int channel, int stream) const = 0;
    // Null when the channel's stream of that stream type carries no audio.
    virtual CLiveStream* audioStream(int channel, int streamType) const = 0;
    // Whether the encoder exists, for users that only ask (the default says
    // whether there is a stream).
    virtual bool hasVideo(int channel, int stream) const { return videoStream(channel, stream) != nullptr; }
    virtual bool hasAudio(int channel, int streamType) const { return audioStream(channel, streamType) != nullptr; }
};

// The sample device's channels: every stream of a channel is a video
// encoder; a stream whose file has audio is also its audio encoder.
class CDeviceInputs : public IMediaInputs {
public:
    explicit CDeviceInputs(CDevice& device) : m_device(device) {}
    int videoInputCount() const override;
    int audioInputCount() const override;
    CLiveStream* videoStream(int channel, int stream) const override;
    CLiveStream* audioStream(int channel, int streamType) const override;

private:
    CDevice& m_device;
};

} // namespace Host
