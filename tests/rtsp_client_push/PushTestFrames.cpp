#include "PushTestFrames.h"

#include "Corsa/OXFrame.h"

#include <cstring>

namespace PushTest {

namespace {

void fixChecksum(uint8_t* header)
{
    unsigned sum = 0;
    for (size_t i = 0; i < Corsa::OXLayout::offChecksum; ++i)
        sum += header[i];
    header[Corsa::OXLayout::offChecksum] = static_cast<uint8_t>(sum & 0xFF);
}

Corsa::CMediaFrame fromBytes(const std::vector<uint8_t>& bytes, int type)
{
    Corsa::CMediaFrame frame(bytes.size() + 1);
    if (!bytes.empty())
        frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    return frame;
}

std::vector<uint8_t> bytesOf(const Corsa::CMediaFrame& frame)
{
    return std::vector<uint8_t>(frame.getBuffer(), frame.getBuffer() + frame.size());
}

} // namespace

Corsa::CMediaFrame makeFrame(int type, int encodeType, int channels, int sampleRate, size_t payload, uint8_t subType)
{
    Corsa::COXFrame builder;
    builder.SetFrameType(type);
    if (subType != 0)
        builder.SetFrameSubType(subType);
    builder.SetOXType(encodeType);
    if (type == 'A')
        builder.SetAudioParams(channels, Corsa::freq2freqcode(sampleRate));
    else if (type == 'I')
        builder.SetFrameRes(352, 288);
    int headerLength = 0;
    const int total = builder.SetLength(static_cast<int>(payload), headerLength);
    Corsa::CMediaFrame frame(static_cast<size_t>(total));
    frame.setSize(static_cast<size_t>(total));
    std::memset(frame.getBuffer(), 0x55, static_cast<size_t>(total));
    builder.Make(frame.getBuffer(), total);
    frame.setType(type);
    return frame;
}

Corsa::CMediaFrame copyFrame(const Corsa::CMediaFrame& frame) { return fromBytes(bytesOf(frame), frame.getType()); }

std::vector<BrokenFrame> brokenFrames(const Corsa::CMediaFrame& good)
{
    const int type = good.getType();
    const std::vector<uint8_t> bytes = bytesOf(good);
    std::vector<BrokenFrame> out;
    out.push_back({"no buffer", Corsa::CMediaFrame()});
    out.push_back({"empty", fromBytes({}, type)});
    out.push_back({"shorter than a header", fromBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), type)});
    std::vector<uint8_t> sum = bytes;
    sum[Corsa::OXLayout::offChecksum] ^= 0xFF;
    out.push_back({"wrong checksum", fromBytes(sum, type)});
    std::vector<uint8_t> magic = bytes;
    magic[0] = 'Z';
    fixChecksum(magic.data());
    out.push_back({"wrong mark", fromBytes(magic, type)});
    // The extension claims more bytes than the frame holds.
    std::vector<uint8_t> ext(bytes.begin(), bytes.begin() + 30);
    ext[Corsa::OXLayout::offExtLength] = 200;
    fixChecksum(ext.data());
    out.push_back({"extension past the end", fromBytes(ext, type)});
    // Cut off after the header: the total length names bytes that are missing.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 20);
    out.push_back({"cut short", fromBytes(cut, type)});
    std::vector<uint8_t> tooLong = bytes;
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&tooLong[Corsa::OXLayout::offTotalLength], &huge, 4);
    fixChecksum(tooLong.data());
    out.push_back({"length field too large", fromBytes(tooLong, type)});
    return out;
}

} // namespace PushTest
