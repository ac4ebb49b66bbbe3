#pragma once
// Cuts private frames out of an RTSP connection: '$', channel, 32-bit
// big-endian length (not 0), frame; or the extended form '$', 0xFF, 32-bit
// total, channel, kind (0 data type, 1 operation id), 32-bit extension
// length E (4..1024, writers use 4), E bytes whose first four are the value,
// then total - (E + 6) bytes of frame — the value is stamped on the frame. RTSP text is cut
// as by CRtspSeparator (tag -1). A length above the frame limit (16 MiB by
// default, setMaxFrameSize) is a framing error.

#include "Corsa/Separator/RtspSeparator.h"

namespace Corsa {

class COXSeparator : public CRtspSeparator {
public:
    COXSeparator();
    ~COXSeparator() override;

    void setMaxFrameSize(uint32_t bytes) { m_maxFrame = bytes; }

protected:
    int mediaHeader(const uint8_t* p, uint32_t avail, MediaHeader& h) override;
    uint32_t maxMediaLength() const override { return m_maxFrame; }

private:
    uint32_t m_maxFrame = 16u << 20;
};

}  // namespace Corsa
