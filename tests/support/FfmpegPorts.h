#pragma once
// The UDP ports ffmpeg and ffprobe bind for RTP and RTCP when they speak
// RTSP over UDP: as a client, as a pusher (-f rtsp) and as a listening
// server (-rtsp_flags listen). Left alone, every one of them on the machine
// takes its ports from one range starting at 5000, so parallel tests share
// them; and whatever another test sends to such a port (a server's RTCP BYE
// for a client that has gone) is taken as the peer's, two BYEs ending the
// input early.

#include <string>
#include <vector>

namespace TestSupport {

// "-min_port", "-max_port" of ffmpeg's RTSP demuxer and muxer (before -i for
// a client or a listener, before the output for a push) over a run of
// ports claimed for this process: six RTP/RTCP pairs, more than the streams
// of any test clip need, so that a pair someone else took meanwhile is
// skipped. A new run each call; empty when none could be had.
std::vector<std::string> ffmpegRtpPortOptions();

} // namespace TestSupport
