/*
 * Finds the extension area and payload of a frame and rebuilds the frame when a cipher's record
 * goes in or comes out. A caller first fills a layout with readFrameLayout and then passes it,
 * with the same frame, to the other functions, which rely on its offsets. Inserting and removing
 * write a new buffer and end in finishFrame; the caller's layout still describes the old frame and
 * has to be shifted by the record size.
 */
#include "FrameEntry.h"

#include "Corsa/OXFrame.h"

#include <cstring>

namespace Corsa::CryptoDetail {
namespace {

uint8_t headerChecksum(const uint8_t* header)
{
    unsigned sum = 0;
    // Byte 23 holds the checksum itself and is left out. The sum is cut to eight bits, so 0x1F4
    // gives 0xF4.
    for (size_t i = 0; i < 23; ++i)
        sum += header[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

void finishFrame(std::vector<uint8_t>& out, size_t extSize)
{
    uint8_t* h = out.data();
    // The total size stands both in the header and in the last four bytes of the trailer. The
    // checksum comes after bytes 12 to 15 and 22 are set, because it covers them.
    putLe32(h + 12, static_cast<uint32_t>(out.size()));
    h[22] = static_cast<uint8_t>(extSize);
    h[23] = headerChecksum(h);
    putLe32(h + out.size() - 4, static_cast<uint32_t>(out.size()));
}

}  // namespace

bool readFrameLayout(std::span<const uint8_t> frame, FrameLayout& layout)
{
    if (frame.size() < kFrameHeaderSize + kFrameTrailerSize)
        return false;
    if (COXFrame::CheckFrameHeadFlag(frame.data(), static_cast<uint32_t>(frame.size()), true) != 0)
        return false;
    layout.extSize = frame[22];
    layout.payloadBegin = kFrameHeaderSize + layout.extSize;
    // An extension that leaves no room for the trailer is refused, so payloadEnd is never below
    // payloadBegin. A 151-byte frame with 19 extension bytes has its payload at 43..143.
    if (layout.payloadBegin + kFrameTrailerSize > frame.size())
        return false;
    layout.payloadEnd = frame.size() - kFrameTrailerSize;
    return true;
}

int findExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout, uint8_t tag)
{
    const int at = FindExtFlagLocate(frame.data() + kFrameHeaderSize, static_cast<int>(layout.extSize), tag);
    // Records of the tags the ciphers write carry their length in byte 1.
    if (at < 0 || size_t(at) + 2 > layout.extSize || size_t(at) + frame[kFrameHeaderSize + at + 1] > layout.extSize)
        return -1;
    return at;
}

bool insertExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout,
                           std::span<const uint8_t> record, std::vector<uint8_t>& out)
{
    // The extension size has one header byte, hence the limit of 255. It is checked before `out`
    // is touched.
    const size_t extSize = layout.extSize + record.size();
    if (extSize > kMaxExtensionSize)
        return false;
    out.resize(frame.size() + record.size());
    std::memcpy(out.data(), frame.data(), kFrameHeaderSize);
    std::memcpy(out.data() + kFrameHeaderSize, record.data(), record.size());
    std::memcpy(out.data() + kFrameHeaderSize + record.size(), frame.data() + kFrameHeaderSize,
                frame.size() - kFrameHeaderSize);
    finishFrame(out, extSize);
    return true;
}

bool removeExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout, size_t recordOffset,
                           size_t recordSize, std::vector<uint8_t>& out)
{
    if (recordOffset + recordSize > layout.extSize)
        return false;
    const size_t cut = kFrameHeaderSize + recordOffset;
    out.resize(frame.size() - recordSize);
    std::memcpy(out.data(), frame.data(), cut);
    // The tail takes in the later records, the payload and the trailer.
    std::memcpy(out.data() + cut, frame.data() + cut + recordSize, frame.size() - cut - recordSize);
    finishFrame(out, layout.extSize - recordSize);
    return true;
}

bool clipPayloadRange(const FrameLayout& layout, uint32_t offset, uint32_t length, size_t& begin, size_t& end)
{
    const size_t payload = layout.payloadEnd - layout.payloadBegin;
    // An empty payload ends here even with offset 0; `begin` and `end` are then left unset.
    if (offset >= payload)
        return false;
    begin = layout.payloadBegin + offset;
    const size_t room = payload - offset;
    // Comparing with `room` avoids adding offset and length, which could overflow. With 100
    // payload bytes, offset 90 and length 20 give the last 10 bytes.
    end = begin + ((length == 0 || length > room) ? room : length);
    return true;
}

}  // namespace Corsa::CryptoDetail
