#include "app/HttpFlvStart.h"

#include "app/ListenerOutcome.h"
#include "components/LiveFrameFeed.h"
#include "device/LiveStream.h"

#include <Component/Component.h>
#include <Corsa/PrintLog.h>
#include <Flumen/IStreamUrlService.h>
#include <Flumen/SdpMaker.h>

#include <cstdio>
#include <cstring>

namespace Host {

using namespace Ostrel::Flumen;

bool parseFlvLiveTarget(const std::string& target, int& channel, int& stream)
{
    const std::string path = target.substr(0, target.find_first_of(";?"));
    int c = 0, s = 0, used = 0;
    if (std::sscanf(path.c_str(), "/live/%d/%d.flv%n", &c, &s, &used) == 2 && used == static_cast<int>(path.size())) {
    } else if (used = 0, s = 0, std::sscanf(path.c_str(), "/live/%d.flv%n", &c, &used) == 1 &&
                                    used == static_cast<int>(path.size())) {
    } else {
        return false;
    }
    if (c < 1 || s < 0)
        return false;
    channel = c - 1;
    stream = s;
    return true;
}

namespace {

// The frames of one live stream for one HTTP-FLV session.
class CHttpFlvLiveStream : public TLiveFeedComponent<IHttpFlvLiveStream> {
public:
    explicit CHttpFlvLiveStream(CLiveStream* stream) : TLiveFeedComponent(stream, "CHttpFlvLiveStream") {}
    // The library builds the SDP from the frames.
    bool setSdpProc(const SdpProc&) override { return false; }
    void getAudioEncodeInfo(AudioEncodeInfo&) override {}
};

IMediaInputs* g_inputs = nullptr;

// A target carries a stream-URL token bound to its path ("/live/1.flv;token=...");
// true with the target stripped of it when the token is good.
bool tokenAccepted(std::string& target)
{
    auto service = Component::getComponentInstance<IStreamUrlService>(Component::ClassID::local,
                                                                       Component::ServerInfo::none);
    return service && service->verifyUrl(target);
}

// Only a good token for its path lets a request in (403 otherwise: the
// player is told to bring the tokenised URL); then only the live paths of
// existing channels are served (404 for others).
int32_t mapFlvUrl(const HttpFlvUrlMapIn& in, std::string& mappedUrl, HttpFlvUrlMapOut& out)
{
    int channel = 0, stream = 0;
    if (!in.url || !g_inputs)
        return HttpFlvUrlNotFound;
    std::string target = in.url;
    if (!tokenAccepted(target))
        return HttpFlvUrlForbidden;
    if (!parseFlvLiveTarget(target, channel, stream) || !g_inputs->videoStream(channel, stream))
        return HttpFlvUrlNotFound;
    mappedUrl = "/live/" + std::to_string(channel + 1) + "/" + std::to_string(stream) + ".flv";
    out.urlType = 0;
    return HttpFlvUrlMapped;
}

IHttpFlvSvr* server()
{
    static Component::TComPtr<IHttpFlvSvr> svr =
        Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    return svr.get();
}

} // namespace

Component::IUnknown* CHttpFlvLiveStreamFactory::make(CLiveStream* stream, int)
{
    return new CHttpFlvLiveStream(stream);
}

std::vector<CComponentTable::Entry> CHttpFlvLiveStreamFactory::registrations()
{
    return {{this, IHttpFlvLiveStream::IFactory::iid()}};
}

void startHttpFlvService(const HostOptions& options, IMediaInputs& inputs, const std::string& pemPath,
                         StartSummary& summary)
{
    initFlumenHttpFlvSvrComponent();
    IHttpFlvSvr* svr = server();
    auto report = [&](const char* name, const char* flag, int port, bool started) {
        summary.listeners.push_back(listenerOutcome(name, flag, port, started, svr ? "" : "no HTTP-FLV server"));
    };
    if (!svr) {
        report("FLV", "--flv-port", options.flvPort, false);
        return;
    }
    // Origins the server cannot take leave it stopped, never open to any page.
    HttpFlvCorsOrigins cors;
    bool corsTaken = options.corsOrigins.size() < sizeof cors.origins;
    if (corsTaken) std::memcpy(cors.origins, options.corsOrigins.c_str(), options.corsOrigins.size() + 1);
    corsTaken = corsTaken && svr->setConfig(HttpflvSvrConfigCorsOrigins, &cors, sizeof cors);
    if (!corsTaken) {
        summary.listeners.push_back({"FLV", "--flv-port", options.flvPort, false, corsRefused});
        summary.listeners.push_back({"FLVS", "--flvs-port", options.flvsPort, false, corsRefused});
        return;
    }
    g_inputs = &inputs;
    HttpFlvUrlMapProc map(&mapFlvUrl);
    svr->setConfig(HttpflvSvrConfigUrlMap, &map, sizeof map);
    report("FLV", "--flv-port", options.flvPort,
           svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(options.flvPort), Json::Value()));
    Json::Value tls;
    tls["Ssl"]["PemPath"] = pemPath;
    report("FLVS", "--flvs-port", options.flvsPort,
           svr->startServer(HttpFlvSvrTypeSsl, static_cast<unsigned short>(options.flvsPort), tls));
    // Connections of the host's web server that ask for ".flv" come here too.
    svr->startServer(HttpFlvSvrTypeReuse, static_cast<unsigned short>(options.flvPort), Json::Value());
}

void stopHttpFlvService()
{
    if (IHttpFlvSvr* svr = server())
        svr->destroyServer();
    g_inputs = nullptr;
}

} // namespace Host
