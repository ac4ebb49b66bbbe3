#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// No framing: whatever arrived is one packet (tag 0).
class FLUMEN_INTERNAL CTcpSeparator : public Corsa::IStreamSeparator {
public:
    ~CTcpSeparator() override;
    int separate(unsigned n) override;
};

} // namespace Ostrel::Flumen
