#pragma once

#include "Corsa/PacketForm.h"
#include "Fundus/Function.h"
#include "Rtsp/PlaybackInfo.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// What a server session learned from its request URL: which stream, in
// which packing and over which kind of delivery. Filled by URL parsing; the
// handlers and transports read it. The defaults say "nothing parsed yet".
struct SvrUrlInfo {
    int32_t urlType = CRtspUrlParser::urlUnknown; // CRtspUrlParser::UrlType; unknown: none yet
    int32_t channel = -1;    // zero-based; -1 when the URL names none
    int32_t subtype = -1;    // stream subtype; -1 when the URL names none
    bool multicast = false;  // "unicast=false": the shared multicast stream
    bool multicastRtpPrivate = false; // multicast and packing 5
    int32_t packetType = Corsa::formNotGiven; // Corsa::PacketForm the URL asks for
    int32_t urlStyle = CRtspUrlParser::protoNone; // CRtspUrlParser::ProtoType of the URL
    int32_t srtpMode = CRtspUrlParser::srtpNone;
    int32_t decDescri = CRtspUrlParser::decDescriNotGiven; // talk decoding: IStreamSink::TalkSdpForm
    double speed = 0.0;
    double scale = 0.0;
    bool ssm = false;        // "ssm=true"
    int32_t withAudio = 1;   // 0 for "withaudio=false"
    // Path and query of the (mapped) URL: the source id; a live URL that
    // must not share its source carries "&session=<the session's token>" as well.
    std::string content;

    // The source-type procedure's answer (SrcKind), asked once per session
    // until it decides, with its mapped URL (in rare).
    int32_t srcKind = SrcKind::undecided;

    // What only some URLs carry (a plain live viewer's none of it): made
    // when one of them is set.
    struct Rare {
        std::string extSourceInfo;
        // The key under which multicast sessions share one channel.
        std::string multicastSourceId;
        // URL of a remote source; "original" stands for the request URL.
        std::string sourceUrl;
        std::string realUrl;
    };
    TOnDemand<Rare> rare;
};

// What the host's URL-parser procedure tells about a URL.
struct SvrUrlKeyInfo {
    int32_t type = CRtspUrlParser::urlUnknown; // CRtspUrlParser::UrlType
    int32_t liveChannel = -1;     // as the URL counts (from 1)
    int32_t liveSubtype = -1;
    int32_t playbackChannel = -1; // as the URL counts (from 1)
    int32_t playbackSubtype = -1;
    PlaybackInfo playback;
};

// The URL procedures of the server settings, as sessions call them.
// Map a URL into out (size bytes with its terminator): out, or null.
using UrlMapProc = Fundus::TFunction3<char*, const char*, char*, unsigned>;
// Key information and two identification strings of a URL: true when filled.
using UrlParserProc = Fundus::TFunction4<bool, const char*, SvrUrlKeyInfo&, std::string&, std::string&>;

} // namespace Ostrel::Flumen
