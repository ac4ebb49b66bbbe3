#pragma once
// The host components behind the library's private HTTP server: a
// channel's live stream for a source id ("Flumen::HttpLiveStream"), a
// recording for a playback ("Flumen::HttpVodStream", HttpOxVod.h) and the
// sink of talk and pushed frames ("Flumen::HttpStreamSink"), which appends
// the received private frames to a file beside the configuration.

#include "components/ComponentTable.h"
#include "components/HttpOxVod.h"
#include "components/MediaInputs.h"

#include <Flumen/HttpOxHostInterfaces.h>
#include <Flumen/HttpOxMediaInterfaces.h>

#include <string>
#include <vector>

namespace Host {

// "channel=N" (from 1) and "subtype=S" (default 0) of a source id; false
// without a channel.
bool parseHttpOxSourceId(const std::string& sourceId, int& channel, int& stream);

class CHttpLiveStreamFactory : public Ostrel::Flumen::IHttpLiveStream::IFactory {
public:
    explicit CHttpLiveStreamFactory(IMediaInputs& inputs) : m_inputs(inputs) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Ostrel::Flumen::IHttpLiveStream* create(const std::string& content) override;

private:
    IMediaInputs& m_inputs;
};

class CHttpStreamSinkFactory : public Ostrel::Flumen::IHttpStreamSink::IFactory {
public:
    explicit CHttpStreamSinkFactory(const std::string& path) : m_path(path) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Ostrel::Flumen::IHttpStreamSink* create(const std::string& sourceId) override;

private:
    std::string m_path;
};

class CHttpOxComponents {
public:
    CHttpOxComponents(IMediaInputs& inputs, const CRecordings& recordings, const std::string& sinkPath)
        : m_live(inputs), m_vod(recordings), m_sink(sinkPath)
    {
    }
    std::vector<CComponentTable::Entry> registrations();

private:
    CHttpLiveStreamFactory m_live;
    CHttpVodStreamFactory m_vod;
    CHttpStreamSinkFactory m_sink;
};

} // namespace Host
