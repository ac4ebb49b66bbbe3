#include "PackedFrameTails.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <cstring>

namespace Corsa::Detail {

namespace {

// Payloads shorter than this stay whole: a reference would cost a range
// per send for little.
constexpr size_t minTail = 64;
// Below this much saved the packing is not worth a second copy of its table.
constexpr size_t minSaving = 1024;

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
    for (const auto& c : packed.chunks) n += c.size();
    return n;
}

std::shared_ptr<const PackedFrame> referencingSource(const PackedFrame& whole, std::span<const uint8_t> data,
                                                     std::span<const PackedFrame::Tail> found)
{
    if (!whole.tails.empty() || whole.packets.empty() || !whole.chunks.empty()) return nullptr;
    const uint8_t* base = whole.source.getBuffer();
    if (!base || data.empty() || data.data() < base || data.data() + data.size() > base + whole.source.size())
        return nullptr;
    const size_t sourceSize = whole.source.size();
    std::vector<PackedFrame::Tail> tails(whole.packets.size(), PackedFrame::Tail{0, 0});
    size_t saved = 0, heads = 0;
    for (size_t i = 0; i < whole.packets.size(); ++i) {
        const auto& p = whole.packets[i];
        if (p.offset < 4) return nullptr; // every packet sits behind its framing
        if (i < found.size()) {
            const PackedFrame::Tail t = found[i];
            // Short payloads stay whole, and a tail never reaches into the
            // RTP header or out of the frame.
            if (t.size >= minTail && t.size + rtpHeaderSize <= p.size && t.offset <= sourceSize &&
                t.size <= sourceSize - t.offset) {
                tails[i] = t;
                saved += t.size;
            }
        }
        heads += 4 + p.size - tails[i].size;
    }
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

} // namespace Corsa::Detail
