#pragma once

#include "Flumen/IStreamSink.h"

#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

namespace Host {

// "Flumen::MediaSink" (class id "Remote.IMediaSink"): talkback audio for a
// device behind this one. The sample host keeps what it receives, in
// order, for the content text it was made for.
class CRemoteMediaSink : public Ostrel::Flumen::IMediaSink {
public:
    struct Received {
        int mediaIndex;
        std::vector<uint8_t> bytes;
    };

    CRemoteMediaSink(std::string content, Json::Value decoderConfigs, Json::Value talkConfig)
        : m_content(std::move(content)), m_decoderConfigs(std::move(decoderConfigs)), m_talkConfig(std::move(talkConfig)) {}
    void destroy() override;
    Fundus::CVersion getVersion() override;
    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    bool getCaps(Json::Value& decoderConfigs, Json::Value& talkConfig) override;

    const std::string& content() const { return m_content; }
    std::vector<Received> received() const;

private:
    std::string m_content;
    Json::Value m_decoderConfigs;
    Json::Value m_talkConfig;
    mutable std::mutex m_mutex;
    bool m_initialised = false;
    std::vector<Received> m_received;
};

// Makes one sink per request and keeps it (the test reads it afterwards).
class CRemoteMediaSinkFactory : public Ostrel::Flumen::IMediaSink::IFactory {
public:
    const char* getClassID() override { return classId(); }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& text) override;

    // The sinks made so far, oldest first.
    std::vector<CRemoteMediaSink*> sinks();

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CRemoteMediaSink>> m_sinks;
};

} // namespace Host
