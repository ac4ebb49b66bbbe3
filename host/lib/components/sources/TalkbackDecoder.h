#pragma once

#include "Media/IAudioDec.h"

#include <json/value.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Host {

// The device's audio decode device: what it would play is appended to a
// file (the talkback audio as received, one private frame after another).
class CFileAudioDecDevice : public Media::IDevAudioDec {
public:
    CFileAudioDecDevice(std::string path, Json::Value talkConfig, Json::Value decoderConfigs)
        : m_path(std::move(path)), m_talkConfig(std::move(talkConfig)), m_decoderConfigs(std::move(decoderConfigs)) {}
    ~CFileAudioDecDevice() override;
    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool start() override;
    bool stop() override;
    bool putBuffer(const uint8_t* data, int length, float volume) override;
    bool getTalkConfig(Json::Value& reserved, Json::Value& talkConfig) override;
    bool getDecoderConfigs(Json::Value& configs) override;

    int framesWritten() const;

private:
    std::string m_path;
    Json::Value m_talkConfig;
    Json::Value m_decoderConfigs;
    mutable std::mutex m_mutex;
    std::FILE* m_file = nullptr;
    int m_frames = 0;
};

// "AudioDec": one decode device, made on request and released again.
class CTalkbackDecoder : public Media::IAudioDec {
public:
    // Writes to `path`; accepts G.711 A-law and mu-law at 8000 Hz unless told otherwise.
    explicit CTalkbackDecoder(std::string path);
    void destroy() override {}
    Fundus::CVersion getVersion() override;

    Media::IDevAudioDec* createAudioDecDevice(int channel, int kind, EventProc proc) override;
    bool releaseAudioDecDevice(int channel, int kind) override;

    void setConfigs(const Json::Value& talkConfig, const Json::Value& decoderConfigs);
    // The device made last (null when released).
    CFileAudioDecDevice* device();

private:
    std::string m_path;
    Json::Value m_talkConfig;
    Json::Value m_decoderConfigs;
    std::mutex m_mutex;
    std::unique_ptr<CFileAudioDecDevice> m_device;
};

class CTalkbackDecoderFactory : public Media::IAudioDec::IFactory {
public:
    explicit CTalkbackDecoderFactory(CTalkbackDecoder& decoder) : m_decoder(decoder) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_decoder; }

private:
    CTalkbackDecoder& m_decoder;
};

} // namespace Host
