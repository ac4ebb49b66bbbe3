#include "Corsa/OXFrame.h"

#include "ByteOrder.h"
#include "OXFrameDetail.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

namespace Corsa {

namespace {

// Accepted magics besides "OXAV". Checks run on every received frame from
// many threads, so readers take no lock: entries are written before the count
// that publishes them and are never changed afterwards.
constexpr int maxExtraMagics = 16;
uint32_t gExtraMagics[maxExtraMagics];
std::atomic<int> gExtraMagicCount{0};
std::mutex gMagicWriteMutex;

bool magicAccepted(const uint8_t* p)
{
    if (std::memcmp(p, OXLayout::magic, 4) == 0)
        return true;
    const uint32_t word = Detail::readLe32(p);
    const int n = gExtraMagicCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (gExtraMagics[i] == word)
            return true;
    return false;
}

// Every received frame is checked, so the 23 bytes are summed three words
// at a time: byte pairs into 16-bit lanes (each at most 6 * 255), then the
// lanes into the top one by a multiply.
uint8_t headerChecksum(const uint8_t* buf)
{
    // Three 8-byte words hold the header, the checksum its last byte.
    static_assert(OXLayout::headerSize == 3 * sizeof(uint64_t) && OXLayout::offChecksum == OXLayout::headerSize - 1);
    uint64_t a, b, c;
    std::memcpy(&a, buf, 8);
    std::memcpy(&b, buf + 8, 8);
    std::memcpy(&c, buf + 16, 8);
    // Without the checksum byte itself, the last in memory.
    c &= std::endian::native == std::endian::little ? ~uint64_t(0) >> 8 : ~uint64_t(0) << 8;
    constexpr uint64_t evenBytes = 0x00FF00FF00FF00FFull;
    auto pairs = [](uint64_t v) { return (v & evenBytes) + ((v >> 8) & evenBytes); };
    const uint64_t lanes = pairs(a) + pairs(b) + pairs(c);
    return static_cast<uint8_t>((lanes * 0x0001000100010001ull) >> 48);
}

} // namespace

int COXFrame::CheckFrameHeadFlag(const uint8_t* buf, uint32_t len, bool full)
{
    if (!buf || len < OXLayout::headerSize)
        return -1;
    if (!magicAccepted(buf))
        return -1;
    if (headerChecksum(buf) != buf[OXLayout::offChecksum])
        return -1;
    if (full && OXLayout::headerSize + buf[OXLayout::offExtLength] > len)
        return -1;
    return 0;
}

int COXFrame::SetFrameHeadFlag(const char* text, int len)
{
    if (!text || len != 4)
        return -1;
    uint8_t bytes[4];
    std::memcpy(bytes, text, 4);
    const uint32_t word = Detail::readLe32(bytes);

    std::lock_guard<std::mutex> lock(gMagicWriteMutex);
    if (magicAccepted(bytes))
        return 0;
    const int n = gExtraMagicCount.load(std::memory_order_relaxed);
    if (n >= maxExtraMagics)
        return -1;
    gExtraMagics[n] = word;
    gExtraMagicCount.store(n + 1, std::memory_order_release);
    return 0;
}

int COXFrame::ExtendStreamHead(const char* text, int len) { return SetFrameHeadFlag(text, len); }

int COXFrame::ReadHeader(const uint8_t* buf, size_t len, OXFrameHeader& out)
{
    if (!buf || len < OXLayout::headerSize)
        return -1;
    out.type = buf[OXLayout::offType];
    out.subType = buf[OXLayout::offSubType];
    out.sequence = Detail::readLe32(buf + OXLayout::offSequence);
    out.totalLength = Detail::readLe32(buf + OXLayout::offTotalLength);
    out.dateTime = Detail::readLe32(buf + OXLayout::offDateTime);
    out.msCounter = Detail::readLe16(buf + OXLayout::offMsCounter);
    out.extLength = buf[OXLayout::offExtLength];
    out.checksum = buf[OXLayout::offChecksum];
    return 0;
}

uint8_t Detail::oxHeaderChecksum(const uint8_t* buf) { return headerChecksum(buf); }

} // namespace Corsa
