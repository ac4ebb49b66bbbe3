// Frames of arbitrary content, types, times and slice marks through the fMP4
// transformat (forms 12 and 14), collecting every fragment: start-code
// search, ADTS headers, private headers and duration arithmetic.
#include "Corsa/OXFrame.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// One video and one audio track, the same for every input, so that only the frames vary.
const char* sdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=f\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                  "a=rtpmap:96 H264/90000\r\na=framerate:30\r\nm=audio 0 RTP/AVP 97\r\n"
                  "a=rtpmap:97 MPEG4-GENERIC/44100/2\r\n";

const int types[] = {'I', 'P', 'B', 'J', 1, 2, 4, 'A', 'A', 'M'};

// With wrap, SetLength gives the total size and the payload's offset, and Make completes the
// buffer around the copied payload. An empty frame is returned when SetLength fails, and the
// caller skips it.
Corsa::CMediaFrame frameOf(int type, const uint8_t* p, size_t n, bool wrap)
{
    std::vector<uint8_t> bytes;
    if (wrap) {
        Corsa::COXFrame builder;
        builder.SetFrameType(type);
        int headerLen = 0;
        const int total = builder.SetLength(static_cast<int>(n), headerLen);
        if (total <= 0)
            return {};
        bytes.resize(static_cast<size_t>(total));
        std::copy(p, p + n, bytes.begin() + headerLen);
        builder.Make(bytes.data(), total);
    } else {
        bytes.assign(p, p + n);
    }
    // The extra byte keeps the requested capacity above zero when the payload is empty.
    Corsa::CMediaFrame f(bytes.size() + 1);
    f.append(bytes.data(), bytes.size());
    f.setType(type);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Ostrel::Flumen::COX2Fmp4Transformat t(0, (data[0] & 1) ? 14 : 12);
    Corsa::TransformatParameterEx param;
    param.text = sdp;
    t.setParameter(&param);
    uint64_t pts = 1000;
    size_t at = 1;
    Corsa::CMediaFrame out;
    // Each frame: control byte (type, slice, wrap, time step) and length.
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        // The loop condition keeps size - at - 3 from wrapping; a length beyond the input is cut
        // to what is left.
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8 | data[at + 2]), size - at - 3);
        const uint8_t* payload = data + at + 3;
        at += 3 + length;
        const int type = types[(control & 0x0F) % 10];
        // The top three bits give steps from -40 (0) to 100 (7). The time moves even when the
        // frame is then skipped.
        const int step = static_cast<int>((control >> 5) & 7) * 20 - 40; // time may go back
        pts = static_cast<uint64_t>(static_cast<int64_t>(pts) + step);
        Corsa::CMediaFrame frame = frameOf(type, payload, length, (control & 0x10) == 0);
        if (!frame.valid())
            continue;
        frame.setPts(pts, 0);
        // Bit 7 also belongs to the time step, so a first-slice mark comes only with steps of 40
        // or more.
        frame.setSlice((control & 0x80) && type != 'A' ? Corsa::sliceFirst : Corsa::sliceNone);
        const int index = type == 'A' ? 1 : 0;
        // Output is collected only when putPacket returns 1; the bound ends the loop even if
        // getPacket never runs dry.
        if (t.putPacket(index, frame) == 1)
            for (int n = 0; n < 100000 && t.getPacket(index, out) == 0; ++n)
                out = Corsa::CMediaFrame();
    }
    // Collects what the transformat still holds once the input has run out.
    int index = 0;
    if (t.isCacheData(index))
        for (int n = 0; n < 100000 && t.getPacket(index, out) == 0; ++n)
            out = Corsa::CMediaFrame();
    return 0;
}
