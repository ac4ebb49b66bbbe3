#include "FramePacker.h"

#include "HandOutPackings.h"
#include "PackedFrameTails.h"
#include "../parse/FramedPacketArea.h"

#include "Corsa/PacketForm.h"
#include "Corsa/Random.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Fundus/ThreadObject.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>

namespace Corsa::Detail {

namespace {

// One packet behind its interleave header ('$' channel u16 length).
void addPacket(PackedFrame& packed, int channel, std::span<const uint8_t> pkt)
{
    uint8_t h[4] = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(pkt.size() >> 8),
                    static_cast<uint8_t>(pkt.size())};
    appendBytes(packed.bytes, h, 4);
    packed.packets.push_back({static_cast<uint32_t>(packed.bytes.size()), static_cast<uint32_t>(pkt.size())});
    appendBytes(packed.bytes, pkt.data(), pkt.size());
}

// A frame's RTP packets built straight into its packed bytes, each behind
// its interleave header: the packetizer writes every payload byte once, and
// the bytes are sized once from the payload (a frame of many tiny units
// that packs into more grows them once). With an extension the first packet
// carries it between its header and its payload.
class CPackedArea : public IRtpPacketArea {
public:
    static constexpr size_t framing = 4;

    CPackedArea(PackedFrame& packed, size_t payloadSize, size_t maxPacket, uint8_t channel,
                std::span<const uint8_t> firstExtension = {})
        : m_packed(packed), m_channel(channel), m_extension(firstExtension)
    {
        const FramedPacketsSize need = framedPacketsSize(payloadSize, maxPacket, framing);
        m_packed.packets.reserve(need.packets);
        m_packed.bytes.resize(need.bytes + m_extension.size());
    }

    uint8_t* room(size_t size) override
    {
        auto& bytes = m_packed.bytes;
        const size_t need = m_used + framing + size + m_extension.size();
        if (need > bytes.size()) bytes.resize(std::max(need, 2 * bytes.size()));
        return bytes.data() + m_used + framing;
    }

    void put(size_t size) override
    {
        uint8_t* at = m_packed.bytes.data() + m_used;
        uint8_t* rtp = at + framing;
        if (!m_extension.empty()) {
            // Only a plain header (no CSRC, no extension of its own) takes it.
            if (size >= rtpHeaderSize && (rtp[0] & 0x1F) == 0) {
                memmove(rtp + rtpHeaderSize + m_extension.size(), rtp + rtpHeaderSize, size - rtpHeaderSize);
                memcpy(rtp + rtpHeaderSize, m_extension.data(), m_extension.size());
                rtp[0] |= 0x10; // X
                size += m_extension.size();
            }
            m_extension = {};
        }
        at[0] = '$';
        at[1] = m_channel;
        writeBe16(at + 2, static_cast<uint16_t>(size));
        m_packed.packets.push_back({static_cast<uint32_t>(m_used + framing), static_cast<uint32_t>(size)});
        m_used += framing + size;
    }

    // The bytes end behind the last packet (their storage stays).
    void finish() { m_packed.bytes.resize(m_used); }

    // Where the packets' payload tails lie in the packing's source frame,
    // as the packetizer says it copied them, into found (made all "none"
    // for as many packets as the frame is expected to take).
    void noteTails(std::vector<PackedFrame::Tail>& found)
    {
        found.assign(m_packed.packets.capacity(), PackedFrame::Tail{0, 0});
        m_found = &found;
    }

    void putTail(const uint8_t* source, size_t size) override
    {
        const uint8_t* base = m_packed.source.getBuffer();
        if (!m_found || !base || m_packed.packets.empty() || source < base || size > m_packed.source.size() ||
            static_cast<size_t>(source - base) > m_packed.source.size() - size)
            return;
        const size_t i = m_packed.packets.size() - 1;
        if (m_found->size() <= i) m_found->resize(i + 1, PackedFrame::Tail{0, 0});
        (*m_found)[i] = {static_cast<uint32_t>(source - base), static_cast<uint32_t>(size)};
    }

private:
    PackedFrame& m_packed;
    std::vector<PackedFrame::Tail>* m_found = nullptr;
    uint8_t m_channel;
    std::span<const uint8_t> m_extension;
    size_t m_used = 0;
};

} // namespace

CFramePacker::CFramePacker(int form, int maxPacket, int payloadType, bool ntp)
    : m_form(form), m_maxPacket(maxPacket), m_payloadType(payloadType), m_ntp(ntp && (form == formRtp || isPrivateRtpForm(form))),
      m_ssrc(random_uint32()),
      m_nextSeq(random_uint16())
{
    m_cache.resize(cacheSize);
    if (isTsForm(form)) {
        m_ts = std::make_unique<CTsFrameMuxer>();
        // TS in RTP keeps room for the RTP header; 7 packets at most either way.
        m_ts->setPacketSize(static_cast<size_t>(form == formTsOverRtp ? maxPacket - 12 : maxPacket));
        m_ts->setHttpChunks(form == formStreamedTs);
        m_tsRtp.setSsrc(m_ssrc);
        m_tsRtp.setSequence(m_nextSeq);
        if (payloadType >= 0) m_tsRtp.setPayloadType(static_cast<uint8_t>(payloadType));
    }
    if (isJttForm(form)) {
        m_jtt = std::make_unique<CJttPacker>();
        m_jtt->setSequence(m_nextSeq);
    }
    if (isPsForm(form)) {
        m_ps = std::make_unique<CPsFrameMuxer>();
        m_psRtp = std::make_unique<CRtpFragmentPacketizer>(static_cast<uint8_t>(payloadType >= 0 ? payloadType : 96));
        if (m_psRtp->setMaxPacketSize(static_cast<size_t>(maxPacket)) < 0) m_psRtp->setMaxPacketSize(1460);
        m_psRtp->setSsrc(m_ssrc);
        m_psRtp->setSequence(m_nextSeq);
    }
}

void CFramePacker::setSsrc(uint32_t ssrc)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_ssrc = ssrc;
    m_tsRtp.setSsrc(ssrc);
    if (m_psRtp) m_psRtp->setSsrc(ssrc);
    if (m_packetizer) m_packetizer->setSsrc(ssrc);
}

void CFramePacker::setJttAddress(const uint8_t (&sim)[6], uint8_t channel)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_jtt) return;
    m_jtt->setSim(sim);
    m_jtt->setChannel(channel);
}

CFramePacker::~CFramePacker()
{
    if (m_transformat) m_transformat->destroy();
}

bool CFramePacker::isTransformatForm(int form)
{
    switch (form) {
    case formRaw: case formRtmp: case formFlv: case formFmp4: case formStreamedFmp4: case formCflv: case formXPrivate:
        return true;
    default:
        return false;
    }
}

int CFramePacker::useTransformat(const TransformatCreateProc& proc, const TransformatParameterEx& sdp)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_transformat) return 0; // the first session of the source made it
    if (proc.empty()) return -1;
    m_transformat = proc(formPrivateFrame, m_form);
    if (!m_transformat) return -1;
    m_transformatProc = proc;
    m_transformatSdp = sdp;
    int size = m_maxPacket;
    m_transformat->setOption("PKTSIZE", &size, sizeof size);
    m_transformat->setParameter(&sdp);
    return 0;
}

void CFramePacker::restartTransformat()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_transformat || m_transformatProc.empty()) return;
    ITransformat* fresh = m_transformatProc(formPrivateFrame, m_form);
    if (!fresh) return;
    m_transformat->destroy();
    m_transformat = fresh;
    int size = m_maxPacket;
    m_transformat->setOption("PKTSIZE", &size, sizeof size);
    m_transformat->setParameter(&m_transformatSdp);
    // It goes on with the time line of the frames it is given.
    m_transformat->setOption("DECODEFROMPTS", nullptr, 0);
    for (auto& c : m_cache) c.reset();
}

int CFramePacker::setTransformatOption(const char* name, const void* value, int len)
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_transformat ? m_transformat->setOption(name, value, len) : -1;
}

std::vector<CMediaFrame> CFramePacker::flushTransformat()
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<CMediaFrame> out;
    int track = 0;
    if (!m_transformat) return out;
    // Its answer only says whether frames came since the last collection;
    // the call closes what it holds either way.
    m_transformat->isCacheData(track);
    for (int guard = 0; guard < 4096; ++guard) {
        CMediaFrame piece;
        if (m_transformat->getPacket(track, piece) != 0) break;
        if (piece.valid() && piece.size() > 0) out.push_back(piece);
    }
    return out;
}

namespace {
bool packingOf(const PackedFrame& c, const CMediaFrame& frame)
{
    return c.source.sharesWith(frame) && c.source.size() == frame.size() &&
           c.source.getSequence() == frame.getSequence() && c.source.getPts() == frame.getPts();
}
} // namespace

const std::shared_ptr<const PackedFrame>* CFramePacker::cached(const CMediaFrame& frame) const
{
    // Newest first: the others mostly ask for the frame just packed.
    const size_t n = m_cache.size();
    for (size_t i = 1; i <= n; ++i) {
        const auto& c = m_cache[(m_cacheNext + n - i) % n];
        if (!c) break;
        if (packingOf(*c, frame)) return &c;
    }
    return nullptr;
}

const std::shared_ptr<const PackedFrame>* CFramePacker::packedEarlier(const CMediaFrame& frame) const
{
    // A frame newer than the last packed is new: no need to look.
    if (m_gopPacked.empty() || frame.getPts() > m_gopPacked.back()->source.getPts()) return nullptr;
    for (auto it = m_gopPacked.rbegin(); it != m_gopPacked.rend(); ++it)
        if (packingOf(**it, frame)) return &*it;
    for (auto it = m_gopPackedBefore.rbegin(); it != m_gopPackedBefore.rend(); ++it)
        if (packingOf(**it, frame)) return &*it;
    return nullptr;
}

void CFramePacker::markShared()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_shared.exchange(true, std::memory_order_relaxed) || m_cache.size() >= sessionFormCacheSize) return;
    // Oldest first into the larger ring, so that the newest stays the one before m_cacheNext.
    std::vector<std::shared_ptr<const PackedFrame>> larger(sessionFormCacheSize);
    size_t at = 0;
    for (size_t i = 0; i < m_cache.size(); ++i) {
        auto& c = m_cache[(m_cacheNext + i) % m_cache.size()];
        if (c) larger[at++] = std::move(c);
    }
    m_cache = std::move(larger);
    m_cacheNext = at;
}

bool CFramePacker::packedNothing()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return !m_packedAny[0] && !m_packedAny[1];
}

bool CFramePacker::isBehind(const CMediaFrame& frame)
{
    std::lock_guard<std::mutex> g(m_mutex);
    const int medium = FrameType::isVideo(frame.getType()) ? 1 : 0;
    return !cached(frame) && m_packedAny[medium] && frame.getPts() < m_lastPackedPts[medium];
}

bool CFramePacker::holds(const CMediaFrame& frame)
{
    std::lock_guard<std::mutex> g(m_mutex);
    return cached(frame) != nullptr || packedEarlier(frame) != nullptr;
}

void CFramePacker::updateParameter(const TransformatParameterEx& param)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_transformat) m_transformat->setParameter(&param);
}

bool CFramePacker::isTsForm(int form) { return form == formTs || form == formStreamedTs || form == formTsOverRtp; }

bool CFramePacker::packTs(const CMediaFrame& frame, PackedFrame& packed, int channel)
{
    std::vector<CMediaFrame> chunks;
    if (m_ts->putFrame(frame, chunks) < 0 || chunks.empty()) return false;
    uint32_t ts90 = static_cast<uint32_t>(frame.getPts() * 90);
    packed.timestamp = ts90;
    packed.firstSequence = m_tsRtp.sequence();
    auto add = [&](std::span<const uint8_t> pkt) { addPacket(packed, channel, pkt); };
    for (const auto& c : chunks) {
        std::span<const uint8_t> bytes(c.getBuffer(), c.size());
        if (m_form == formTsOverRtp) {
            if (m_tsRtp.pack(bytes, ts90, add) < 0) return false;
        } else {
            add(bytes);
        }
    }
    m_lastTs = ts90;
    return !packed.packets.empty();
}

bool CFramePacker::packPs(const CMediaFrame& frame, PackedFrame& packed, int channel)
{
    CMediaFrame pack;
    if (m_ps->putFrame(frame, pack) < 0 || !pack.valid() || pack.size() == 0) return false;
    uint32_t ts90 = m_psRtp->timestampFromMs(static_cast<int64_t>(frame.getPts()));
    packed.timestamp = ts90;
    packed.firstSequence = m_psRtp->getSequence();
    CPackedArea area(packed, pack.size(), m_psRtp->getMaxPacketSize(), static_cast<uint8_t>(channel));
    if (m_psRtp->packetizeInto(std::span<const uint8_t>(pack.getBuffer(), pack.size()), ts90, area) != 0)
        return false;
    area.finish();
    m_lastTs = ts90;
    return !packed.packets.empty();
}

bool CFramePacker::packDatagrams(const CMediaFrame& frame, PackedFrame& packed, int channel)
{
    // The frame as the private stream carries it, then cut: the receiver
    // joins the datagrams and finds the frames by their headers.
    size_t n = frame.size();
    size_t per = std::min<size_t>(datagramSize, static_cast<size_t>(m_maxPacket));
    size_t total = n + 6;
    packed.bytes.reserve(total + 4 * (total / per + 1));
    uint8_t head[6] = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const uint8_t* body = frame.getBuffer();
    for (size_t at = 0; at < total; at += per) {
        size_t len = std::min(per, total - at);
        uint8_t none[4] = {};
        appendBytes(packed.bytes, none, 4); // no interleave header for this form
        packed.packets.push_back({static_cast<uint32_t>(packed.bytes.size()), static_cast<uint32_t>(len)});
        for (size_t i = at; i < at + len; ++i) packed.bytes.push_back(i < 6 ? head[i] : body[i - 6]);
    }
    ++m_datagramSeq;
    return true;
}

bool CFramePacker::packJtt(const CMediaFrame& frame, PackedFrame& packed)
{
    PrivateFrameView view;
    if (readPrivateFrame(frame, view) != 0) return false;
    packed.key = view.es.key && isVideoCodec(view.es.codec);
    packed.video = isVideoCodec(view.es.codec);
    packed.firstSequence = m_jtt->sequence();
    auto add = [&](std::span<const uint8_t> pkt) {
        uint8_t none[4] = {}; // written as they are: no interleave header
        appendBytes(packed.bytes, none, 4);
        packed.packets.push_back({static_cast<uint32_t>(packed.bytes.size()), static_cast<uint32_t>(pkt.size())});
        appendBytes(packed.bytes, pkt.data(), pkt.size());
    };
    return m_jtt->pack(view.es, frame.getPts(), add) == 0 && !packed.packets.empty();
}

void CFramePacker::remember(const std::shared_ptr<const PackedFrame>& packed,
                            const std::shared_ptr<const PackedFrame>& held)
{
    m_cache[m_cacheNext] = packed;
    m_cacheNext = (m_cacheNext + 1) % m_cache.size();
    // A per-session form's converter keeps its GOP too: a viewer that starts
    // at the GOP's key frame after it was packed gets the very bytes the
    // converter's first viewer got (its times count from that key frame).
    if (m_keepGop) {
        if (packed->video && packed->key) {
            // A viewer's start may still be sending the GOP that ends here
            // when the next key frame is packed on another thread.
            m_gopPackedBefore.swap(m_gopPacked);
            m_gopPacked.clear();
            m_gopPackedBytes = 0;
            // With no start under way only a viewer playing along can still
            // ask for it, and never for more than its last few frames: the
            // rest, with the encoder frames it holds, goes now.
            if (m_gopPins == 0)
                while (m_gopPackedBefore.size() > gopBeforeGraceFrames) m_gopPackedBefore.pop_front();
        }
        const auto& kept = held ? held : packed;
        m_gopPacked.push_back(kept);
        m_gopPackedBytes += wireBytes(*kept);
        while (m_gopPacked.size() > maxGopPackedFrames || m_gopPackedBytes > maxGopPackedBytes) {
            m_gopPackedBytes -= wireBytes(*m_gopPacked.front());
            m_gopPacked.pop_front();
        }
        // No start can ask for the GOP before any more: a viewer playing
        // along is never that far behind the newest frame.
        if (m_gopPins == 0 && !m_gopPackedBefore.empty() && m_gopPacked.size() > gopBeforeGraceFrames)
            m_gopPackedBefore.clear();
    }
    if (!m_history || packed->packets.empty()) return;
    m_recent.push_back(packed);
    m_recentBytes += packed->bytes.size();
    while (!m_recent.empty() && (m_recent.size() > maxRecentFrames || m_recentBytes > maxRecentBytes)) {
        m_recentBytes -= m_recent.front()->bytes.size();
        m_recent.pop_front();
    }
}

CFramePacker::CGopPin::CGopPin(std::shared_ptr<CFramePacker> packer) : m_packer(std::move(packer))
{
    if (!m_packer) return;
    std::lock_guard g(m_packer->m_mutex);
    ++m_packer->m_gopPins;
}

CFramePacker::CGopPin::~CGopPin()
{
    if (!m_packer) return;
    std::lock_guard g(m_packer->m_mutex);
    --m_packer->m_gopPins;
}

void CFramePacker::keepForOneSession()
{
    std::lock_guard g(m_mutex);
    m_keepGop = false;
    if (m_shared.load(std::memory_order_relaxed) || m_cacheNext != 0 || m_cache[0]) return;
    m_cache.resize(1);
}

size_t CFramePacker::gopFramesHeld()
{
    std::lock_guard g(m_mutex);
    return m_gopPacked.size() + m_gopPackedBefore.size();
}

void CFramePacker::enableHistory()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_history = true;
}

std::shared_ptr<const PackedFrame> CFramePacker::findPacket(uint16_t sequence, PackedFrame::Packet& packet)
{
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        const auto& f = *it;
        uint16_t index = static_cast<uint16_t>(sequence - f->firstSequence);
        if (index < f->packets.size()) {
            packet = f->packets[index];
            return f;
        }
    }
    return nullptr;
}

uint16_t CFramePacker::nextSequence()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_ts) return m_tsRtp.sequence();
    if (m_psRtp) return m_psRtp->getSequence();
    if (m_jtt) return m_jtt->sequence();
    return m_packetizer ? m_packetizer->getSequence() : m_nextSeq;
}

uint32_t CFramePacker::lastTimestamp()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_lastTs;
}

uint32_t CFramePacker::clockRate()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_packetizer ? m_packetizer->getClockRate() : 90000;
}

bool CFramePacker::preparePacketizer(EsCodec codec, std::span<const uint8_t> data)
{
    if (m_packetizer && codec == m_codec) return true;
    uint16_t seq = m_packetizer ? m_packetizer->getSequence() : m_nextSeq;
    auto pt = [&](int def) { return static_cast<uint8_t>(m_payloadType >= 0 ? m_payloadType : def); };
    std::unique_ptr<CRtpPacketizer> p;
    if (isPrivateRtpForm(m_form)) {
        p = std::make_unique<CRtpFragmentPacketizer>(pt(96), 90000);
    } else {
        switch (codec) {
        case EsCodec::h264: p = std::make_unique<CRtpH264Packetizer>(pt(96)); break;
        case EsCodec::h265: p = std::make_unique<CRtpH265Packetizer>(pt(98)); break;
        case EsCodec::aac: {
            uint32_t rate = 0;
            if (adtsFrameLength(data, &rate) == 0 || rate == 0) return false;
            p = std::make_unique<CRtpAacPacketizer>(pt(97), rate);
            break;
        }
        case EsCodec::g711u:
        case EsCodec::g711a: {
            auto audio = std::make_unique<CRtpAudioPacketizer>(pt(codec == EsCodec::g711u ? 0 : 8), 8000, 8);
            if (m_audioPacketMs > 0) audio->setMaxSamples(static_cast<size_t>(m_audioPacketMs) * 8);
            p = std::move(audio);
            break;
        }
        default: return false;
        }
    }
    // Room for the time extension on a frame's first packet.
    size_t room = m_ntp ? ntpExtensionSize : 0;
    if (p->setMaxPacketSize(static_cast<size_t>(m_maxPacket) - room) < 0) p->setMaxPacketSize(1460 - room);
    p->setSsrc(m_ssrc);
    p->setSequence(seq);
    m_packetizer = std::move(p);
    m_codec = codec;
    return true;
}

const std::shared_ptr<const PackedFrame>* CFramePacker::newest() const
{
    const size_t n = m_cache.size();
    return n ? &m_cache[(m_cacheNext + n - 1) % n] : nullptr;
}

void CFramePacker::rememberFresh(const std::shared_ptr<const PackedFrame>& packed, const WarmLines* mine,
                                 const std::shared_ptr<const PackedFrame>& held)
{
    remember(packed, held);
    warmNext(mine, packed.get());
}

namespace {

// The askers of one packing by their turn on this thread. A thread reaches
// its viewers in the same order frame after frame, and with a hand-out cut
// into shares each sender thread keeps its own share's order: one order
// for every thread would interleave the shares and hand a viewer the lines
// of a viewer another core is serving. A few packers per thread (a
// channel's video and audio, several channels) keep theirs side by side.
struct WarmOrder {
    const CFramePacker* packer = nullptr;
    const PackedFrame* frame = nullptr; // the packing the order is for
    size_t at = 0;                      // the next asker's turn
    std::vector<WarmLines> turns;
};
struct WarmOrders {
    static constexpr size_t count = 4;
    WarmOrder orders[count];
    size_t replaceNext = 0;
    WarmOrder& of(const CFramePacker* packer)
    {
        for (auto& o : orders)
            if (o.packer == packer) return o;
        WarmOrder& o = orders[replaceNext++ % count];
        o.packer = packer;
        o.frame = nullptr;
        return o;
    }
};
WarmOrders& warmOrders() { return Fundus::TThreadObject<WarmOrders>::get(); }

} // namespace

void CFramePacker::warmNext(const WarmLines* mine, const PackedFrame* frame)
{
    if (!mine) return;
    WarmOrder& order = warmOrders().of(this);
    if (order.frame != frame) {
        // A new packing: its first asker starts the order again.
        order.frame = frame;
        order.at = 0;
    }
    const size_t k = order.at++;
    if (k >= maxWarm) return;
    auto& turns = order.turns;
    if (turns.size() <= k) turns.resize(k + 1);
    turns[k] = *mine;
    // A group of askers at a time: a fetch of a line whose page the core no
    // longer maps holds the core until the page is found, and the finds of
    // a group's fetches, asked for together, overlap instead of coming one
    // asker after the other. The entries of the group after are fetched
    // with it (they are as cold as their lines).
    if (k % warmGroup != 0) return;
    const size_t end = std::min(turns.size(), k + 1 + warmGroup);
    for (size_t j = k + 1; j < end; ++j)
        for (const void* line : turns[j].at)
            if (line) __builtin_prefetch(line);
    const size_t aheadEnd = std::min(turns.size(), end + warmGroup);
    for (size_t j = end; j < aheadEnd; ++j) {
        const char* entry = reinterpret_cast<const char*>(&turns[j]);
        for (size_t at = 0; at < sizeof(WarmLines); at += 64) __builtin_prefetch(entry + at);
    }
}

std::shared_ptr<const PackedFrame> CFramePacker::pack(const CMediaFrame& frame, int channel, int mediaIndex,
                                                      const WarmLines* mine)
{
    if (!frame.valid() || frame.size() == 0) return nullptr;
    // In a hand-out the thread's later askers of the frame take what its
    // first one had (a packing is held only while the hand-out lasts, so
    // one found needs no look at the batch). Whether they keep the order
    // was settled by the first: the askers of one frame in one hand-out are
    // the thread's viewers playing along, never a newcomer sent older frames.
    CHandOutPackings& handOut = CHandOutPackings::mine();
    if (const auto* held = handOut.find(this); held && packingOf(*held->alias, frame)) {
        if (held->inOrder) warmNext(mine, held->alias.get());
        return held->alias;
    }
    auto handedOut = [&](std::shared_ptr<const PackedFrame> packed, bool inOrder) {
        return CHandOutHoldings::open() ? handOut.hold(this, std::move(packed), inOrder) : packed;
    };
    std::unique_lock<std::mutex> g(m_mutex);
    if (const auto* c = cached(frame)) {
        // Only the askers of the newest packing keep the order: a newcomer
        // sent older frames from the cache would take a place in it (the
        // sessions of a converter may be fed by threads of their own, a
        // little apart, and keep theirs). The order is the thread's own:
        // the other share threads need not wait for it.
        const bool inOrder = isTransformatForm(m_form) || c == newest();
        std::shared_ptr<const PackedFrame> packed = *c;
        g.unlock();
        if (inOrder) warmNext(mine, packed.get());
        return handedOut(std::move(packed), inOrder);
    }
    // A new viewer's start from the source group's held GOP: the frames go
    // out as they went to the others, and take no sequence numbers from
    // the stream everyone else is playing.
    if (const auto* earlier = packedEarlier(frame)) return *earlier;

    if (isTransformatForm(m_form)) {
        if (!m_transformat) return nullptr;
        const int medium = FrameType::isVideo(frame.getType()) ? 1 : 0;
        if (m_shared.load(std::memory_order_relaxed) && m_packedAny[medium] &&
            frame.getPts() < m_lastPackedPts[medium])
            return nullptr;
        m_lastPackedPts[medium] = frame.getPts();
        m_packedAny[medium] = true;
        auto packed = std::make_shared<PackedFrame>();
        packed->source = frame;
        packed->key = FrameType::isKey(frame.getType());
        packed->video = FrameType::isVideo(frame.getType());
        CMediaFrame in(frame);
        if (m_transformat->putPacket(mediaIndex, in) < 0) return nullptr;
        // Everything it has now; it may hold frames back (fMP4 fragments).
        for (int guard = 0; guard < 4096; ++guard) {
            CMediaFrame out;
            if (m_transformat->getPacket(mediaIndex, out) != 0) break;
            if (out.valid() && out.size() > 0) packed->chunks.push_back(out);
        }
        if (packed->chunks.empty()) return nullptr;
        remember(packed);
        warmNext(mine, packed.get());
        return handedOut(std::move(packed), true);
    }
    if (m_ps || m_jtt || m_form == formDatagram1440) {
        auto packed = std::make_shared<PackedFrame>();
        packed->source = frame;
        packed->prefilledChannel = channel;
        packed->key = FrameType::isKey(frame.getType());
        packed->video = FrameType::isVideo(frame.getType());
        bool ok = m_ps ? packPs(frame, *packed, channel)
                       : m_jtt ? packJtt(frame, *packed) : packDatagrams(frame, *packed, channel);
        if (!ok) return nullptr;
        rememberFresh(packed, mine);
        return handedOut(std::move(packed), true);
    }
    if (m_ts) {
        auto packed = std::make_shared<PackedFrame>();
        packed->source = frame;
        packed->prefilledChannel = channel;
        packed->key = FrameType::isKey(frame.getType());
        packed->video = FrameType::isVideo(frame.getType());
        if (!packTs(frame, *packed, channel)) return nullptr;
        rememberFresh(packed, mine);
        return handedOut(std::move(packed), true);
    }
    std::span<const uint8_t> data(frame.getBuffer(), frame.size());
    EsCodec codec = EsCodec::none;
    bool key = FrameType::isKey(frame.getType());
    bool video = FrameType::isVideo(frame.getType());
    if (!isPrivateRtpForm(m_form)) {
        PrivateFrameView view;
        if (readPrivateFrame(frame, view) != 0) return nullptr;
        data = view.es.data;
        codec = view.es.codec;
        key = view.es.key;
        video = isVideoCodec(codec);
    }
    if (!preparePacketizer(codec, data)) return nullptr;

    auto packed = std::make_shared<PackedFrame>();
    packed->source = frame;
    packed->prefilledChannel = channel;
    packed->key = key;
    packed->video = video;
    packed->firstSequence = m_packetizer->getSequence();
    uint32_t ts = m_packetizer->timestampFromMs(static_cast<int64_t>(frame.getPts()));
    packed->timestamp = ts;
    uint8_t ext[ntpExtensionSize] = {};
    if (m_ntp) {
        // 0xBEDE, 3 words: [id 1, length 8] + the NTP time + 3 bytes of padding.
        auto now = std::chrono::system_clock::now().time_since_epoch();
        uint64_t ntp = rtcpNtpFromUnixMicros(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
        ext[0] = 0xBE;
        ext[1] = 0xDE;
        ext[3] = 3;
        ext[4] = static_cast<uint8_t>(ntpExtensionId << 4 | 7);
        for (int i = 0; i < 8; ++i) ext[5 + i] = static_cast<uint8_t>(ntp >> (56 - 8 * i));
    }
    CPackedArea area(*packed, data.size(), m_packetizer->getMaxPacketSize(), static_cast<uint8_t>(channel),
                     m_ntp ? std::span<const uint8_t>(ext) : std::span<const uint8_t>());
    area.noteTails(m_tailsFound);
    if (m_packetizer->packetizeInto(data, ts, area) != 0) return nullptr;
    area.finish();
    if (packed->packets.empty()) return nullptr;
    m_lastTs = ts;
    // The viewers playing along send the whole packets (one range a
    // frame); the GOP kept for later starts points into the frames, where
    // the packetizer says it copied their payloads from.
    rememberFresh(packed, mine, referencingSource(*packed, data, m_tailsFound));
    return handedOut(std::move(packed), true);
}

} // namespace Corsa::Detail
