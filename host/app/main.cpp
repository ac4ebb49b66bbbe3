// flumen-host: the sample host. It plays the part a camera or recorder plays
// for the library: a device model (channels playing media files, recordings,
// accounts, configuration tables) and the host components the library looks
// up, then it serves RTSP until SIGINT or SIGTERM.

#include "app/HlsStart.h"
#include "app/WebRtcStart.h"
#include "components/RtcStreamComponents.h"
#include "app/RtmpStart.h"
#include "app/HttpFlvStart.h"
#include "app/HttpOxStart.h"
#include "app/DebugConsoleStart.h"
#include "components/HttpOxComponents.h"
#include "app/HostOptions.h"
#include "app/StartBlock.h"
#include "app/StreamUrls.h"
#include "components/HostComponents.h"
#include "components/sinks/PushRecordingSink.h"
#include "components/sources/SourceComponents.h"
#include "components/streamsource/StreamSourceComponents.h"
#include "components/auth/HostAccounts.h"
#include "device/Device.h"
#include "device/SelfSignedCertificate.h"
#include "features/LibraryFeatures.h"
#include "relay/RelayChannel.h"
#include "relay/RelayPush.h"
#include "relay/RelayUdp.h"
#include "relay/RtmpPush.h"
#include "app/ListenerOutcome.h"
#include "system/PortProbe.h"

#include <Corsa/PrintLog.h>
#include <Corsa/Session/SendBatch.h>
#include <Flumen/Fmp4Components.h>
#include <Flumen/IFlumen.h>
#include <Flumen/IMessageModifier.h>
#include <Flumen/IStreamAdaptor.h>
#include <Flumen/IStreamUrlService.h>
#include <Flumen/InitFlumen.h>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

std::string describeStream(const Host::CLiveStream& stream)
{
    const Host::MediaInfo& info = stream.info();
    std::string text = stream.path() + " (";
    if (info.hasVideo)
        text += std::string(Host::codecName(info.video.codec)) + " " + std::to_string(info.video.width) + "x" +
                std::to_string(info.video.height) + " " + std::to_string(info.video.frameRate) + " fps";
    if (info.hasVideo && info.hasAudio)
        text += ", ";
    if (info.hasAudio)
        text += std::string(Host::codecName(info.audio.codec)) + " " + std::to_string(info.audio.sampleRate) + " Hz";
    return text + ")";
}

void logWhatIsServed(Host::CDevice& device, const std::vector<std::string>& components)
{
    const Host::DeviceDescription& d = device.description();
    CORSA_LOG(Corsa::logInfo, "flumen-host: device \"%s\", serial %s\n", d.name.c_str(), d.serialNumber.c_str());
    for (int c = 0; c < device.channelCount(); ++c) {
        Host::CChannel* channel = device.channel(c);
        for (int s = 0; s < channel->streamCount(); ++s)
            CORSA_LOG(Corsa::logInfo, "flumen-host: channel %d \"%s\" stream %d: %s\n", c + 1, channel->name().c_str(),
                      s, describeStream(*channel->stream(s)).c_str());
    }
    std::vector<Host::CRecordings::Entry> recordings = device.recordings().list();
    CORSA_LOG(Corsa::logInfo, "flumen-host: %zu recordings in %s\n", recordings.size(),
              device.recordings().folder().c_str());
    for (const Host::CRecordings::Entry& entry : recordings)
        CORSA_LOG(Corsa::logInfo, "flumen-host:   recording %s (%lld bytes)\n", entry.name.c_str(),
                  static_cast<long long>(entry.size));
    std::string users;
    for (const std::string& name : device.users().names())
        users += (users.empty() ? "" : ", ") + name;
    CORSA_LOG(Corsa::logInfo, "flumen-host: accounts: %s\n", users.c_str());
    if (!device.generatedPasswordFile().empty())
        CORSA_LOG(Corsa::logInfo,
                  "flumen-host: first start: made the account admin; its password is in %s (read it, then delete "
                  "the file)\n",
                  device.generatedPasswordFile().c_str());
    CORSA_LOG(Corsa::logInfo, "flumen-host: configuration tables in %s\n", device.config().folder().c_str());
    std::string names;
    for (const std::string& name : components)
        names += (names.empty() ? "" : ", ") + name;
    CORSA_LOG(Corsa::logInfo, "flumen-host: host components: %s\n", names.empty() ? "none" : names.c_str());
}

// The enabled entries of the "RemoteChannel" table: the channels after the
// device's own ones that the library pulls from other devices. Entry i is
// channel own + i + 1; disabled entries keep their number.
struct RemoteChannelEntry {
    int number;
    std::string device;
};

std::vector<RemoteChannelEntry> remoteChannels(Host::CDevice& device)
{
    std::vector<RemoteChannelEntry> channels;
    Json::Value table;
    if (!device.config().get("RemoteChannel", table) || !table.isArray())
        return channels;
    for (Json::ArrayIndex i = 0; i < table.size(); ++i) {
        const Json::Value& entry = table[i];
        if (!entry.isObject() || !entry["Enable"].isBool() || !entry["Enable"].asBool())
            continue;
        channels.push_back({device.channelCount() + static_cast<int>(i) + 1,
                            entry["Device"].isString() ? entry["Device"].asString() : std::string()});
    }
    return channels;
}

int remoteChannelSlots(Host::CDevice& device)
{
    Json::Value table;
    return device.config().get("RemoteChannel", table) && table.isArray() ? static_cast<int>(table.size()) : 0;
}

// The account to log in with and where its password is.
void describeLogin(Host::CDevice& device, const std::string& configFolder, Host::StartSummary& summary)
{
    const std::vector<std::string> names = device.users().names();
    if (names.empty())
        return;
    summary.user = names.front();
    for (const std::string& name : names)
        if (name == "admin")
            summary.user = name;
    const std::string file = configFolder + "/initial-admin-password";
    std::error_code ec;
    if (device.description().hasUsers)
        summary.passwordNote = "password as the device description gives it";
    else if (std::filesystem::exists(file, ec))
        summary.passwordNote = "first password in " + file;
    else
        summary.passwordNote = "password as last set (the first-password file " + file + " is gone)";
}

// The player page: the installed one beside the executable
// (<prefix>/bin/../share/flumen/web), else that of the source tree the host
// was built from, else its path in such a tree.
std::string playerPage()
{
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed =
            (executable.parent_path() / FLUMEN_HOST_INSTALLED_WEB_DIR / "player.html").lexically_normal();
        if (std::filesystem::is_regular_file(installed, ec))
            return "file://" + installed.string();
    }
    const std::string page = FLUMEN_HOST_WEB_DIR "/player.html";
    return std::filesystem::is_regular_file(page, ec) ? "file://" + page : "host/web/player.html";
}

Host::StartSummary startSummary(Host::CDevice& device, const std::string& configFolder)
{
    Host::StartSummary summary;
    for (int c = 0; c < device.channelCount(); ++c) {
        Host::CChannel* channel = device.channel(c);
        summary.channels.push_back({c + 1, channel->name(),
                                    channel->streamCount() > 0 ? describeStream(*channel->stream(0)) : "",
                                    channel->streamCount()});
    }
    for (const RemoteChannelEntry& remote : remoteChannels(device))
        summary.channels.push_back({remote.number, "Remote " + std::to_string(remote.number),
                                    "remote device \"" + remote.device + "\"", 1, true});
    describeLogin(device, configFolder, summary);
    summary.playerPage = playerPage();
    return summary;
}

// What stops the start, told as a sentence of its own: it is the operator's
// to mend, not a line of the log.
void refuseStart(const std::string& text)
{
    std::fprintf(stderr, "flumen-host: %s\n", text.c_str());
    std::fflush(stderr);
}

void printBlock(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// What "Vantor" tells the library about the product, from the device model.
Host::CHostComponents::Product productOf(Host::CDevice& device)
{
    Host::CHostComponents::Product product;
    product.definitions["VideoInputChannels"] = device.channelCount();
    product.definitions["Device"]["Name"] = device.description().name;
    product.definitions["Device"]["SerialNumber"] = device.description().serialNumber;
    product.deviceId = device.description().serialNumber;
    // No separate audio and video multicast; the remote inputs are the
    // entries of the "RemoteChannel" table.
    product.values["ValidMultiRTPVA"] = false;
    product.values["MaxRemoteInputChannels"] = remoteChannelSlots(device);
    return product;
}

// The Digest and WSSE methods the device offers its users.
Json::Value digestCaps()
{
    Json::Value caps(Json::arrayValue);
    caps.append("HttpDigest");
    caps.append("DigestSHA2_256");
    caps.append("DigestSM3");
    return caps;
}

// The tokenised play and publish URLs of the RTMP, HTTP-FLV and WebRTC servers, for
// the account the start block names; in an owner-only file, never in the log.
void writeStreamUrls(Host::CDevice& device, const Host::HostOptions& options, Host::CHostAccounts& accounts,
                     Host::StartSummary& summary)
{
    const std::string path = options.configFolder + "/" + Host::streamUrlsFileName;
    std::error_code ec;
    std::filesystem::remove(path, ec); // the tokens of an earlier run are gone
    auto started = [&](const char* name) {
        for (const Host::StartListener& listener : summary.listeners)
            if (listener.name == name)
                return listener.started;
        return false;
    };
    Host::StreamUrlPlan plan;
    for (int c = 0; c < device.channelCount(); ++c)
        plan.channels.push_back({c + 1, device.channel(c)->streamCount()});
    plan.rtmpPort = started("RTMP") ? options.rtmpPort : 0;
    plan.rtmpTokens = options.rtmpTokens;
    plan.flvPort = started("FLV") ? options.flvPort : 0;
    plan.flvsPort = started("FLVS") ? options.flvsPort : 0;
    plan.webrtc = started("WebRTC") || started("WebRTCS");
    plan.webrtcTokens = options.webrtcAuthType != Corsa::authTypeNone;
    plan.address = summary.address;
    if (summary.user.empty() || (plan.rtmpPort == 0 && plan.flvPort == 0 && plan.flvsPort == 0 && !plan.webrtc))
        return;
    std::string why;
    if (Host::writeStreamUrls(plan, summary.user, accounts.tokenCenter(), path, why)) {
        summary.streamUrlsFile = path;
        CORSA_LOG(Corsa::logInfo, "flumen-host: RTMP, HTTP-FLV and WebRTC play and publish URLs (with their tokens) in %s\n",
                  path.c_str());
    } else {
        CORSA_LOG(Corsa::logWarn, "flumen-host: no stream-URL file: %s\n", why.c_str());
    }
}

// The RTP/RTCP port range of the RTSP table (where --rtp-ports puts its
// range): named in the start block when no pair of it can be had (RTSP over
// UDP would then find no ports).
void checkRtpPorts(const Json::Value& rtspTable, const std::string& configFolder, Host::StartSummary& summary)
{
    const Json::Value& rtp = rtspTable["RTP"];
    if (!rtp.isObject() || !rtp["StartPort"].isInt() || !rtp["EndPort"].isInt())
        return;
    const int first = rtp["StartPort"].asInt();
    const int last = rtp["EndPort"].asInt();
    const std::string why = Host::whyUdpPairRangeUnusable(first, last);
    if (!why.empty())
        summary.unusableRanges.push_back({"RTSP server's RTP", first, last, why,
                                          "--rtp-ports FIRST-LAST (or \"RTP\" \"StartPort\" and \"EndPort\" of " +
                                              configFolder + "/RTSP.json)"});
}

// The address the start block's URLs name: the one listened on, loopback
// when every interface is.
std::string urlAddress(const Host::HostOptions& options)
{
    const std::string& address = options.listenAddress;
    if (address.empty() || address == "0.0.0.0" || address == "::")
        return "127.0.0.1";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Blocks this large or larger are mapped and unmapped on their own (the
// allocator's default threshold, held fixed).
constexpr int largeBlockBytes = 128 * 1024;

} // namespace

int main(int argc, char** argv)
{
    Host::HostOptions options;
    std::string error;
    if (!Host::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "flumen-host: %s\n%s", error.c_str(), Host::hostUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(Host::hostUsage().c_str(), stdout);
        return 0;
    }

    // Before any listener opens, the relay channels' included.
    if (!options.listenAddress.empty() && setFlumenListenAddress(options.listenAddress.c_str()) != 0) {
        refuseStart("--listen-address " + options.listenAddress + " is no numeric IPv4 or IPv6 address");
        return 2;
    }

    // Large blocks always get pages of their own. glibc otherwise raises its
    // mmap threshold to the largest block freed so far, so the clip reader's
    // one-time probe buffers (several hundred KiB each) come from the heap
    // and leave a hole of megabytes that no later allocation fills and the
    // process keeps resident for its life.
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);

    // The stop signals are taken by sigwait below; blocked before any thread
    // starts, so that every thread inherits the mask and none is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The console shows what the command line asks for; the library's
    // lines themselves stay as they are.
    Corsa::CPrintLog::setLevel(options.logLevel);
    av_log_set_level(options.logLevel <= Host::HostLogLevel::debug ? AV_LOG_WARNING : AV_LOG_ERROR);
    // Chosen (and logged) once, before any frame goes out.
    Corsa::CSendBatch::path();

    Host::CDevice device;
    Host::DeviceOptions deviceOptions;
    deviceOptions.mediaFolder = options.mediaFolder;
    deviceOptions.configFolder = options.configFolder;
    deviceOptions.descriptionPath = options.descriptionPath;
    deviceOptions.channelFiles = options.channelFiles;
    if (device.load(deviceOptions, error) != 0) {
        refuseStart(error);
        return 1;
    }
    // Channels fed by the "RelayChannel" table's listeners follow the
    // device's own, before anything counts the channels.
    Host::CRelayChannels relayChannels;
    relayChannels.start(device);

    // The accounts live as derived values only; the host components (with
    // the account components in the same table) are registered before the
    // library starts, since its start-up may look them up.
    Host::CHostAccounts accounts(device.realmText(), digestCaps());
    if (!accounts.credentials().loadFrom(device.users())) {
        refuseStart("cannot take the device's accounts");
        return 1;
    }
    Host::CDeviceInputs inputs(device);
    Host::CHostComponents components(device.config(), inputs, productOf(device));
    components.add(accounts.registrations());
    // Received talkback audio goes to a file beside the configuration.
    Host::CSourceComponents sources(inputs, options.configFolder + "/talkback.audio");
    components.add(sources.registrations());
    Host::CStreamSourceComponents streamSources(device.recordings(), inputs);
    components.add(streamSources.registrations());
    Host::CHlsComponents hlsComponents(inputs, device.recordings());
    Host::configureHlsKey(device.config(), hlsComponents);
    components.add(hlsComponents.registrations());
    Host::CRtcStreamFactory rtcStreams(inputs, sources.talkbackDecoder());
    components.add(rtcStreams.registrations());
    Host::CRtmpComponents rtmpComponents(inputs, device.recordings());
    components.add(rtmpComponents.registrations());
    Host::CHttpFlvLiveStreamFactory flvStreams(inputs);
    components.add(flvStreams.registrations());
    // Talk and pushed frames of the private HTTP server go beside the configuration.
    Host::CHttpOxComponents httpOxComponents(inputs, device.recordings(), options.configFolder + "/httpox-talk.frames");
    components.add(httpOxComponents.registrations());
    components.registerAll();

    // The port of the command line wins over the one of the RTSP table: the
    // library reads the table (with its own defaults) when it starts.
    Json::Value rtspTable;
    const bool rtspStored = device.config().get("RTSP", rtspTable) && device.config().isStored("RTSP");
    if (rtspStored && !rtspTable.isObject()) {
        // The operator's table, in a form the service cannot take: not ours
        // to replace with defaults.
        refuseStart(device.config().folder() +
                    "/RTSP.json holds no JSON object; it is left as it is (mend or remove it, then start again)");
        components.unregisterAll();
        return 1;
    }
    if (!rtspTable.isObject()) {
        rtspTable = Json::Value(Json::objectValue);
        rtspTable["Enable"] = true;
        rtspTable["RTP"]["StartPort"] = 20000;
        rtspTable["RTP"]["EndPort"] = 40000;
    }
    // So does the RTP port range of the command line.
    const bool rtpMoved =
        options.rtpFirstPort > 0 && (!rtspTable["RTP"].isObject() || rtspTable["RTP"]["StartPort"] != options.rtpFirstPort ||
                                     rtspTable["RTP"]["EndPort"] != options.rtpLastPort);
    if (rtpMoved) {
        rtspTable["RTP"]["StartPort"] = options.rtpFirstPort;
        rtspTable["RTP"]["EndPort"] = options.rtpLastPort;
    }
    if (rtpMoved || !rtspTable["Port"].isInt() || rtspTable["Port"].asInt() != options.rtspPort) {
        rtspTable["Port"] = options.rtspPort;
        std::string why;
        if (!device.config().set("RTSP", rtspTable, &why))
            CORSA_LOG(Corsa::logWarn, "flumen-host: the RTSP table keeps its port and RTP ports: %s\n", why.c_str());
    }
    Host::prepareDebugConsole(options);
    initFlumenComponentLibrary();
    initStreamUrlServiceComponent();
    initFlumenRtsvMsgEncryptComponent();
    initFlumenFmp4SegmentsComponent();
    Ostrel::Flumen::initFlumenTstrkSegmentsComponent();
    initFlumenFmp4trkSegmentsComponent();
    initFlumenAdaptiveStreamComponent();
    initFeedbackStreamControllerComponent();
    logWhatIsServed(device, components.names());

    Ostrel::Flumen::IFlumen* flumen = createFlumenObject();
    Host::initLibraryFeatures(flumen);
    // Every RTSP request is checked against the device's accounts (Digest
    // unless the command line says otherwise).
    if (flumen) {
        uint32_t authType = static_cast<uint32_t>(options.rtspAuthType);
        if (authType == Corsa::authTypeNone)
            CORSA_LOG(Corsa::logWarn, "flumen-host: RTSP requests need no login (--rtsp-auth none)\n");
        flumen->setConfig(Corsa::RtspSvrConfigRtspAuthType, &authType);
        flumen->setConfig(Corsa::RtspSvrConfigRtspOverHttpAuthType, &authType);
        flumen->setConfig(Corsa::RtspSvrConfigOnvifAuthType, &authType);
        // A file-backed channel cannot make a key frame on request: a new
        // viewer starts from the library's cached GOP instead (every packet
        // form), and the stream the others watch is left alone.
        uint32_t mediaCache = 0x7;
        flumen->setConfig(Corsa::RtspSvrConfigMediaCacheEnable, &mediaCache);
    }
    // A pushed stream (ANNOUNCE/RECORD) becomes a recording of the media folder.
    Host::CPushRecordings pushRecordings(device.recordings());
    if (flumen) {
        Fundus::TFunction1<Ostrel::Flumen::IStreamSink*, const char*> pushSink(&Host::CPushRecordings::create,
                                                                                       &pushRecordings);
        flumen->setConfig(Corsa::RtspSvrConfigPushStreamSinkCreateProc, &pushSink);
    }
    Host::StartSummary summary = startSummary(device, options.configFolder);
    summary.address = urlAddress(options);
    if (!flumen || flumen->StartSvr(options.rtspPort) != 0) {
        summary.listeners.push_back(Host::listenerOutcome("RTSP", "--rtsp-port", options.rtspPort, false));
        summary.channels.clear();
        printBlock(Host::formatStartBlock(summary));
        refuseStart("cannot start the RTSP service on port " + std::to_string(options.rtspPort));
        components.unregisterAll();
        return 1;
    }
    summary.listeners.push_back(Host::listenerOutcome("RTSP", "--rtsp-port", options.rtspPort, true));
    checkRtpPorts(rtspTable, device.config().folder(), summary);
    // The TLS listener uses a self-signed identity made on the first start.
    std::string pemPath = options.configFolder + "/tls-identity.pem";
    if (!Host::ensureSelfSignedPem(pemPath, error)) {
        summary.listeners.push_back({"RTSPS", "--rtsps-port", options.rtspsPort, false, "no TLS identity: " + error});
    } else {
        const bool started = flumen->StartSSLSvr(pemPath.data(), options.rtspsPort) == 0;
        summary.listeners.push_back(Host::listenerOutcome("RTSPS", "--rtsps-port", options.rtspsPort, started));
        if (started)
            CORSA_LOG(Corsa::logInfo, "flumen-host: TLS listener on port %d (certificate in %s)\n",
                      options.rtspsPort, pemPath.c_str());
    }
    Host::startHlsService(options, pemPath, summary);
    Host::startWebRtc(options, pemPath, summary);
    Host::startRtmpService(options, rtmpComponents, pushRecordings, summary);
    Host::startHttpFlvService(options, inputs, pemPath, summary);
    Host::startHttpOxServer(options, summary);
    Host::configureHttpOxKey(device.config());
    Host::startDebugConsole(options, summary);
    writeStreamUrls(device, options, accounts, summary);
    // Channels the "RelayPush" table sends to peers through the media connector.
    Host::CRelayPushes relayPushes;
    relayPushes.start(device);
    // Channels the "RtmpPush" table publishes to RTMP servers.
    Host::CRtmpPushes rtmpPushes;
    rtmpPushes.start(device);
    // Channels the "RelayUdp" table sends as RTP over UDP, with an SDP file each.
    Host::CRelayUdps relayUdps;
    relayUdps.start(device, options.configFolder);
    printBlock(Host::formatStartBlock(summary) + "flumen-host: running; Ctrl-C stops\n");

    int signalNumber = 0;
    while (sigwait(&stopSignals, &signalNumber) != 0) {
    }
    printBlock(std::string("flumen-host: ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM") + " received, stopping\n");

    rtmpPushes.stop();
    relayPushes.stop();
    relayUdps.stop();
    relayChannels.stop();
    Host::stopDebugConsole();
    // Sessions end (and let go of the host components) before those leave.
    flumen->StopSvrEx(true, true);
    Host::stopHlsService();
    Host::stopWebRtc();
    Host::stopRtmpService();
    Host::stopHttpFlvService();
    Host::stopHttpOxServer();
    components.unregisterAll();
    // The device (and its live streams) goes last, when main returns: the
    // host components declared after it still tap its streams until then.
    printBlock("flumen-host: stopped\n");
    return 0;
}
