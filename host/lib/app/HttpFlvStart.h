#pragma once
// flumen-host's HTTP-FLV and WebSocket-FLV server: the library's
// "Flumen.HttpFlvSvr" over the device's live streams ("Flumen.HttpFlvLiveStream"),
// on the plain and TLS ports of the command line.

#include "app/HostOptions.h"
#include "app/StartBlock.h"
#include "components/ComponentTable.h"
#include "components/LiveComponentFactory.h"
#include "components/MediaInputs.h"

#include <Flumen/HttpFlvSvr.h>

#include <string>
#include <vector>

namespace Host {

// "/live/CHANNEL.flv" or "/live/CHANNEL/SUBTYPE.flv" (CHANNEL from 1, any
// ";token=..." or query after the name) names channel CHANNEL - 1 and its
// stream; false for anything else.
bool parseFlvLiveTarget(const std::string& target, int& channel, int& stream);

class CHttpFlvLiveStreamFactory : public TLiveComponentFactory<Ostrel::Flumen::IHttpFlvLiveStream> {
public:
    explicit CHttpFlvLiveStreamFactory(IMediaInputs& inputs) : TLiveComponentFactory(inputs, parseFlvLiveTarget) {}
    std::vector<CComponentTable::Entry> registrations();

private:
    Component::IUnknown* make(CLiveStream* stream, int channel) override;
};

// Starts the server on --flv-port and --flvs-port (TLS with the identity in
// pemPath); its listeners ("FLV", "FLVS") join the start block.
void startHttpFlvService(const HostOptions& options, IMediaInputs& inputs, const std::string& pemPath,
                         StartSummary& summary);
void stopHttpFlvService();

} // namespace Host
