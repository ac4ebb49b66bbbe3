// The RTMP URL parser over arbitrary texts.
#include "Rtmp/Utils/RtmpUrlParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    CRtmpUrlParser parser;
    parser.parseUrl(text.c_str());
    std::string rtmp = "rtmp://" + text;
    CRtmpUrlParser prefixed;
    prefixed.parseUrl(rtmp.c_str());
    return 0;
}
