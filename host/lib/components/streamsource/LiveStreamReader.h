#pragma once

#include "components/MediaInputs.h"
#include "device/HostFrame.h"

#include "Stream/StreamSource.h"

#include <mutex>

namespace Host {

// "StreamSource" reader of one of the device's own live streams (class id
// "Local.MediaRealStream"): the channel's live stream, video and audio in
// one delivery, as private frames with the encoders' packet record. Live
// streams never end, so every packet is of type 0.
class CLiveStreamReader : public Stream::IStreamSource {
public:
    explicit CLiveStreamReader(CLiveStream& stream) : m_stream(stream) {}
    ~CLiveStreamReader() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool setOptions(const Json::Value& options) override { return options.isObject(); }
    bool getPacketType(int& type) override
    {
        type = 0;
        return true;
    }
    bool setIFrame() override;

private:
    void onFrame(const HostFrame& frame);
    HostFrameProc hostProc() { return HostFrameProc(&CLiveStreamReader::onFrame, this); }

    CLiveStream& m_stream;
    std::mutex m_mutex;
    FrameProc m_proc;
    bool m_attached = false;
};

// Factory of live readers: instance(channel, stream, rule) for a channel
// (zero-based) and stream the device has; null otherwise.
class CLiveStreamReaderFactory : public Stream::IStreamSource::IFactory {
public:
    explicit CLiveStreamReaderFactory(const IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local.MediaRealStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) override;

private:
    const IMediaInputs& m_inputs;
};

} // namespace Host
