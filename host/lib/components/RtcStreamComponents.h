#pragma once
// The host component behind the library's WebRTC sessions
// ("Flumen::RtcStream"): the live frames of the channel a stream URL names,
// and the talk audio a browser sends back, which goes to the talkback decoder.

#include "components/ComponentTable.h"
#include "components/LiveComponentFactory.h"
#include "components/MediaInputs.h"
#include "components/sources/TalkbackDecoder.h"

#include <Flumen/IRtcStream.h>

#include <string>
#include <vector>

namespace Host {

// "live/ch<N>_<stream>" (with or without a leading "/", any query or
// "&&" suffix after it) names channel N (from 1); false otherwise.
bool parseRtcStreamUrl(const std::string& url, int& channel, int& stream);

class CRtcStreamFactory : public TLiveComponentFactory<Ostrel::Flumen::IRtcStream> {
public:
    CRtcStreamFactory(IMediaInputs& inputs, CTalkbackDecoder& talk)
        : TLiveComponentFactory(inputs, parseRtcStreamUrl), m_talk(talk) {}
    std::vector<CComponentTable::Entry> registrations();

private:
    Component::IUnknown* make(CLiveStream* stream, int channel) override;

    CTalkbackDecoder& m_talk;
};

} // namespace Host
