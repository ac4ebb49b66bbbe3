#pragma once

#include "components/ComponentTable.h"
#include "components/MediaInputs.h"
#include "components/sources/EncodeSettings.h"
#include "components/sources/RemoteMediaSink.h"
#include "components/sources/TalkbackDecoder.h"

#include <string>
#include <vector>

namespace Host {

// The host components behind the library's live sources and talkback
// sinks: "Encode", "AudioDec" and "Flumen::MediaSink". Register them with
// the other host components; the set lives as long as the device's inputs.
class CSourceComponents {
public:
    // talkbackPath: the file the local talkback decoder writes to.
    CSourceComponents(IMediaInputs& inputs, std::string talkbackPath)
        : m_encode(inputs), m_decoder(std::move(talkbackPath)) {}
    ~CSourceComponents() { unregisterAll(); }
    CSourceComponents(const CSourceComponents&) = delete;
    CSourceComponents& operator=(const CSourceComponents&) = delete;

    void registerAll();
    void unregisterAll();
    // The same factories for the host's one table (CHostComponents::add);
    // use either this or registerAll, not both.
    std::vector<CComponentTable::Entry> registrations();

    CEncodeSettings& encode() { return m_encode; }
    CTalkbackDecoder& talkbackDecoder() { return m_decoder; }
    CRemoteMediaSinkFactory& remoteSinks() { return m_remoteSinks; }

private:
    CEncodeSettings m_encode;
    CEncodeFactory m_encodeFactory{m_encode};
    CTalkbackDecoder m_decoder;
    CTalkbackDecoderFactory m_decoderFactory{m_decoder};
    CRemoteMediaSinkFactory m_remoteSinks;
    bool m_registered = false;
};

} // namespace Host
