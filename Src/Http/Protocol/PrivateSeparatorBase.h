#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Flumen/IMessageModifier.h"

#include <cstdint>

namespace Ostrel::Flumen {

// What the two private-protocol separators share: text messages framed by
// "Private-Length" and '#' envelopes (tag -1, at most 32768 bytes, each in
// a frame of its own with a zero byte behind it), the count of media bytes
// received, and the table limits.
class FLUMEN_INTERNAL CPrivateSeparatorBase : public Corsa::IStreamSeparator {
public:
    ~CPrivateSeparatorBase() override;

    bool isBufferEmpty() override;
    int getStatisticalInfo(StatisticalInfo& info) override;

protected:
    // Result of cutMessage.
    enum MessageCut : int { messageError = -1, messageWait = 0, messageCut = 1 };
    // The text message or envelope at p; on messageCut its length in used.
    int cutMessage(const uint8_t* p, uint32_t avail, uint32_t& used);
    // The write buffer after n bytes; -1 when they overran it.
    int addReceived(unsigned n);

    Component::TComPtr<IMessageModifier> m_messageModifier;
    uint64_t m_recvMediaBytes = 0;
};

} // namespace Ostrel::Flumen
