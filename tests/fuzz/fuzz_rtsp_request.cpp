// The server side of the RTSP layer over arbitrary requests: framing, every
// request reader, the replies built from what was read, header edits and the
// HTTP tunnel head.
#include "Rtsp/HttpTunnelParser.h"
#include "Rtsp/RtspRspParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  CRtspRspParser parser;
  RtspCmdInfo cmd;
  uint32_t length = static_cast<uint32_t>(text.size());
  parser.preParse(text.data(), length, cmd);

  RtspInfo info;
  info.unescapeUrl = size % 2 == 0;
  for (uint32_t method = 0; method <= 10; ++method) {
    int status = parser.parseRequest(cmd.cseq, method, text.c_str(), &info);
    std::unique_ptr<char[]> reply(parser.getReply(cmd.cseq, method, status > 0 ? status : 400, &info));
    std::unique_ptr<char[]> generic(parser.GetReplayImplement(cmd.cseq, 302, &info));
    if (generic) {
      RtspHeaderFields edits;
      CRtspParser::collect_head_field(text.c_str(), edits);
      for (RtspHeaderField& f : edits)
        f.mode = "aplr"[f.value.size() % 4];
      parser.modify_head_field(generic.get(), edits);
    }
  }

  CHttpParser http;
  uint32_t room = 0;
  char* at = http.getRecvBuffer(&room);
  size_t n = size < room ? size : room;
  std::memcpy(at, data, n);
  http.addRecvLength(static_cast<uint32_t>(n));
  http.parseRequest();
  return 0;
}
