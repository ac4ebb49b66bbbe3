#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>

namespace Corsa {
class CRtspSeparator;
}

namespace Ostrel::Flumen {

// Base64 text as a tunnel's POST connection carries it, decoded as it
// arrives: the text may be cut anywhere (also inside a 4-character group)
// and may be several padded blocks one after the other. Line breaks are
// skipped; a NUL among the last two bytes of a read ends that read quietly
// (some clients terminate their text). Anything else outside the alphabet,
// or padding in the wrong place, is an error: the text cannot be trusted
// from there on.
class FLUMEN_INTERNAL CBase64StreamDecoder {
public:
    // Decodes `length` bytes into out (room `outRoom`, at least
    // maxDecodedLength(length)); the number of bytes written, or -1.
    int decode(const uint8_t* text, size_t length, uint8_t* out, size_t outRoom);
    // The most bytes `length` characters can give with what is held.
    static size_t maxDecodedLength(size_t length) { return (length / 4 + 1) * 3; }
    // Characters of an unfinished group held for the next call.
    int pending() const { return m_count; }
    void reset() { m_count = 0; }

private:
    uint8_t m_group[4] = {};
    int m_count = 0;
};

// The separator of a tunnel's POST connection: base64 in, RTSP requests out.
// The bytes read go into this separator's buffer; separate decodes them and
// hands the plain text to an inner RTSP separator, whose frames (requests,
// and interleaved packets a client may send) getFrames gives. Driven like
// any separator (see IStreamSeparator); one thread at a time.
class FLUMEN_INTERNAL CRtspOverHttpSeparator : public Corsa::IStreamSeparator {
public:
    static constexpr uint32_t receiveBufferSize = 8192;

    CRtspOverHttpSeparator();
    ~CRtspOverHttpSeparator() override;

    int separate(unsigned n) override;
    SeparatorFrame* getFrames(int& count) override;
    bool isBufferEmpty() override;

private:
    Corsa::CRtspSeparator* m_inner = nullptr;
    CBase64StreamDecoder m_decoder;
};

} // namespace Ostrel::Flumen
