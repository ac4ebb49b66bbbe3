#pragma once

#include <string>
#include <vector>

namespace Host {

// What flumen-host says when it has started: per channel the URLs it plays
// at, the login, and each listener that did not start with the cause and
// the flag that moves it. A protocol the host serves later adds its play
// URL form (playUrlForms) and, if it has a listener of its own, a listener.
struct StartListener {
    std::string name;  // "RTSP", "RTSPS"
    std::string flag;  // the option that sets its port: "--rtsp-port"
    int port = 0;
    bool started = false;
    std::string why; // when not started
};

// Why a listener of an HTTP server did not start when the server refused
// the --cors-origins text.
inline constexpr const char* corsRefused = "--cors-origins is not a list of origins";

// A UDP port range a service takes its ports from, named when no port of it
// can be had; the setting that moves it stands in for a flag.
struct StartPortRange {
    std::string name;    // "RTSP server's RTP"
    int first = 0;
    int last = 0;
    std::string why;     // "every port pair of it is in use by other programs"
    std::string setting; // "\"RTP\" \"StartPort\" and \"EndPort\" of /cfg/RTSP.json"
};

struct StartChannel {
    int number = 0;     // from 1, as in the URLs
    std::string name;
    std::string source; // "default.mp4 (H.264 640x360 25 fps, AAC 48000 Hz)", "remote device \"cameraA\""
    int streams = 1;    // subtype 0 .. streams-1
    // Pulled from another device by the RTSP server's own remote source:
    // only the RTSP listeners (and their tunnel and WebSocket) serve it.
    bool remote = false;
};

struct StartSummary {
    std::string address = "127.0.0.1";
    std::vector<StartListener> listeners; // RTSP first
    std::vector<StartPortRange> unusableRanges;
    std::vector<StartChannel> channels;
    std::string user;         // the account to log in with
    std::string passwordNote; // where its password is
    // The owner-only file with the tokenised RTMP, HTTP-FLV and WebRTC URLs
    // (empty when none was written): the block names it, never a token.
    std::string streamUrlsFile;
    // The player page as the block tells to open it ("file:///.../player.html");
    // empty: no page lines.
    std::string playerPage;
};

// One play URL form: a label and the URL of a channel's stream over a
// listener (null when the form does not apply to it).
struct PlayUrlForm {
    const char* label;
    const char* listener; // name of the listener it goes through
    std::string (*url)(const std::string& address, int port, int channel, int subtype);
};

// The forms flumen-host serves, in the order the block lists them.
const std::vector<PlayUrlForm>& playUrlForms();

// The channel path every form carries.
std::string channelPath(int channel, int subtype);

// A listener as the block's URL lines name it ("HLSS" is "HLS (HTTPS)",
// "HTTPOX" "private HTTP"); any other name stays as it is.
std::string listenerLabel(const std::string& name);

// The block, every line starting with "flumen-host:" or two blanks.
std::string formatStartBlock(const StartSummary& summary);

} // namespace Host
