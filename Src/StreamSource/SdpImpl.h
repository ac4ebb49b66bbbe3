#pragma once

#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "StreamSource/FrameInfoParser.h"

#include <memory>
#include <new>
#include <string>

namespace Ostrel::Flumen {

struct SdpImpl {
    // Only while a description is being written: a live source keeps the
    // finished text for hours and needs the editing form again only when
    // its stream changes. Null on allocation failure.
    Corsa::CSdpParser* sdp()
    {
        if (!parser)
            parser.reset(new (std::nothrow) Corsa::CSdpParser());
        return parser.get();
    }

    std::unique_ptr<Corsa::CSdpParser> parser;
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
