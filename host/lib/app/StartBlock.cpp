#include "app/StartBlock.h"

#include <cstdio>

namespace Host {

namespace {

std::string base(const char* scheme, const std::string& address, int port)
{
    return std::string(scheme) + "://" + address + ":" + std::to_string(port);
}

std::string rtspUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("rtsp", address, port) + channelPath(channel, subtype);
}

std::string rtspsUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("rtsps", address, port) + channelPath(channel, subtype);
}

// GStreamer's name for RTSP in an HTTP tunnel; ffmpeg takes the rtsp:// URL
// with -rtsp_transport http.
std::string tunnelUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("rtsph", address, port) + channelPath(channel, subtype);
}

// The WebSocket is opened on one path; the RTSP URL then goes inside it.
std::string webSocketUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("ws", address, port) + "/rtspoverwebsocket, then " + rtspUrl(address, port, channel, subtype);
}

// The live playlist of the HLS server (plain and HTTPS).
std::string hlsUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + "/live/ch" + std::to_string(channel) + "_" + std::to_string(subtype) + ".m3u8";
}

std::string hlssUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("https", address, port) + "/live/ch" + std::to_string(channel) + "_" + std::to_string(subtype) +
           ".m3u8";
}

// The live playlist in fMP4 segments.
std::string hlsFmp4Url(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + "/m4s/live/ch" + std::to_string(channel) + "_" + std::to_string(subtype) +
           ".m3u8";
}

// The live playlists whose segments are fetched while they are produced.
std::string hlsStreamedTsUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + "/trunkedts/live/ch" + std::to_string(channel) + "_" +
           std::to_string(subtype) + ".m3u8";
}

std::string hlsStreamedFmp4Url(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + "/trunkedm4s/live/ch" + std::to_string(channel) + "_" +
           std::to_string(subtype) + ".m3u8";
}

// A channel's live stream over the RTMP server.
std::string rtmpUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("rtmp", address, port) + "/live/" + std::to_string(channel) +
           (subtype ? '/' + std::to_string(subtype) : std::string());
}

const StartListener* findListener(const StartSummary& summary, const char* name)
{
    for (const StartListener& listener : summary.listeners)
        if (listener.name == name)
            return &listener;
    return nullptr;
}

// The player page for channel 1 with the addresses of the listeners that
// started and the user; a password or a token never goes into the block.
std::string playerPageUrl(const StartSummary& summary)
{
    std::string fragment;
    auto add = [&](const char* name, const std::string& value) {
        fragment += (fragment.empty() ? "#" : "&") + std::string(name) + "=" + value;
    };
    const StartListener* listener = findListener(summary, "HLS");
    if (listener && listener->started) add("hls", hlsUrl(summary.address, listener->port, 1, 0));
    listener = findListener(summary, "FLV");
    if (listener && listener->started) add("flv", base("http", summary.address, listener->port) + "/live/1.flv");
    listener = findListener(summary, "WebRTC");
    if (listener && listener->started) {
        add("sig", base("http", summary.address, listener->port));
        add("url", "webrtc://" + summary.address + "/live/ch1_0");
    }
    if (!summary.user.empty()) add("user", summary.user);
    return "file://" + summary.playerPage + fragment;
}

} // namespace

std::string channelPath(int channel, int subtype)
{
    return "/cam/realmonitor?channel=" + std::to_string(channel) + "&subtype=" + std::to_string(subtype);
}

const std::vector<PlayUrlForm>& playUrlForms()
{
    static const std::vector<PlayUrlForm> forms = {
        {"RTSP", "RTSP", &rtspUrl},
        {"RTSPS", "RTSPS", &rtspsUrl},
        {"HTTP tunnel", "RTSP", &tunnelUrl},
        {"WebSocket", "RTSP", &webSocketUrl},
        {"HLS", "HLS", &hlsUrl},
        {"HLS (HTTPS)", "HLSS", &hlssUrl},
        {"HLS fMP4", "HLS", &hlsFmp4Url},
        {"HLS streamed", "HLS", &hlsStreamedTsUrl},
        {"HLS str fMP4", "HLS", &hlsStreamedFmp4Url},
        {"RTMP", "RTMP", &rtmpUrl},
    };
    return forms;
}

std::string formatStartBlock(const StartSummary& summary)
{
    std::string text;
    char line[64];
    for (const StartChannel& channel : summary.channels) {
        text += "flumen-host: channel " + std::to_string(channel.number) + " \"" + channel.name + "\": " +
                channel.source + "\n";
        for (const PlayUrlForm& form : playUrlForms()) {
            const StartListener* listener = findListener(summary, form.listener);
            if (!listener || !listener->started)
                continue;
            std::snprintf(line, sizeof(line), "  %-12s ", form.label);
            text += line + form.url(summary.address, listener->port, channel.number, 0) + "\n";
        }
        if (channel.streams > 1)
            text += "  (its other streams: subtype=1.." + std::to_string(channel.streams - 1) + ")\n";
    }
    if (findListener(summary, "RTSP") && findListener(summary, "RTSP")->started)
        text += "  (HTTP tunnel with ffmpeg: -rtsp_transport http and the RTSP URL)\n";
    if (findListener(summary, "HLS") && findListener(summary, "HLS")->started)
        text += "  (HLS playback of a recording: /vod/<recording>.m3u8, in fMP4 /m4s/vod/<recording>.m3u8)\n";
    if (!summary.playerPage.empty() && !summary.channels.empty())
        text += "flumen-host: player page (add &password=PW, or stream-urls lines as &flv= and &url=): " +
                playerPageUrl(summary) + "\n";
    if (!summary.user.empty())
        text += "flumen-host: login: user " + summary.user + ", " + summary.passwordNote + "\n";
    for (const StartListener& listener : summary.listeners) {
        if (listener.started)
            continue;
        text += "flumen-host: the " + listener.name + " listener did not start on port " +
                std::to_string(listener.port) + ": " + (listener.why.empty() ? "see the log above" : listener.why) +
                "; " + listener.flag + " N picks another port\n";
    }
    return text;
}

} // namespace Host
