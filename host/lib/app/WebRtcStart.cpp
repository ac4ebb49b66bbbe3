/*
 * Brings up a media server and its signalling server from the command-line options, noting the
 * outcome of the ports it tries in the start summary. startWebRtc opens the media port first,
 * hands over the ICE settings, then configures signalling before starting its plain and TLS ports.
 * Both components are held in file-level pointers between the calls, and stopWebRtc stops and
 * releases them through these.
 */
#include "app/WebRtcStart.h"

#include "app/ListenerOutcome.h"
#include "system/PortProbe.h"

#include <Component/Component.h>
#include <Corsa/PrintLog.h>
#include <Flumen/IRtcSvr.h>
#include <Flumen/IWebrtcSigSvr.h>
#include <Flumen/InitFlumen.h>

#include <vector>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

Component::TComPtr<IRtcSvr> g_rtc;
Component::TComPtr<IWebrtcSigSvr> g_signalling;

} // namespace

void startWebRtc(const HostOptions& options, const std::string& pemPath, StartSummary& summary)
{
    // A port of 0 or less means not wanted. With neither wanted no component is created, and
    // stopWebRtc later finds both pointers empty.
    if (options.webrtcPort <= 0 && options.webrtcsPort <= 0) return;
    initFlumenRtcServerComponent();
    initFlumenRtcSvrSessionComponent();
    initFlumenWebRtcSigServerComponent();
    g_rtc = Component::createComponentObject<IRtcSvr>(nullptr, Component::ClassID::local);
    g_signalling = Component::createComponentObject<IWebrtcSigSvr>(nullptr, Component::ClassID::local);
    if (!g_rtc || !g_signalling) {
        CORSA_LOG(Corsa::logError, "flumen-host: no WebRTC components\n");
        return;
    }
    // A failure here does not end the start: the code runs on so that each requested signalling
    // port still gets its row, with the media port as the cause.
    const bool rtcUp = g_rtc->startRtcSvr(options.rtcPort);
    // Signalling is not started without the media server: then the media
    // port is its cause.
    auto report = [&](const char* name, const char* flag, int port, bool started) {
        summary.listeners.push_back(listenerOutcome(name, flag, port, started,
                                                    rtcUp ? "" : "the WebRTC media port (--rtc-port) did not open"));
    };
    std::vector<std::string> addrs{options.rtcAddress};
    // Without a STUN address ICE keeps the media port: rtcPort 8000 gives 8000 here. With one it
    // becomes 0, while the summary row still shows 8000.
    int port = options.rtcPort;
    if (!options.stunAddress.empty()) {
        // Full ICE: every session's agent binds a port of its own.
        int mode = RtcIceMode::full;
        std::string stun = options.stunAddress;
        int stunPort = options.stunPort;
        port = 0;
        g_rtc->setConfig(RtcSvrConfigId::iceMode, &mode);
        g_rtc->setConfig(RtcSvrConfigId::stunServerAddr, &stun);
        g_rtc->setConfig(RtcSvrConfigId::stunServerPort, &stunPort);
    }
    g_rtc->setConfig(RtcSvrConfigId::iceListenAddrs, &addrs);
    g_rtc->setConfig(RtcSvrConfigId::iceListenPort, &port);
    summary.listeners.push_back({"WebRTC media (UDP)", "--rtc-port", options.rtcPort, rtcUp,
                                 rtcUp ? std::string() : whyUdpPortUnusable(options.rtcPort)});
    Json::Value config(Json::objectValue);
    config["AuthType"] = options.webrtcAuthType;
    config["CorsOrigins"] = options.corsOrigins;
    if (options.webrtcMaxSessions > 0) config["MaxSessions"] = options.webrtcMaxSessions;
    // Origins the server cannot take leave it stopped, never open to any page.
    if (!g_signalling->setConfig(config)) {
        // One configuration serves both ports, so its refusal fails each port that was asked for.
        // The media server stays as it is until stopWebRtc.
        if (options.webrtcPort > 0)
            summary.listeners.push_back({"WebRTC", "--webrtc-port", options.webrtcPort, false, corsRefused});
        if (options.webrtcsPort > 0)
            summary.listeners.push_back({"WebRTCS", "--webrtcs-port", options.webrtcsPort, false, corsRefused});
        return;
    }
    if (options.webrtcAuthType == 0)
        CORSA_LOG(Corsa::logWarn, "flumen-host: WebRTC signalling needs no login (--webrtc-auth none)\n");
    // The && keeps startSvr from being called at all when the media port is not open.
    if (options.webrtcPort > 0)
        report("WebRTC", "--webrtc-port", options.webrtcPort, rtcUp && g_signalling->startSvr(options.webrtcPort));
    if (options.webrtcsPort > 0) {
        Json::Value tls(Json::objectValue);
        tls["Ssl"]["PemPath"] = pemPath;
        report("WebRTCS", "--webrtcs-port", options.webrtcsPort,
               rtcUp && g_signalling->startSSLSvr(options.webrtcsPort, tls));
    }
}

void stopWebRtc()
{
    // Each pointer is tested by itself, since creation may have given only one of them. After the
    // resets a second call does nothing.
    if (g_signalling) g_signalling->stopSvr(true);
    if (g_rtc) g_rtc->stopRtcSvr(true);
    g_signalling.reset();
    g_rtc.reset();
}

} // namespace Host
