#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IStreamSeparator.h"
#include "Corsa/Separator/HttpBodyLength.h"
#include "Flumen/Export.h"
#include "Flumen/IMessageModifier.h"

#include <cstdint>
#include <string>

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

    // Whether a text message's body length (its "Private-Length", any
    // Content-Length and Transfer-Encoding) is refused: such a request is
    // the separator's last frame and is answered 400 with a close.
    static bool refusedFraming(const std::string& message);
    // How the body of the private text message whose head is [head, head +
    // len) is framed (the one message-length reader under the protocol's
    // rules); a chunked request is refused as well.
    static Corsa::HttpBodyLength framingOf(const uint8_t* head, uint32_t len);

protected:
    // Result of cutMessage.
    enum MessageCut : int { messageError = -1, messageWait = 0, messageCut = 1 };
    // The text message or envelope at p; on messageCut its length in used.
    int cutMessage(const uint8_t* p, uint32_t avail, uint32_t& used);
    // The write buffer after n bytes; -1 when they overran it.
    int addReceived(unsigned n);

    Component::TComPtr<IMessageModifier> m_messageModifier;
    uint64_t m_recvMediaBytes = 0;
    bool m_refused = false;  // a request's framing was refused: the rest is dropped
};

} // namespace Ostrel::Flumen
