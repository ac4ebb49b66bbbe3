#pragma once

#include "Http/Protocol/PrivateSeparatorBase.h"

namespace Ostrel::Flumen {

// Cuts a private-protocol connection packed as RTP: text messages and
// envelopes (tag -1) and '$' packets with a 2-byte length, each frame the
// whole packet with its 4-byte head, tagged with the channel. At most the
// separate size (1..32; 0 counts as 32) frames per call.
class FLUMEN_INTERNAL CHttpRtpSeparator : public CPrivateSeparatorBase {
public:
    CHttpRtpSeparator();
    ~CHttpRtpSeparator() override;

    // The number of frames in the table, or -1.
    int separate(unsigned n) override;

private:
    int cut(uint32_t& pos);
    int frameLimit() const;
};

} // namespace Ostrel::Flumen
