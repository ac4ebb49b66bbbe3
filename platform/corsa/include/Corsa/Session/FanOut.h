#pragma once
// The sessions of one live source that take each frame together: the frame
// is packed once and written to every session's connection in one pass,
// instead of running down each session's own frame path. A session joins
// once its stream runs plainly (started, settled, nothing held or paused);
// it leaves, and its frames take its own path again, when its peer refuses
// a frame or its settings change.
//
// A source that can hand its frames over this way is told so by
// ILiveStreamSource::joinFanOut; from then on it passes the session none of
// its frames itself, and whoever feeds the source calls walk once per frame
// for all the sources that joined the same fan-out.

#include "Corsa/MediaFrame.h"

namespace Corsa {

class IFanOut {
public:
    virtual ~IFanOut();
    // The frame to every session in the fan-out, on the source's frame thread.
    virtual void walk(int mediaIndex, CMediaFrame& frame) = 0;
    // Every session leaves (their sources take their own path again): before
    // a frame that each source must see itself.
    virtual void dissolve() = 0;
};

} // namespace Corsa
