#pragma once

#include "Media/IDevAudioEnc.h"
#include "Media/IDevAudioIn.h"
#include "Media/IDevVideoEnc.h"
#include "Media/IDevVideoIn.h"
#include "components/MediaInputs.h"
#include "device/HostFrame.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Host {

// Hands the frames of one live stream to the encoder's packet procedures;
// attached to the stream while any procedure is started. stop returns once
// the procedure is no longer running (the stream's detach waits).
class CStreamTap {
public:
    using PacketProc = Fundus::TFunction2<void, int, Memory::CPacket&>;
    // audioOnly: only audio frames pass (an audio encoder of the stream).
    CStreamTap(CLiveStream* stream, int channel, bool audioOnly)
        : m_stream(stream), m_channel(channel), m_audioOnly(audioOnly) {}
    ~CStreamTap();
    bool start(const PacketProc& proc);
    bool stop(const PacketProc& proc);
    bool setIFrame();

private:
    void onFrame(const HostFrame& frame);

    CLiveStream* m_stream;
    int m_channel;
    bool m_audioOnly;
    std::mutex m_mutex;
    std::vector<PacketProc> m_procs;
};

class CDevVideoEnc : public Media::IDevVideoEnc {
public:
    CDevVideoEnc(CLiveStream* stream, int channel) : m_tap(stream, channel, false) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool setIFrame() override { return m_tap.setIFrame(); }
    bool start(PacketProc proc) override { return m_tap.start(proc); }
    bool stop(PacketProc proc) override { return m_tap.stop(proc); }

private:
    CStreamTap m_tap;
};

class CDevAudioEnc : public Media::IDevAudioEnc {
public:
    CDevAudioEnc(CLiveStream* stream, int channel) : m_tap(stream, channel, true) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool start(PacketProc proc) override { return m_tap.start(proc); }
    bool stop(PacketProc proc) override { return m_tap.stop(proc); }

private:
    CStreamTap m_tap;
};

// The encoder factories make one shared encoder per (channel, stream) on
// first use and keep it as long as they live.
class CDevVideoEncFactory : public Media::IDevVideoEnc::IFactory {
public:
    explicit CDevVideoEncFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int channel, int type, int stream) override;

private:
    IMediaInputs& m_inputs;
    std::mutex m_mutex;
    std::map<std::pair<int, int>, std::unique_ptr<CDevVideoEnc>> m_encoders;
};

class CDevAudioEncFactory : public Media::IDevAudioEnc::IFactory {
public:
    explicit CDevAudioEncFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(int channel, int streamType) override;

private:
    IMediaInputs& m_inputs;
    std::mutex m_mutex;
    std::map<std::pair<int, int>, std::unique_ptr<CDevAudioEnc>> m_encoders;
};

// "DevVideoIn" and "DevAudioIn" answer the number of inputs from the factory.
class CDevVideoInFactory : public Media::IDevVideoIn::IFactory {
public:
    explicit CDevVideoInFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    bool getChannelCount(int& count) override;

private:
    IMediaInputs& m_inputs;
};

class CDevAudioInFactory : public Media::IDevAudioIn::IFactory {
public:
    explicit CDevAudioInFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    bool getChannelCount(int& count) override;

private:
    IMediaInputs& m_inputs;
};

} // namespace Host
