/*
 * Turns a StartSummary into the text printed after the start. The play URLs come from a table that
 * pairs a label and a listener name with a function building the URL; formatStartBlock walks that
 * table for each channel and skips the forms whose listener is absent or not started. Hints, the
 * login, failed listeners and unusable port ranges follow the channels. Listeners are found by
 * name, so the names in the table, in the lookups here and in the summary must agree exactly.
 * Nothing here changes the summary or opens a port.
 */
#include "app/StartBlock.h"

#include <cstdio>

namespace Host {

namespace {

std::string base(const char* scheme, const std::string& address, int port)
{
    // The address goes in as it stands, with no brackets or escaping added; the callers append a
    // path that starts with a slash.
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
    // The port is the RTSP listener's own, since the table ties this form to "RTSP".
    return base("rtsph", address, port) + channelPath(channel, subtype);
}

// The WebSocket is opened on one path; the RTSP URL then goes inside it.
std::string webSocketUrl(const std::string& address, int port, int channel, int subtype)
{
    // The result is a phrase for a reader, not one URL a player could open.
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
    // Subtype 0 is left out of the path: channel 2 gives "/live/2" for subtype 0 and "/live/2/1"
    // for subtype 1.
    return base("rtmp", address, port) + "/live/" + std::to_string(channel) +
           (subtype ? '/' + std::to_string(subtype) : std::string());
}

// A channel's live stream over the HTTP-FLV server: HTTP or WebSocket,
// plain or TLS (the URL names the stream, its token follows the name).
std::string flvPath(int channel, int subtype)
{
    // Has to stay in step with parseFlvLiveTarget, which reads this path back: channel 3 gives
    // "/live/3.flv", and its subtype 1 gives "/live/3/1.flv".
    return "/live/" + std::to_string(channel) + (subtype ? '/' + std::to_string(subtype) : std::string()) + ".flv";
}

std::string httpFlvUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + flvPath(channel, subtype);
}

std::string webSocketFlvUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("ws", address, port) + flvPath(channel, subtype);
}

std::string httpsFlvUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("https", address, port) + flvPath(channel, subtype);
}

std::string wssFlvUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("wss", address, port) + flvPath(channel, subtype);
}

// The private HTTP protocol's live stream on its own port.
std::string httpOxUrl(const std::string& address, int port, int channel, int subtype)
{
    return base("http", address, port) + "/live/realmonitor.xav?channel=" + std::to_string(channel) +
           "&subtype=" + std::to_string(subtype);
}

// A WebRTC stream is named by its webrtc:// URL, whose offer goes to the
// signalling server's play path.
std::string webRtcStream(const std::string& address, int channel, int subtype)
{
    // Carries no port, which is why the two forms below add the signalling address after "via".
    return "webrtc://" + address + "/live/ch" + std::to_string(channel) + "_" + std::to_string(subtype);
}

std::string webRtcUrl(const std::string& address, int port, int channel, int subtype)
{
    return webRtcStream(address, channel, subtype) + " via " + base("http", address, port) + "/webrtc/play/";
}

std::string webRtcsUrl(const std::string& address, int port, int channel, int subtype)
{
    return webRtcStream(address, channel, subtype) + " via " + base("https", address, port) + "/webrtc/play/";
}

// Gives the first listener of that name, or null. The pointer leads into summary.listeners and
// holds only while that vector is left unchanged.
const StartListener* findListener(const StartSummary& summary, const char* name)
{
    for (const StartListener& listener : summary.listeners)
        if (listener.name == name)
            return &listener;
    return nullptr;
}

} // namespace

std::string channelPath(int channel, int subtype)
{
    // Channels count from 1 and subtypes from 0 here, so the first stream of the first channel is
    // "channel=1&subtype=0".
    return "/cam/realmonitor?channel=" + std::to_string(channel) + "&subtype=" + std::to_string(subtype);
}

const std::vector<PlayUrlForm>& playUrlForms()
{
    // Several forms may share a listener: the tunnel and WebSocket rows go through "RTSP" and so
    // vanish with it. formatStartBlock calls url without testing it, so a new row needs a
    // function. Labels of up to 12 characters keep the column straight.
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
        {"HTTP-FLV", "FLV", &httpFlvUrl},
        {"WS-FLV", "FLV", &webSocketFlvUrl},
        {"HTTP-FLV TLS", "FLVS", &httpsFlvUrl},
        {"WS-FLV TLS", "FLVS", &wssFlvUrl},
        {"private HTTP", "HTTPOX", &httpOxUrl},
        {"WebRTC", "WebRTC", &webRtcUrl},
        {"WebRTC TLS", "WebRTCS", &webRtcsUrl},
    };
    return forms;
}

std::string listenerLabel(const std::string& name)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"HLSS", "HLS (HTTPS)"}, {"FLV", "HTTP-FLV"},         {"FLVS", "HTTP-FLV TLS"},
        {"HTTPOX", "private HTTP"}, {"WebRTCS", "WebRTC TLS"}, {"DEBUG", "debug console"},
    };
    // Names without a row, such as "RTSP" or "HLS", fall through and are returned unchanged.
    for (const auto& [internal, label] : labels)
        if (name == internal)
            return label;
    return name;
}

namespace {

// A listener that is not in the summary counts as not started. When this returns true,
// findListener cannot return null for the same name, and the callers below rely on that to read
// the port without a check.
bool started(const StartSummary& summary, const char* name)
{
    const StartListener* listener = findListener(summary, name);
    return listener && listener->started;
}

// The player page for channel 1 with the addresses of the listeners that
// started and the user; a password or a token never goes into the block.
std::string playerPageUrl(const StartSummary& summary)
{
    std::string fragment;
    auto add = [&](const char* name, const std::string& value) {
        // The first value opens the fragment with '#', the later ones are joined with '&': with
        // HLS and a user the result ends in "#hls=...&user=...". Values are appended without
        // escaping.
        fragment += fragment.empty() ? '#' : '&';
        fragment.append(name).append(1, '=').append(value);
    };
    if (started(summary, "HLS")) add("hls", hlsUrl(summary.address, findListener(summary, "HLS")->port, 1, 0));
    if (started(summary, "FLV")) add("flv", httpFlvUrl(summary.address, findListener(summary, "FLV")->port, 1, 0));
    if (started(summary, "WebRTC")) {
        add("sig", base("http", summary.address, findListener(summary, "WebRTC")->port));
        add("url", webRtcStream(summary.address, 1, 0));
    }
    if (!summary.user.empty()) add("user", summary.user);
    // With none of the three listeners started and no user, the fragment is empty and the page
    // address is returned bare.
    return summary.playerPage + fragment;
}

// The listeners whose sessions take a remote channel from the library's
// RTSP remote source; the other servers read the device's own streams.
bool servesRemoteChannels(const char* listener)
{
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses instead of text.
    return std::string(listener) == "RTSP" || std::string(listener) == "RTSPS";
}

std::string labelled(const char* label, const std::string& value)
{
    // Only the label goes through the fixed buffer, padded to 12 columns; the value is appended
    // afterwards, so a long URL is never cut. "RTSP" gets eight blanks of padding and one more
    // before its value.
    char line[64];
    std::snprintf(line, sizeof(line), "  %-12s ", label);
    return line + value + "\n";
}

} // namespace

std::string formatStartBlock(const StartSummary& summary)
{
    std::string text;
    for (const StartChannel& channel : summary.channels) {
        text += "flumen-host: channel " + std::to_string(channel.number) + " \"" + channel.name + "\": " +
                channel.source + "\n";
        for (const PlayUrlForm& form : playUrlForms()) {
            // Three cases drop a form: its listener is not in the summary, it did not start, or
            // the channel is remote and the form does not run through RTSP or RTSPS.
            const StartListener* listener = findListener(summary, form.listener);
            if (!listener || !listener->started || (channel.remote && !servesRemoteChannels(form.listener)))
                continue;
            // Lists subtype 0 alone; the other streams are covered by one hint line further down.
            text += labelled(form.label, form.url(summary.address, listener->port, channel.number, 0));
        }
        // The continue also passes over the page lines and the subtype hint, which apply to the
        // device's own channels.
        if (channel.remote) {
            text += "  (a remote channel is served over RTSP only: RTSP, RTSPS, the HTTP tunnel and WebSocket)\n";
            continue;
        }
        // Each page line says what it lacks: the block never prints a
        // password or a token.
        if (channel.number == 1 && !summary.playerPage.empty())
            text += labelled("Player page",
                             playerPageUrl(summary) + " (add &password=PW; the tokenised URLs as &flv=, &url=)");
        // Unlike the player page line, which is for channel 1, this one is repeated for every
        // local channel while WebRTC is up.
        if (started(summary, "WebRTC") && !summary.playerPage.empty()) {
            std::string page = summary.playerPage + "#sig=" +
                               base("http", summary.address, findListener(summary, "WebRTC")->port) +
                               "&url=" + webRtcStream(summary.address, channel.number, 0);
            if (!summary.user.empty()) page += "&user=" + summary.user;
            text += labelled("WebRTC page", page + " (add &password=PW, or the tokenised webrtc:// URL as &url=)");
        }
        // Subtypes start at 0, so a channel with 3 streams prints "subtype=1..2" and one with a
        // single stream prints nothing.
        if (channel.streams > 1)
            text += "  (its other streams: subtype=1.." + std::to_string(channel.streams - 1) + ")\n";
    }
    // From here on the lines concern the host as a whole and appear once, after all channels.
    if (started(summary, "RTSP"))
        text += "  (HTTP tunnel with ffmpeg: -rtsp_transport http and the RTSP URL)\n";
    if (started(summary, "HLS"))
        text += "  (HLS playback of a recording: /vod/<recording>.m3u8, in fMP4 /m4s/vod/<recording>.m3u8)\n";
    if (started(summary, "RTMP"))
        text += labelled("RTMP publish", base("rtmp", summary.address, findListener(summary, "RTMP")->port) +
                                             "/live/pub (becomes a recording)");
    if (!summary.streamUrlsFile.empty())
        text += "  (RTMP, HTTP-FLV and WebRTC URLs with their tokens (\";token=...\" after the name) are in the "
                "owner-only file " + summary.streamUrlsFile + ")\n";
    if (!summary.user.empty())
        text += "flumen-host: login: user " + summary.user + ", " + summary.passwordNote + "\n";
    // Failed listeners are reported even when there are no channels.
    for (const StartListener& listener : summary.listeners) {
        if (listener.started)
            continue;
        // The N after the flag is printed literally, as a placeholder for the reader. An empty
        // reason is replaced by a pointer to the log.
        text += "flumen-host: the " + listenerLabel(listener.name) + " listener did not start on port " +
                std::to_string(listener.port) + ": " + (listener.why.empty() ? "see the log above" : listener.why) +
                "; " + listener.flag + " N picks another port\n";
    }
    // Ranges have no flag, so the text of the setting takes its place in the sentence.
    for (const StartPortRange& range : summary.unusableRanges)
        text += "flumen-host: the " + range.name + " ports " + std::to_string(range.first) + "-" +
                std::to_string(range.last) + " (UDP) cannot be had: " + range.why + "; " + range.setting +
                " pick others\n";
    return text;
}

} // namespace Host
