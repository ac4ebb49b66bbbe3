#pragma once

#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"

namespace Ostrel::Flumen {

// Accepts the JT/T 1078 stream of the configured logical channel only.
class FLUMEN_INTERNAL CJTMediaCheck : public IMediaCheck {
public:
    CJTMediaCheck();
    ~CJTMediaCheck() override;
    int init(const void* config, int length) override;
    bool Check(int channelId) override;
    void destroy() override { delete this; }

private:
    int m_channel = -1;
};

} // namespace Ostrel::Flumen
