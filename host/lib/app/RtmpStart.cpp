/*
 * Starts and stops the RTMP server component and reports its listener. No pointer is kept between
 * the two: start and stop each look the component up, so the stop relies on the lookup giving back
 * the server that was started. Once the port is open, the server gets its callbacks into the sinks
 * and the components, and then its token check.
 */
#include "app/RtmpStart.h"

#include "app/ListenerOutcome.h"

#include <Corsa/PrintLog.h>
#include <Flumen/IRtmpSvr.h>
#include <Flumen/IStreamSink.h>

#include <Component/Component.h>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

Component::TComPtr<IRtmpSvr> rtmpServer()
{
    return Component::getComponentInstance<IRtmpSvr>(Component::ClassID::local, Component::ServerInfo::none);
}

} // namespace

void startRtmpService(const HostOptions& options, CRtmpComponents& components, CPushRecordings& sinks,
                      StartSummary& summary)
{
    initFlumenRtmpServerComponent();
    auto server = rtmpServer();
    const bool started = server && server->startsvr(options.rtmpPort);
    // A server that is missing or did not start gets no settings, just its listener entry.
    if (started) {
        RtmpStreamSinkCreateProc sink(&CPushRecordings::create, &sinks);
        server->setConfig(RtmpSvrConfigStreamSinkCreateProc, &sink);
        RtmpUrlMapProc map(&CRtmpComponents::mapUrl, &components);
        server->setConfig(RtmpSvrConfigUrlMapProc, &map);
        int check = options.rtmpTokens ? rtmpTokenRequired : rtmpTokenOff;
        if (!options.rtmpTokens)
            CORSA_LOG(Corsa::logWarn, "flumen-host: RTMP plays and publishes need no token (--rtmp-auth none)\n");
        else
            CORSA_LOG(Corsa::logInfo, "flumen-host: RTMP plays and publishes need a stream-URL token "
                                      "(\";token=\" after the stream name); --rtmp-auth none serves without\n");
        server->setConfig(RtmpSvrConfigTokenCheck, &check);
    }
    // No cause is passed, so a failed start is explained by what listenerOutcome finds at the
    // port.
    summary.listeners.push_back(listenerOutcome("RTMP", "--rtmp-port", options.rtmpPort, started));
}

void stopRtmpService()
{
    auto server = rtmpServer();
    if (server) server->stopsvr(true);
}

} // namespace Host
