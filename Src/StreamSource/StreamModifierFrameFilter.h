#pragma once

namespace Ostrel::Flumen {

// Whether a frame of this media-frame type is processed under a frame
// selection: 0 none, 1 key frames, 2 key frames and audio, 3 all, 4 all but
// 'P', 'B' and 2. Any other strategy processes nothing and logs it.
bool frameFilter(unsigned strategy, int frameType);

bool isKeyVideoFrame(int frameType);

} // namespace Ostrel::Flumen
