#pragma once
// One copy of a live stream's encode descriptions for all the live sources
// that learnt them. Each viewer of a channel stream has its own live
// source, and each learnt the same video and audio descriptions (near half
// a kilobyte, and the parameter sets) from the same frames; once its SDP is
// built a source only reads them until the encoding changes.

#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"

#include <memory>

namespace Ostrel::Flumen {

struct LiveEncoding {
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
};

// Every field, the reserved ones too: equal descriptions are one copy.
FLUMEN_INTERNAL bool operator==(const LiveEncoding& a, const LiveEncoding& b);

// The pooled copy of `encoding`: the same object for equal descriptions
// while any holder keeps one; descriptions nobody holds leave the pool.
// Safe from any thread.
FLUMEN_INTERNAL std::shared_ptr<const LiveEncoding> shareLiveEncoding(const LiveEncoding& encoding);

} // namespace Ostrel::Flumen
