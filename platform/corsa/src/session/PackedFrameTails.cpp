#include "PackedFrameTails.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <algorithm>
#include <cstring>

namespace Corsa::Detail {

namespace {

// Payloads shorter than this stay whole: a reference would cost a range
// per send for little.
constexpr size_t minTail = 64;
// Payload headers a packet may carry before bytes of the source (an
// aggregation or fragment header: up to 3 bytes for H.265).
constexpr size_t maxPayloadHead = 4;
// A packet's payload mostly starts within a start code and a unit header
// of where the one before it ended.
constexpr size_t nearWindow = 64;
// Below this much saved the packing is not worth a second copy of its table.
constexpr size_t minSaving = 1024;
// Where a packet's payload nearly always starts, from where the one before
// it ended: right there (the next fragment of a unit), or behind a 3- or
// 4-byte start code (a unit of its own, or a first fragment one header
// byte further on). Tried before any search.
constexpr size_t likelySteps[] = {0, 3, 4, 5};

// The RTP header's length with its CSRCs and extension; 0 when the bytes
// are not a well-formed packet.
size_t rtpHeadLength(const uint8_t* pkt, size_t size)
{
    RtpPacketView view;
    if (!parseRtpPacket(std::span<const uint8_t>(pkt, size), view)) return 0;
    return static_cast<size_t>(view.payload.data() - pkt);
}

bool sameAt(std::span<const uint8_t> data, size_t at, const uint8_t* tail, size_t len)
{
    return data[at] == tail[0] && std::memcmp(data.data() + at, tail, len) == 0;
}

// Where in data, at or after from, the len bytes of tail lie: first close
// to from, then anywhere further on.
bool findTail(std::span<const uint8_t> data, size_t from, const uint8_t* tail, size_t len, bool far, size_t& at)
{
    if (len == 0 || len > data.size() || from > data.size() - len) return false;
    const size_t last = data.size() - len; // the furthest start
    if (!far) {
        for (size_t c = from; c <= last && c <= from + nearWindow; ++c)
            if (sameAt(data, c, tail, len)) {
                at = c;
                return true;
            }
        return false;
    }
    const size_t probe = std::min<size_t>(len, 32);
    for (size_t c = from; c <= last;) {
        const void* hit = memmem(data.data() + c, last - c + probe, tail, probe);
        if (!hit) return false;
        const size_t h = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data());
        if (h > last) return false;
        if (std::memcmp(data.data() + h, tail, len) == 0) {
            at = h;
            return true;
        }
        c = h + 1;
    }
    return false;
}

} // namespace

void PackedFrame::copyPacket(size_t i, uint8_t* out) const
{
    const Pieces p = pieces(i);
    std::memcpy(out, p.head, p.headSize);
    if (p.tail) std::memcpy(out + p.headSize, p.tail, p.tailSize);
}

const uint8_t* PackedFrame::whole(size_t i, std::vector<uint8_t>& scratch) const
{
    const Pieces p = pieces(i);
    if (!p.tail) return p.head;
    scratch.resize(p.headSize + p.tailSize);
    copyPacket(i, scratch.data());
    return scratch.data();
}

size_t wireBytes(const PackedFrame& packed)
{
    size_t n = 0;
    for (const auto& p : packed.packets) n += 4 + p.size;
    return n;
}

namespace {

// The packing of whole with its packets' payload tails where tails say
// (the bytes counted in saved), heads the bytes that stay in it.
std::shared_ptr<const PackedFrame> packingWithTails(const PackedFrame& whole, std::vector<PackedFrame::Tail> tails,
                                                    size_t saved, size_t heads)
{
    if (saved < minSaving) return nullptr;
    auto out = std::make_shared<PackedFrame>();
    out->source = whole.source;
    out->prefilledChannel = whole.prefilledChannel;
    out->key = whole.key;
    out->video = whole.video;
    out->firstSequence = whole.firstSequence;
    out->timestamp = whole.timestamp;
    out->bytes.reserve(heads);
    out->packets.reserve(whole.packets.size());
    for (size_t i = 0; i < whole.packets.size(); ++i) {
        const auto& p = whole.packets[i];
        const uint8_t* framed = whole.bytes.data() + p.offset - 4;
        appendBytes(out->bytes, framed, 4 + (p.size - tails[i].size));
        out->packets.push_back({static_cast<uint32_t>(out->bytes.size() - (p.size - tails[i].size)), p.size});
    }
    out->tails = std::move(tails);
    return out;
}

bool referencable(const PackedFrame& whole, std::span<const uint8_t> data)
{
    if (!whole.tails.empty() || whole.packets.empty() || !whole.chunks.empty()) return false;
    const uint8_t* base = whole.source.getBuffer();
    return base && !data.empty() && data.data() >= base && data.data() + data.size() <= base + whole.source.size();
}

} // namespace

std::shared_ptr<const PackedFrame> referencingSource(const PackedFrame& whole, std::span<const uint8_t> data,
                                                     std::span<const PackedFrame::Tail> found)
{
    if (found.empty()) return referencingSource(whole, data);
    if (!referencable(whole, data)) return nullptr;
    const size_t sourceSize = whole.source.size();
    std::vector<PackedFrame::Tail> tails(whole.packets.size(), PackedFrame::Tail{0, 0});
    size_t saved = 0, heads = 0;
    for (size_t i = 0; i < whole.packets.size(); ++i) {
        const auto& p = whole.packets[i];
        if (p.offset < 4) return nullptr; // every packet sits behind its framing
        if (i < found.size()) {
            const PackedFrame::Tail t = found[i];
            // As the search keeps them: short payloads whole, and never a
            // tail reaching into the RTP header or out of the frame.
            if (t.size >= minTail && t.size + rtpHeaderSize <= p.size && t.offset <= sourceSize &&
                t.size <= sourceSize - t.offset) {
                tails[i] = t;
                saved += t.size;
            }
        }
        heads += 4 + p.size - tails[i].size;
    }
    return packingWithTails(whole, std::move(tails), saved, heads);
}

std::shared_ptr<const PackedFrame> referencingSource(const PackedFrame& whole, std::span<const uint8_t> data)
{
    if (!referencable(whole, data)) return nullptr;
    const uint8_t* base = whole.source.getBuffer();
    const size_t dataAt = static_cast<size_t>(data.data() - base);

    std::vector<PackedFrame::Tail> tails(whole.packets.size(), PackedFrame::Tail{0, 0});
    size_t cursor = 0, saved = 0, heads = 0;
    for (size_t i = 0; i < whole.packets.size(); ++i) {
        const auto& p = whole.packets[i];
        if (p.offset < 4) return nullptr; // every packet sits behind its framing
        const uint8_t* pkt = whole.bytes.data() + p.offset;
        const size_t h = rtpHeadLength(pkt, p.size);
        bool found = false;
        for (size_t k = 0; h && k <= maxPayloadHead && h + k + minTail <= p.size && !found; ++k) {
            const size_t len = p.size - h - k;
            for (size_t step : likelySteps) {
                const size_t at = cursor + step;
                if (at > data.size() || len > data.size() - at || !sameAt(data, at, pkt + h + k, len)) continue;
                tails[i] = {static_cast<uint32_t>(dataAt + at), static_cast<uint32_t>(len)};
                cursor = at + len;
                saved += len;
                found = true;
                break;
            }
        }
        for (int far = 0; far < 2 && !found && h; ++far)
            for (size_t k = 0; k <= maxPayloadHead && h + k + minTail <= p.size && !found; ++k) {
                size_t at = 0;
                const size_t len = p.size - h - k;
                if (findTail(data, cursor, pkt + h + k, len, far != 0, at)) {
                    tails[i] = {static_cast<uint32_t>(dataAt + at), static_cast<uint32_t>(len)};
                    cursor = at + len;
                    saved += len;
                    found = true;
                }
            }
        heads += 4 + p.size - tails[i].size;
    }
    return packingWithTails(whole, std::move(tails), saved, heads);
}

} // namespace Corsa::Detail
