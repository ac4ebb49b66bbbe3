// The least a host does to serve one media file over RTSP with the
// installed library: its device model and host components (here the
// sample host's, from Flumen::hostkit), the library's start-up functions,
// then the RTSP service. Usage: minimal-host FILE CONFIG-DIR PORT
#include <components/HostComponents.h>
#include <components/MediaInputs.h>
#include <components/sources/SourceComponents.h>
#include <components/streamsource/StreamSourceComponents.h>
#include <device/Device.h>

#include <Corsa/PrintLog.h>
#include <Flumen/IFlumen.h>
#include <Flumen/InitFlumen.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: minimal-host FILE CONFIG-DIR PORT\n");
        return 2;
    }
    const int port = std::atoi(argv[3]);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    Corsa::CPrintLog::setLevel(Corsa::logWarn);

    // The device: one channel playing the file, its tables in CONFIG-DIR.
    Host::CDevice device;
    Host::DeviceOptions options;
    options.configFolder = argv[2];
    options.channelFiles = {argv[1]};
    std::string error;
    if (device.load(options, error) != 0) {
        std::fprintf(stderr, "minimal-host: %s\n", error.c_str());
        return 1;
    }
    Json::Value rtsp;
    rtsp["Enable"] = true;
    rtsp["Port"] = port;
    device.config().set("RTSP", rtsp);

    // The host components the library looks up, before it starts.
    Host::CDeviceInputs inputs(device);
    Host::CHostComponents components(device.config(), inputs, Host::CHostComponents::Product());
    // Encoders and live readers of the device's streams; talkback audio
    // would go to a file beside the tables.
    Host::CSourceComponents sources(inputs, std::string(argv[2]) + "/talkback.audio");
    components.add(sources.registrations());
    Host::CStreamSourceComponents streams(device.recordings(), inputs);
    components.add(streams.registrations());
    components.registerAll();

    initFlumenComponentLibrary();
    Ostrel::Flumen::IFlumen* flumen = createFlumenObject();
    // No accounts here, so no login: plain RTSP, HTTP tunnels and ONVIF alike.
    uint32_t noLogin = 0;
    flumen->setConfig(Corsa::RtspSvrConfigRtspAuthType, &noLogin);
    flumen->setConfig(Corsa::RtspSvrConfigRtspOverHttpAuthType, &noLogin);
    flumen->setConfig(Corsa::RtspSvrConfigOnvifAuthType, &noLogin);
    if (flumen->StartSvr(port) != 0) {
        std::fprintf(stderr, "minimal-host: cannot listen on port %d\n", port);
        components.unregisterAll();
        return 1;
    }
    std::printf("minimal-host: serving rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0\n", port);
    std::fflush(stdout);

    int signalNumber = 0;
    while (sigwait(&stop, &signalNumber) != 0) {
    }
    flumen->StopSvrEx(true, true);
    components.unregisterAll();
    return 0;
}
