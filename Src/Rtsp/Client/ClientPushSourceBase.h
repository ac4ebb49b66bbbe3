#pragma once

#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// What the push source and the talk source of a sending client session
// share: the live-source operations that have nothing to do for them (the
// host decides key frames, every medium is always on) and the number the
// unnamed query answers, which nothing sets.
class FLUMEN_INTERNAL CClientSendSourceBase : public Corsa::ILiveStreamSource {
public:
    int setIFrame() override { return -1; }
    int rev_query() override { return static_cast<int>(m_status); }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }

protected:
    uint32_t m_status = 0;
};

} // namespace Ostrel::Flumen
