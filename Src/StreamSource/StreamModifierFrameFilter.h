#pragma once

namespace Ostrel::Flumen {

// Whether a frame of this media-frame type is processed under a frame
// selection (Corsa::FrameSelection). Any other strategy processes nothing
// and logs it.
bool frameFilter(unsigned strategy, int frameType);

bool isKeyVideoFrame(int frameType);

} // namespace Ostrel::Flumen
