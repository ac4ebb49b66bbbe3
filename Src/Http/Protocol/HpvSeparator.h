#pragma once

#include "Http/Protocol/PrivateSeparatorBase.h"

namespace Ostrel::Flumen {

// Cuts a private-protocol connection packed as private frames: text
// messages and envelopes (tag -1) and '$' frames with a 4-byte length (or
// the 0xFF extended head), tagged with their channel. A frame that has not
// fully arrived is completed in place: getBuffer then points into it.
class FLUMEN_INTERNAL CHttpOxSeparator : public CPrivateSeparatorBase {
public:
    CHttpOxSeparator();
    ~CHttpOxSeparator() override;

    // The number of media packets completed by this call, or -1.
    int separate(unsigned n) override;
    uint8_t* getBuffer(int& room) override;

private:
    int cut(uint32_t& pos, int& media);
};

} // namespace Ostrel::Flumen
