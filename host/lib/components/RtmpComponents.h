#pragma once
// The host components behind the library's RTMP server: a channel's live
// frames for "live/CHANNEL" and "live/CHANNEL/SUBTYPE"
// ("Flumen.IRtmpLiveStream"), a recording for "vod/NAME"
// ("Flumen.IRtmpVodStream"), and the URL map that sends "vod/" names to
// the recordings.

#include "components/ComponentTable.h"
#include "components/LiveComponentFactory.h"
#include "components/MediaInputs.h"
#include "device/Recordings.h"

#include <Flumen/IRtmpStreams.h>

#include <string>
#include <vector>

namespace Host {

// "live/N" and "live/N/S" (N from 1): channel N - 1 and stream S (0 when
// absent); false for anything else.
bool parseRtmpLiveName(const std::string& name, int& channel, int& stream);
// "vod/NAME" with a bare NAME (an "mp4:" or "flv:" in front is dropped,
// and gives a NAME without an extension its own): that name; false for
// anything else.
bool parseRtmpVodName(const std::string& name, std::string& recording);

class CRtmpLiveFactory : public TLiveComponentFactory<Ostrel::Flumen::IRtmpLiveStream> {
public:
    explicit CRtmpLiveFactory(IMediaInputs& inputs) : TLiveComponentFactory(inputs, parseRtmpLiveName) {}

private:
    Component::IUnknown* make(CLiveStream* stream, int channel) override;
};

class CRtmpVodFactory : public Ostrel::Flumen::IRtmpVodStream::IFactory {
public:
    explicit CRtmpVodFactory(const CRecordings& recordings) : m_recordings(recordings) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& url) override;

private:
    const CRecordings& m_recordings;
};

class CRtmpComponents {
public:
    CRtmpComponents(IMediaInputs& inputs, const CRecordings& recordings) : m_live(inputs), m_vod(recordings) {}
    std::vector<CComponentTable::Entry> registrations();
    // The URL map: 1 (a recording, mapped to "vod/NAME") for "vod/" names, else 0.
    int mapUrl(const std::string& name, std::string& mapped);

private:
    CRtmpLiveFactory m_live;
    CRtmpVodFactory m_vod;
};

} // namespace Host
