#include "Http/Transformat/Mp4/SampleFrame.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t chunkTrailerSize = 2;

// Lower-case hex digits of n, no leading zeros ("0" for 0); their count.
uint32_t hexDigits(uint32_t n, char* out)
{
    uint32_t count = 1;
    while (count < 8 && (n >> (4 * count)) != 0)
        ++count;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = "0123456789abcdef"[(n >> (4 * (count - 1 - i))) & 0xF];
    return count;
}

} // namespace

bool openSampleFrame(Corsa::CMediaFrame& out, uint32_t payload, bool chunked, uint8_t*& cursor, uint32_t& remaining)
{
    char head[10];
    uint32_t headLen = 0;
    if (chunked) {
        headLen = hexDigits(payload, head);
        head[headLen++] = '\r';
        head[headLen++] = '\n';
    }
    const uint64_t total = uint64_t(payload) + headLen + (chunked ? chunkTrailerSize : 0);
    if (total > UINT32_MAX || !out.alloc(static_cast<size_t>(total)) || out.capacity() < total) {
        out.reset();
        return false;
    }
    if (out.hasExtHead())
        out.setExtHead(Stream::CMediaFrame());
    cursor = out.getBuffer();
    std::memcpy(cursor, head, headLen);
    cursor += headLen;
    remaining = static_cast<uint32_t>(total) - headLen;
    return true;
}

void closeSampleFrame(bool chunked, uint8_t*& cursor, uint32_t& remaining)
{
    if (!chunked || remaining < chunkTrailerSize)
        return;
    cursor[0] = '\r';
    cursor[1] = '\n';
    cursor += chunkTrailerSize;
    remaining -= chunkTrailerSize;
}

} // namespace Ostrel::Flumen
