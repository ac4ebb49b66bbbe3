#include "support/FfmpegPorts.h"

#include "support/ServedHost.h"

namespace TestSupport {

namespace {

constexpr int pairsPerRun = 6;

} // namespace

std::vector<std::string> ffmpegRtpPortOptions()
{
    const int first = freeEvenUdpPorts(2 * pairsPerRun);
    if (first < 0)
        return {};
    // ffmpeg walks the RTP ports from -min_port up in steps of two, RTCP on
    // the next port, up to -max_port (a client from a random even offset in
    // the lower half); so the last pair's RTP port is the maximum.
    return {"-min_port", std::to_string(first), "-max_port", std::to_string(first + 2 * (pairsPerRun - 1))};
}

} // namespace TestSupport
