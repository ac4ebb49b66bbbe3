#pragma once
// The host's recordings behind the private HTTP server's playback
// ("Flumen::HttpVodStream"). The content text names the recording either
// by file ("NAME", then "&..." options) or by channel and time
// ("channel=N&...&starttime=YYYY_MM_DD_hh_mm_ss&endtime=..."): the first
// recording whose name starts with "ch<N>_" then stands for that span.

#include "device/Recordings.h"

#include <Flumen/HttpOxMediaInterfaces.h>

#include <string>

namespace Host {

// What a content text asks for. False when it names no recording (a name
// that is not bare, or a time form without channel or times).
struct HttpOxVodRequest {
    std::string file;       // a recording named by file
    int channel = -1;       // by time: the channel (from 1)
    Fundus::CTime start;    // by time: the span asked
    Fundus::CTime end;
};
bool parseHttpOxVodContent(const std::string& content, HttpOxVodRequest& request);

class CHttpVodStreamFactory : public Ostrel::Flumen::IHttpVodStream::IFactory {
public:
    explicit CHttpVodStreamFactory(const CRecordings& recordings) : m_recordings(recordings) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Ostrel::Flumen::IHttpVodStream* create(const std::string& content) override;

private:
    const CRecordings& m_recordings;
};

} // namespace Host
