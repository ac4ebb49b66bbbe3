/*
 * Handles both ends of RTP loss recovery. For received media, input() runs each packet through a
 * reorder buffer, gathers what that releases for output() and, when retransmission is on, notes
 * gaps in the sequence numbers, which takeRequest() turns into an RTCP NACK. For sent media,
 * keep() stores packets and answer() looks up the ones a NACK names. The two directions share no
 * state. No lock is taken here, so a caller with several threads has to serialise its calls.
 */
#include "Corsa/Session/NackSender.h"

#include "RtcpFeedback.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpReorderBuffer.h"
#include "Fundus/Error.h"
#include "Fundus/Time.h"

#include <deque>
#include <map>
#include <new>
#include <set>

namespace Corsa {

namespace {

// Backs the interface's default bodies: a method an implementation leaves out fails with -1 and
// sets the last error.
int reserved()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

class CNackSender final : public INackSender {
public:
    // Zero picks the defaults: a window of 100 packets and a delay of 20 ms, passed on as 20000
    // us. The history is eight windows long, so 800 packets by default.
    CNackSender(uint32_t waitMs, int caps, bool retransmit)
        : m_retransmit(retransmit), m_historyCap(static_cast<size_t>(caps > 0 ? caps : 100) * 8)
    {
        m_reorder.setWindow(caps > 0 ? static_cast<size_t>(caps) : 100);
        m_reorder.setMaxDelayUs(uint64_t(waitMs ? waitMs : 20) * 1000);
    }
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CNackSender", 1, 0, 0, "", __DATE__); }

    // Returns how many packets wait for output(), those left from earlier calls included, or -1
    // when the frame is invalid or does not parse as RTP.
    int input(CMediaFrame& packet) override
    {
        RtpPacketView v;
        if (!packet.valid() || !parseRtpPacket(std::span<const uint8_t>(packet.getBuffer(), packet.size()), v))
            return -1;
        m_ssrc = v.ssrc;
        uint64_t now = Fundus::CTime::getCurrentMicroSecond();
        if (m_retransmit) noteSequence(v.sequence);
        m_reorder.push(std::span<const uint8_t>(packet.getBuffer(), packet.size()),
                       [&](std::span<const uint8_t> p, bool) { ready(p, packet); }, now);
        m_reorder.poll(now, [&](std::span<const uint8_t> p, bool) { ready(p, packet); });
        return static_cast<int>(m_ready.size());
    }

    int output(std::list<CMediaFrame>& packets) override
    {
        int n = static_cast<int>(m_ready.size());
        packets.splice(packets.end(), m_ready);
        return n;
    }

    // Returns 0 with a request in rtcp, 1 when there is nothing to ask for, -1 when the frame
    // could not be allocated.
    int takeRequest(uint32_t localSsrc, CMediaFrame& rtcp) override
    {
        if (!m_retransmit || m_missing.empty()) return 1;
        std::vector<uint16_t> seqs(m_missing.begin(), m_missing.end());
        // Each gap is asked for once: noteSequence() adds only numbers beyond the highest seen, so
        // a cleared one is not noted again until the numbering wraps.
        m_missing.clear();
        std::vector<uint8_t> bytes;
        // The report goes first because an RTCP compound packet has to begin with one.
        appendRtcpReceiverReport(bytes, localSsrc);
        Detail::appendRtcpGenericNack(bytes, localSsrc, m_ssrc, seqs);
        rtcp = CMediaFrame(bytes.size());
        if (!rtcp.valid()) return -1;
        rtcp.append(bytes.data(), bytes.size());
        return 0;
    }

    int keep(const CMediaFrame& packet) override
    {
        RtpPacketView v;
        if (!packet.valid() || !parseRtpPacket(std::span<const uint8_t>(packet.getBuffer(), packet.size()), v))
            return -1;
        uint64_t serial = ++m_serial;
        m_sent[v.sequence] = {packet, serial};
        m_sentOrder.push_back({v.sequence, serial});
        while (m_sentOrder.size() > m_historyCap) {
            auto [seq, stamp] = m_sentOrder.front();
            m_sentOrder.pop_front();
            // A sequence number that came round again is the newer packet.
            auto it = m_sent.find(seq);
            if (it != m_sent.end() && it->second.serial == stamp) m_sent.erase(it);
        }
        return 0;
    }

    // Appends the kept packets that are asked for and returns their count; numbers already dropped
    // from the history are skipped. Input that lacks RTCP's version 2 or a packet type from 192 to
    // 223 gives -1.
    int answer(const CMediaFrame& rtcp, std::list<CMediaFrame>& resend) override
    {
        if (!rtcp.valid() || rtcp.size() < 8 || (rtcp.getBuffer()[0] >> 6) != 2 || rtcp.getBuffer()[1] < 192 ||
            rtcp.getBuffer()[1] > 223)
            return -1;
        int n = 0;
        for (uint16_t seq : Detail::readRtcpGenericNacks(std::span<const uint8_t>(rtcp.getBuffer(), rtcp.size()))) {
            auto it = m_sent.find(seq);
            if (it == m_sent.end()) continue;
            resend.push_back(it->second.packet);
            ++n;
        }
        return n;
    }

private:
    void ready(std::span<const uint8_t> p, const CMediaFrame& in)
    {
        CMediaFrame f(p.size());
        if (!f.valid()) return;
        f.append(p.data(), p.size());
        f.copyAttributes(in);
        m_ready.push_back(f);
    }
    void noteSequence(uint16_t seq)
    {
        m_missing.erase(seq); // it came after all
        if (!m_haveHigh) {
            m_haveHigh = true;
            m_high = seq;
            return;
        }
        // The 16-bit difference survives the wrap: 2 after 65535 gives 3, a step forward, while 98
        // after 100 gives 65534, a late packet that must not pull the high mark back.
        uint16_t ahead = static_cast<uint16_t>(seq - m_high);
        if (ahead == 0 || ahead >= 0x8000) return;
        // Going from 100 to 103 notes 101 and 102. A jump of more than 257 notes nothing, yet the
        // high mark still moves.
        if (ahead <= 257)
            for (uint16_t s = static_cast<uint16_t>(m_high + 1); s != seq; ++s)
                if (m_missing.size() < 512) m_missing.insert(s);
        m_high = seq;
    }

    bool m_retransmit;
    CRtpReorderBuffer m_reorder;
    std::list<CMediaFrame> m_ready;
    std::set<uint16_t> m_missing;
    bool m_haveHigh = false;
    uint16_t m_high = 0;
    uint32_t m_ssrc = 0;
    size_t m_historyCap;
    struct Sent {
        CMediaFrame packet;
        uint64_t serial = 0;
    };
    std::map<uint16_t, Sent> m_sent;
    // One entry per keep() call, oldest first. A repeated sequence number has two entries here but
    // one in m_sent, which the serial tells apart.
    std::deque<std::pair<uint16_t, uint64_t>> m_sentOrder;
    uint64_t m_serial = 0;
};

class CNackSenderFactory final : public INackSender::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new (std::nothrow) CNackSender(0, 0, false); }
    Component::IUnknown* create(uint32_t waitMs, int, int caps, bool retransmit) override
    {
        // Zero passes and becomes the default window in the constructor.
        if (caps < 0 || caps > static_cast<int>(CRtpReorderBuffer::maxWindow)) return nullptr;
        return new (std::nothrow) CNackSender(waitMs, caps, retransmit);
    }
};

} // namespace

const char* INackSender::IFactory::iid() { return "INackSender"; }

INackSender::~INackSender() = default;
int INackSender::input(CMediaFrame&) { return reserved(); }
int INackSender::output(std::list<CMediaFrame>&) { return reserved(); }
int INackSender::takeRequest(uint32_t, CMediaFrame&) { return reserved(); }
int INackSender::keep(const CMediaFrame&) { return reserved(); }
int INackSender::answer(const CMediaFrame&, std::list<CMediaFrame>&) { return reserved(); }

void initCorsaNackSenderComponent()
{
    static CNackSenderFactory factory;
    Component::registerFactoryOnce(factory, INackSender::IFactory::iid());
}

} // namespace Corsa
