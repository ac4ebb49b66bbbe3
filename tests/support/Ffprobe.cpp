/*
 * Runs ffprobe as a child process and turns its JSON report into packet lists, stream descriptions
 * and frame counts. Each probe builds an argument list, requires exit status 0 and then cuts the
 * JSON object out of the captured output before parsing it. The clip totals come from two packet
 * probes, one per track.
 */
#include "support/Ffprobe.h"

#include "system/ChildProcess.h"

#include <cmath>
#include <sstream>

namespace TestSupport {

namespace {

bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &out, &errors);
}

// ffprobe prints its JSON on stdout and complaints on stderr; both come back
// together, so the JSON document is cut out of the output.
bool jsonFromOutput(const std::string& output, Json::Value& out)
{
    // Takes the first opening brace to the last closing one: for "bad\n{}" begin is 4 and end is
    // 5, so two characters are parsed.
    size_t begin = output.find('{');
    size_t end = output.rfind('}');
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return false;
    return parseJson(output.substr(begin, end - begin + 1), out);
}

} // namespace

bool ffprobeAvailable()
{
    return Host::programAvailable("ffprobe");
}

bool ffmpegAvailable()
{
    return Host::programAvailable("ffmpeg");
}

bool probePackets(const std::string& path, const std::string& track, std::vector<ProbePacket>& out)
{
    // Cleared before the run, so a failed ffprobe leaves an empty list and not the packets of an
    // earlier call.
    out.clear();
    std::string output;
    int rc = Host::runProgram({"ffprobe", "-v", "error", "-select_streams", track, "-show_entries",
                               "packet=pts_time,flags,size,pos", "-of", "json", path},
                              output);
    Json::Value root;
    if (rc != 0 || !jsonFromOutput(output, root))
        return false;
    // A report without "packets" yields a null value here, which iterates as empty: the result is
    // then true with no packets.
    for (const Json::Value& packet : root["packets"]) {
        ProbePacket p;
        std::string pts = packet.get("pts_time", "").asString();
        // The number arrives as text, so "0.040000" becomes 0.04; NaN keeps a missing time
        // distinct from a real 0.
        p.ptsTime = pts.empty() ? NAN : std::stod(pts);
        p.key = packet.get("flags", "").asString().find('K') != std::string::npos;
        p.size = std::stol(packet.get("size", "0").asString());
        p.pos = std::stoll(packet.get("pos", "-1").asString());
        out.push_back(p);
    }
    return true;
}

bool probeFile(const std::string& path, Json::Value& out, const std::string& forceFormat)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    // The format option applies to the input named after it, so it has to precede the path.
    if (!forceFormat.empty()) {
        argv.push_back("-f");
        argv.push_back(forceFormat);
    }
    for (const char* arg : {"-show_streams", "-show_format", "-of", "json"})
        argv.push_back(arg);
    argv.push_back(path);
    std::string output;
    return Host::runProgram(argv, output) == 0 && jsonFromOutput(output, out);
}

bool probeSdp(const std::string& path, Json::Value& out)
{
    std::string output;
    // The SDP is read from a file but points at RTP over UDP, so all three protocols must be
    // allowed for ffprobe to open it.
    return Host::runProgram({"ffprobe", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-show_streams", "-of",
                             "json", path},
                            output, 60000) == 0 &&
           jsonFromOutput(output, out);
}

long countDecodedFrames(const std::string& path, const std::string& track, const std::string& forceFormat)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames", "-select_streams", track,
                                     "-show_entries", "stream=nb_read_frames", "-of", "json"};
    if (!forceFormat.empty()) {
        argv.push_back("-f");
        argv.push_back(forceFormat);
    }
    argv.push_back(path);
    std::string output;
    if (Host::runProgram(argv, output) != 0)
        return -1;
    // With -v error anything before the JSON is a decode error.
    Json::Value root;
    // The brace must be at position 0; any text before it, or no brace at all, gives -1.
    if (output.find('{') != 0 || !jsonFromOutput(output, root) || root["streams"].empty())
        return -1;
    return std::stol(root["streams"][0].get("nb_read_frames", "-1").asString());
}

bool countClipPackets(const std::string& path, ClipPacketCounts& out)
{
    std::vector<ProbePacket> video, audio;
    if (!probePackets(path, "v:0", video) || !probePackets(path, "a:0", audio))
        return false;
    // Written only after both probes succeed, so on failure the caller's counts stay as they were.
    out = ClipPacketCounts{};
    out.video = video.size();
    for (const auto& p : video)
        out.keys += p.key;
    out.audio = audio.size();
    return true;
}

} // namespace TestSupport
