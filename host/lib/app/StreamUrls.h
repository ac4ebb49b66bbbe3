#pragma once
// The tokenised play and publish URLs flumen-host hands its owner: made by
// the library's stream-URL service for one of the host's accounts, kept
// valid by the host's token centre while the host runs, and written to an
// owner-only file of the configuration folder (never to the log).

#include <string>
#include <vector>

namespace Host {

class CTokenCenter;

struct StreamUrlPlan {
    struct Channel {
        int number;  // from 1
        int streams; // stream 0 and the sub-streams 1..streams-1
    };
    std::string address = "127.0.0.1";
    std::vector<Channel> channels;
    // A server's URLs are listed when its port is above 0; with tokens off
    // they are listed without one.
    int rtmpPort = 0;
    bool rtmpTokens = true;
    int flvPort = 0;
    int flvsPort = 0;
    bool flvTokens = true;
    // WebRTC stream URLs ("webrtc://address/live/chN_S") for the signalling
    // server's POST; their tokens are bound to the path ("live/chN_S").
    bool webrtc = false;
    bool webrtcTokens = true;
};

inline constexpr const char* streamUrlsFileName = "stream-urls";

// The URLs of the plan for user, one a line: RTMP plays of every stream,
// then the RTMP publish URL ("live/pub") and the recordings' URL ("vod/*",
// the "*" replaced by a recording's name), then HTTP-FLV and WebSocket-FLV
// plays (plain and TLS), then WebRTC stream URLs. Tokens are made in user's name and kept while the
// host runs. False with why when no URL could be made.
bool makeStreamUrls(const StreamUrlPlan& plan, const std::string& user, CTokenCenter& tokens,
                    std::vector<std::string>& urls, std::string& why);

// makeStreamUrls, then the file path (mode 0600) with a comment line first.
bool writeStreamUrls(const StreamUrlPlan& plan, const std::string& user, CTokenCenter& tokens,
                     const std::string& path, std::string& why);

} // namespace Host
