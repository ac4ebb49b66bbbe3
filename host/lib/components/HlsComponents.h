#pragma once
// The host components behind the library's HLS server: the live frames of
// a channel for an HLS URL ("RemoteDevVideoEnc"), its recordings
// ("RemoteFile"), and the AES-128 key of the
// streams when the "HlsKey" table gives one ("Flumen::HlsKey").

#include "components/ComponentTable.h"
#include "components/HlsRecordings.h"
#include "components/LiveComponentFactory.h"
#include "components/MediaInputs.h"

#include <Flumen/HlsService.h>
#include <Flumen/IRemoteDevVideoEnc.h>

#include <string>
#include <vector>

namespace Host {

// "/live/ch<N>_<stream>" (any query after it) names channel N (from 1) and
// its stream; false for anything else.
bool parseHlsLiveUrl(const std::string& url, int& channel, int& stream);
// The path of the live playlist of (channel from 0, stream).
std::string hlsLivePath(int channel, int stream);

class CRemoteDevVideoEncFactory : public TLiveComponentFactory<Ostrel::Flumen::IRemoteDevVideoEnc> {
public:
    explicit CRemoteDevVideoEncFactory(IMediaInputs& inputs) : TLiveComponentFactory(inputs, parseHlsLiveUrl) {}

private:
    Component::IUnknown* make(CLiveStream* stream, int channel) override;
};

// One key for every stream: the table's 16-character "Key" and its "Uri".
class CHlsKeyFactory : public Ostrel::Flumen::IHlsKey::IFactory {
public:
    // False unless the key has 16 characters and a URI. The table asked for
    // encryption all the same: its streams then want encryption with no
    // usable key, which the library refuses to serve (never plain).
    bool configure(const std::string& key, const std::string& uri);
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& url) override;

private:
    std::string m_key;
    std::string m_uri;
};

class CHlsComponents {
public:
    CHlsComponents(IMediaInputs& inputs, const CRecordings& recordings) : m_frames(inputs), m_files(recordings) {}
    // Reads the "HlsKey" table ({"Key": 16 characters, "Uri": text}); false
    // when it cannot be used, and then every TS stream is refused.
    bool configureKey(const std::string& key, const std::string& uri)
    {
        m_keyOn = true;
        return m_keys.configure(key, uri);
    }
    std::vector<CComponentTable::Entry> registrations();

private:
    CRemoteDevVideoEncFactory m_frames;
    CRemoteFileFactory m_files;
    CHlsKeyFactory m_keys;
    bool m_keyOn = false;
};

} // namespace Host
