#pragma once
// "RemoteFile": the device's recordings behind the library's HLS playback
// ("/vod/<name>"): a recording reader whose slices start at the first key
// frame after every slice duration; the key frame that opens a slice carries
// slice mark 1, and a seek to slice i plays on from that key frame.

#include "components/streamsource/RecordingStreamSource.h"
#include "device/Recordings.h"

#include <Flumen/IRemoteFile.h>

#include <string>

namespace Host {

// "/vod/<name>" (a query or "-N" suffix after it is not part of the name)
// names the recording <name>, or the one whose name without extension is
// <name>; false for anything else.
bool parseHlsVodUrl(const std::string& url, std::string& name);

class CRemoteFileFactory : public Ostrel::Flumen::IRemoteFile::IFactory {
public:
    explicit CRemoteFileFactory(const CRecordings& recordings) : m_recordings(recordings) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& url) override;

private:
    const CRecordings& m_recordings;
};

} // namespace Host
