#pragma once

#include <json/json.h>

#include <cstddef>

#include <string>
#include <vector>

namespace TestSupport {

// What ffprobe reports of one packet.
struct ProbePacket {
    double ptsTime = 0;   // seconds; NaN when the packet has no pts
    bool key = false;
    long size = 0;
    long long pos = -1;
};

// A clip's packets as a client pulling it must receive them: the first
// video track's packets and key frames, the first audio track's packets.
struct ClipPacketCounts {
    size_t video = 0;
    size_t keys = 0;
    size_t audio = 0;
};

bool ffprobeAvailable();
bool ffmpegAvailable();

// ffprobe's packets of one track ("v:0", "a:0"); false when ffprobe fails.
bool probePackets(const std::string& path, const std::string& track, std::vector<ProbePacket>& out);

// ffprobe's counts of tracks v:0 and a:0; false when ffprobe fails.
bool countClipPackets(const std::string& path, ClipPacketCounts& out);

// ffprobe's -show_streams -show_format as JSON; false when it cannot read the file.
bool probeFile(const std::string& path, Json::Value& out, const std::string& forceFormat = "");

// ffprobe of an SDP file: its RTP ports are opened and nothing arrives, so
// ffprobe reports what the description says once its read times out.
bool probeSdp(const std::string& path, Json::Value& out);

// Decodes a track completely and counts its frames (-count_frames); -1 when
// ffprobe fails or reports decode errors.
long countDecodedFrames(const std::string& path, const std::string& track, const std::string& forceFormat = "");

} // namespace TestSupport
