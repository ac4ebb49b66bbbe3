#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// Cuts the bytes of a talkback connection into audio packets (tag = the
// packet's channel byte, frame = the payload) and whole text messages
// (tag -1, frame = the header block with a NUL behind it). A unit that can
// never fit the receive buffer, or a text that is neither a talk request
// nor a talk answer, is a framing error (-1): the connection ends.
class FLUMEN_INTERNAL CHttpTalkbackStreamSeparator : public Corsa::IStreamSeparator {
public:
    // Audio frames per call; one text message may come on top.
    static constexpr int maxAudioFrames = 32;

    CHttpTalkbackStreamSeparator();
    ~CHttpTalkbackStreamSeparator() override;

    int separate(unsigned n) override;

    // The longest payload a packet may have with this buffer.
    uint32_t maxPayload() const;

private:
    // Each returns the bytes the unit at data took (0: wait for more), or
    // -1 on a framing error.
    int cutAudio(const uint8_t* data, uint32_t remaining);
    int cutMessage(const uint8_t* data, uint32_t remaining);
    bool addFrame(const uint8_t* data, uint32_t length, int tag, bool text);
};

} // namespace Ostrel::Flumen
