#pragma once

#include "Http/Protocol/PrivateSeparatorBase.h"

#include "Corsa/MediaFrame.h"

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

// A media session reads bare RTP, but the separator leaves each packet its
// head: the head is taken off (a window over the same bytes) when it frames
// exactly this packet; anything else passes as it is. False only when the
// window could not be made.
FLUMEN_INTERNAL bool dropRtpInterleaveHead(Corsa::CMediaFrame& packet);

} // namespace Ostrel::Flumen
