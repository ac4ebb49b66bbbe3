// The RTSP URL parser over arbitrary URLs and contents.
#include "Rtsp/RtspUrlParser.h"

#include "Tessel/StrParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  CRtspUrlParser parser;
  parser.parseUrl(text);
  parser.parseContent(text); // a second parse over the first
  UrlKeyInfo key;
  parser.getKeyInfo(key);
  PlaybackInfo playback;
  parser.getPlaybackInfo(playback);
  Tessel::CStrParser scanner(text.c_str());
  std::string value;
  parser.getExpandInfo(scanner, "channel", value);
  CRtspUrlParser content;
  content.parseContent(text);
  return 0;
}
