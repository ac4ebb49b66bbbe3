#pragma once

#include "Http/Protocol/HttpSeparator.h"

namespace Ostrel::Flumen {

// The HLS client's separator: a playlist ("#EXTM3U") stays one message; a
// segment comes as its header frame, body frames of whole 188-byte
// transport-stream packets (the last piece may be shorter) and bodyEnd.
class FLUMEN_INTERNAL CHlsSeparator : public CHttpSeparator {
public:
    CHlsSeparator();
    ~CHlsSeparator() override;

    int parseBody(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen,
                  uint32_t avail) override;
    int processBodyData(const uint8_t* body, uint32_t& len, SeparatorFrame& frame) override;
};

} // namespace Ostrel::Flumen
