#pragma once

#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "StreamSource/FrameInfoParser.h"

#include <string>

namespace Ostrel::Flumen {

struct SdpImpl {
    Corsa::CSdpParser parser;
    FisheyeInfo fisheye;
};

// Copy of the process-wide options, taken under their lock.
struct SdpOptionValues {
    bool dewarp = false;
    std::string h264Payload = "96";
    std::string h265Payload = "98";
    SdpBackChannelAudio backChannel;
    std::string encryptAttrName;
    std::string encryptAttrValue;
};

SdpOptionValues currentSdpOptions();

} // namespace Ostrel::Flumen
