// The client side of the RTSP layer over arbitrary replies: framing and the
// reader of every method, with tracks whose control URLs the reply may name.
#include "Rtsp/RtspReqParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  CRtspReqParser parser;
  RtspCmdInfo cmd;
  uint32_t length = static_cast<uint32_t>(text.size());
  parser.preParse(text.data(), length, cmd);

  RtspInfo info;
  info.url = "rtsp://10.0.0.1:554/live";
  for (int track = 0; track < 2; ++track) {
    RtspSetupInfo setup;
    setup.cseq = cmd.cseq;
    setup.trackId = track;
    setup.url = "trackID=" + std::to_string(track);
    setup.transport.transportMode = static_cast<uint32_t>(track);
    info.setupList.push_back(setup);
  }
  info.options->cseq = info.describe->cseq = info.play->cseq = info.parameter->cseq = cmd.cseq;
  for (uint32_t method = 0; method <= 10; ++method) {
    info.method = method;
    parser.parseResponse(cmd.cseq, method, text.c_str(), &info);
  }
  // What was read is used to build the next requests.
  for (uint32_t method = 0; method <= 9; ++method) {
    std::unique_ptr<char[]> request(parser.getRequest(cmd.cseq + 1, method, &info));
  }
  return 0;
}
