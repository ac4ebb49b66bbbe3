#pragma once

#include "Media/IEncode.h"
#include "components/MediaInputs.h"

#include <json/value.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Host {

// "Encode": the encode configuration of each channel as the device's streams
// describe it (video on where the stream exists, audio on where its file has
// audio, with the audio's compression and frequency). setRealEncode replaces
// a channel's array and calls the attached procedures, as the device's
// configuration thread would; detach waits for a running call.
class CEncodeSettings : public Media::IEncode {
public:
    static constexpr int maxStreamTypes = 5;

    explicit CEncodeSettings(IMediaInputs& inputs) : m_inputs(inputs) {}
    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool getRealEncode(int channel, Json::Value& streams) override;
    bool attachRealEncodeProc(RealEncodeProc proc) override;
    bool detachRealEncodeProc(RealEncodeProc proc) override;

    // Stores the channel's new array and tells every attached procedure.
    bool setRealEncode(int channel, const Json::Value& streams);

private:
    Json::Value defaultStreams(int channel) const;

    IMediaInputs& m_inputs;
    std::mutex m_mutex;
    std::map<int, Json::Value> m_streams;
    std::vector<RealEncodeProc> m_procs;
    std::mutex m_callMutex; // held while procedures run
    std::atomic<std::thread::id> m_callingThread{};
};

class CEncodeFactory : public Media::IEncode::IFactory {
public:
    explicit CEncodeFactory(CEncodeSettings& settings) : m_settings(settings) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_settings; }

private:
    CEncodeSettings& m_settings;
};

} // namespace Host
