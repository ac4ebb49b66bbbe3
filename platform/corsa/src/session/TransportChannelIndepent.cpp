/*
 * Carries media datagrams over sockets registered with a reactor, each known by a channel id, and
 * several ids may share one socket. Sending looks up the id and writes to its peer; handle_input
 * reads a socket, picks the id, lets accepts judge the sender and hands the frame to the media
 * callback or, without one, to the engine sink. m_mutex guards the channels and options, m_cbMutex
 * the callbacks, and handle_input holds neither while a callback runs. The object frees itself:
 * the shared pointer's deleter calls destroy, and handle_close does the delete.
 */
#include "Corsa/Session/TransportChannelIndepent.h"

#include "Corsa/Session/CallbackGate.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Tessel/SockDgram.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Corsa {

namespace {

// Ends one handle_input call after 64 datagrams, so a busy socket cannot keep the reactor thread
// from its other handlers.
constexpr int maxDatagramsPerEvent = 64;
// The UDP length field has 16 bits, so no datagram is cut off at this size.
constexpr size_t maxDatagram = 65536;

bool sameAddress(const Tessel::CSockAddr& a, const Tessel::CSockAddr& b)
{
    if (a.GetPort() != b.GetPort()) return false;
    char x[64], y[64];
    a.GetIpStr(x, sizeof x);
    b.GetIpStr(y, sizeof y);
    return std::strcmp(x, y) == 0;
}

// The second byte of RTCP is its packet type, 200 to 204 for SR, RR, SDES, BYE and APP. RTP keeps
// the marker bit and payload type there, so a marked packet of type 72 to 76 (128 + 72 = 200)
// would read as RTCP too.
bool isRtcp(const uint8_t* p, size_t n) { return n >= 2 && p[1] >= 200 && p[1] <= 204; }

uint32_t rtpSsrc(const uint8_t* p, size_t n)
{
    // Too short for an RTP header: the 0 never equals the nonzero SSRC that accepts compares it
    // with.
    if (n < 12) return 0;
    return (uint32_t)p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11];
}

} // namespace

Memory::TSharedPtr<CTransportChannelIndepent> CTransportChannelIndepent::create(int workMode)
{
    auto* c = new CTransportChannelIndepent(workMode);
    // The deleter must not delete: the reactor may still be using the handler, so the memory goes
    // in handle_close.
    return Memory::TSharedPtr<CTransportChannelIndepent>(c, [](CTransportChannelIndepent* p) { p->destroy(); });
}

CTransportChannelIndepent::CTransportChannelIndepent(int workMode)
    : m_workMode(workMode), m_cbGate(std::make_unique<Detail::CCallbackGate>())
{
}

// Once the gate is idle, no callback copied earlier is still running, and the callers' objects may
// go. The wait comes after m_cbMutex is released, because handle_input takes that mutex after
// entering the gate and could otherwise never leave it.
bool CTransportChannelIndepent::detachCallbacks(int timeoutMs)
{
    {
        Fundus::CGuard guard(m_cbMutex);
        m_mediaCb = IndepentMediaProc();
        m_engineSink = ChannelMediaProc();
        m_exceptionCb = ChannelExceptionProc();
    }
    return m_cbGate->waitIdleFor(std::chrono::milliseconds(timeoutMs));
}

CTransportChannelIndepent::~CTransportChannelIndepent()
{
    for (auto& [id, dc] : m_channels)
        if (dc.sock) RemoveSock(dc.sock);
}

int CTransportChannelIndepent::destroy()
{
    // Only the first call does the work. The flag is set before Close, since handle_close deletes
    // the object only when it finds it set.
    if (m_destroyed.exchange(true)) return 0;
    stop();
    Close();
    return 0;
}

int CTransportChannelIndepent::stop()
{
    // Set before waiting for the lock, so that a running handle_input loop ends at its next check
    // and senders turn away. The channels stay in the map, but nothing in this code clears the
    // flag again.
    m_stopped = true;
    Fundus::CGuard guard(m_mutex);
    for (auto& [id, dc] : m_channels)
        if (dc.sock) RemoveSock(dc.sock);
    return 0;
}

int CTransportChannelIndepent::handle_close(Tessel::CNetHandler*)
{
    // A close without a preceding destroy leaves the object to its owner. After the delete no
    // member may be touched.
    if (m_destroyed) delete this;
    return 0;
}

int CTransportChannelIndepent::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    Fundus::CGuard guard(m_mutex);
    // Takes ownership of the raw pointer and releases the strategy held before.
    m_strategy.reset(strategy);
    return 0;
}

int CTransportChannelIndepent::setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter)
{
    Fundus::CGuard guard(m_mutex);
    m_adapter = adapter;
    return 0;
}

void CTransportChannelIndepent::setEngineSink(const ChannelMediaProc& sink)
{
    Fundus::CGuard guard(m_cbMutex);
    m_engineSink = sink;
}

void CTransportChannelIndepent::setMediaCallback(const IndepentMediaProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_mediaCb = proc;
}

void CTransportChannelIndepent::setExceptionCallback(const ChannelExceptionProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_exceptionCb = proc;
}

// Changes only the Options given, never a socket; applyToSocket does that. Each case checks the
// length before it writes, so a refused value leaves the options as they were.
int CTransportChannelIndepent::applyOption(Options& o, int opt, const void* value, int len)
{
    if (!value) return -1;
    // Four bytes or more are read as an int in host order; with one to three bytes only the first
    // counts, so a single byte 0x40 gives 64.
    auto readInt = [&](int& out) {
        if (len >= 4) {
            std::memcpy(&out, value, 4);
            return 0;
        }
        if (len >= 1) {
            out = *static_cast<const uint8_t*>(value);
            return 0;
        }
        return -1;
    };
    auto readByte = [&](int& out) {
        if (len < 1) return -1;
        out = *static_cast<const uint8_t*>(value);
        return 0;
    };
    switch (opt) {
    case dataSendBuffer: return readInt(o.sndBuf);
    case dataRecvBuffer: return readInt(o.rcvBuf);
    case dataMulticastTtl: return readInt(o.ttl);
    case dataSsrc:
        if (len < 4) return -1;
        std::memcpy(&o.ssrc, value, 4);
        return 0;
    case dataReorderWindow:
        if (len < static_cast<int>(sizeof o.reorder)) return -1;
        std::memcpy(o.reorder, value, sizeof o.reorder);
        return 0;
    case dataSourceFilter:
        if (len <= 0 || len > 64) return -1;
        // strnlen lets the caller pass the text with or without its terminating zero.
        o.sourceFilter.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), len));
        return 0;
    case dataUdpConnect: return readByte(o.connect);
    case dataMulticast: return readByte(o.multicast);
    case dataTos: return readInt(o.tos);
    case dataReportSender: return readByte(o.reportSender);
    case dataRecvPolicy:
        if (len < static_cast<int>(sizeof o.recvPolicy)) return -1;
        std::memcpy(o.recvPolicy, value, sizeof o.recvPolicy);
        return 0;
    case dataEnableRecv0: return len >= 4 ? 0 : -1;
    default: return -1;
    }
}

// Called with m_mutex held, and again after each option change or newly learnt peer. Buffer sizes
// of 0 and a negative TOS or TTL mean not configured and leave the system's values in place.
void CTransportChannelIndepent::applyToSocket(DataChannel& dc)
{
    if (!dc.sock) return;
    if (dc.opt.sndBuf > 0) dc.sock->SetSendBufSize(dc.opt.sndBuf);
    if (dc.opt.rcvBuf > 0) dc.sock->SetRecvBufSize(dc.opt.rcvBuf);
    if (dc.opt.tos >= 0) dc.sock->SetTos(dc.opt.tos);
    auto* dg = dynamic_cast<Tessel::CSockDgram*>(dc.sock.get());
    if (dg && dc.opt.ttl >= 0) dg->SetMulticastTTL(dc.opt.ttl);
    // Connecting filters in the kernel; multicast receive channels and
    // peers still to be learnt stay open.
    if (dg && dc.hasPeer && dc.opt.connect && !dc.opt.multicast && !dc.connected) {
        // If connecting fails, the channel still works: sends name the peer each time and accepts
        // checks the sender.
        if (dg->SetRemote(dc.peer) == 0) dc.connected = true;
    }
}

int CTransportChannelIndepent::addDataChannel(const Memory::TSharedPtr<Tessel::CSock>& sock, int id,
                                              const char* peerIp, int port, bool)
{
    if (!sock || !sock->IsValid() || id < 0 || m_stopped) return -1;
    DataChannel dc;
    dc.id = id;
    dc.sock = sock;
    if (peerIp && *peerIp) {
        dc.peer = Tessel::CSockAddrStorage(peerIp, static_cast<unsigned short>(port));
        if (!dc.peer.IsValid()) return -1;
        // Without a peer the channel only listens: sends succeed without effect until the first
        // datagram names the peer.
        dc.hasPeer = true;
    }
    bool registered = false;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_channels.count(id)) return -1;
        if (m_hasDefault) dc.opt = m_default;
        auto it = m_pending.find(id);
        if (it != m_pending.end()) {
            // Replaces the defaults as a whole; the pending entry was itself started from the
            // defaults of its time.
            dc.opt = it->second;
            m_pending.erase(it);
        }
        applyToSocket(dc);
        // A socket shared by two ids, such as 0 for RTP and 1 for RTCP, is registered with the
        // reactor only once.
        for (auto& [other, c] : m_channels) registered = registered || c.sock == sock;
        m_channels[id] = dc;
    }
    // Comes after the map entry, because handle_input finds the socket by searching m_channels. If
    // it fails, the entry is taken out again.
    if (m_workMode != workSendOnly && !registered && RegisterSock(sock, MASK_READ) < 0) {
        removeDataChannel(id);
        return -1;
    }
    return 0;
}

int CTransportChannelIndepent::removeDataChannel(int id)
{
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_mutex);
        auto it = m_channels.find(id);
        if (it == m_channels.end()) return -1;
        // Keeps the socket alive past the erase, for the search below and for RemoveSock outside
        // the lock.
        sock = it->second.sock;
        m_channels.erase(it);
        for (auto& [other, c] : m_channels)
            if (c.sock == sock) return 0; // still used by another id
    }
    RemoveSock(sock);
    // The reactor may still be taking the descriptor out of its poll set:
    // the socket (and its descriptor) lives as long as the channel.
    Fundus::CGuard guard(m_mutex);
    m_retiredSocks.push_back(sock);
    return 0;
}

int CTransportChannelIndepent::setDataChannelOption(int id, int opt, const void* value, int len)
{
    Fundus::CGuard guard(m_mutex);
    // A negative id addresses all present channels and becomes the default for later ones.
    if (id < 0) {
        // Tried on a copy first: a refused value leaves the default and all channels untouched,
        // and the loop below need not check its results.
        Options probe = m_default;
        if (applyOption(probe, opt, value, len) < 0) return -1;
        m_default = probe;
        m_hasDefault = true;
        for (auto& [cid, dc] : m_channels) {
            applyOption(dc.opt, opt, value, len);
            applyToSocket(dc);
        }
        return 0;
    }
    auto it = m_channels.find(id);
    if (it == m_channels.end()) {
        // Kept until the channel is added (UDP connect must be known first).
        auto [p, fresh] = m_pending.try_emplace(id, m_hasDefault ? m_default : Options());
        return applyOption(p->second, opt, value, len);
    }
    if (applyOption(it->second.opt, opt, value, len) < 0) return -1;
    applyToSocket(it->second);
    return 0;
}

int CTransportChannelIndepent::getDataChannelOption(int id, int opt, void* value, int len)
{
    // Each answer is exactly four bytes, whichever option is asked for.
    if (!value || len < 4) return -1;
    Fundus::CGuard guard(m_mutex);
    auto it = m_channels.find(id);
    if (it == m_channels.end()) return -1;
    const Options& o = it->second.opt;
    int v;
    switch (opt) {
    case dataSsrc: std::memcpy(value, &o.ssrc, 4); return 0;
    case dataSendBuffer: v = o.sndBuf; break; // as configured; 0 = the system's
    case dataRecvBuffer: v = o.rcvBuf; break;
    case dataUdpConnect: v = o.connect; break;
    case dataMulticast: v = o.multicast; break;
    case dataMulticastTtl: v = o.ttl; break;
    case dataTos: v = o.tos; break;
    default: return -1;
    }
    std::memcpy(value, &v, 4);
    return 0;
}

int CTransportChannelIndepent::setOption(const char* name, const void* value, int len)
{
    if (!name || !value || len < 1) return -1;
    int v = 0;
    if (len >= 4)
        std::memcpy(&v, value, 4);
    else
        v = *static_cast<const uint8_t*>(value);
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    Fundus::CGuard guard(m_mutex);
    if (is("PKTSIZE")) {
        // The upper limit is the largest UDP payload over IPv4: 65535 less 20 bytes of IP and 8 of
        // UDP header.
        if (v < 64 || v > 65507) return -1;
        m_packetSize = v;
    } else if (is("PKTHDR")) {
        m_packetHeader = v;
    } else if (is("MTU")) {
        if (v < 64 || v > 65507) return -1;
        m_mtu = v;
    } else if (is("TransportOptRealTimeRecv")) {
        m_realTimeRecv = v;
    } else if (is("DOEXCEPTIONCB")) {
        m_doExceptionCb = v;
    } else if (is("IGNOREEXCEPTION")) {
        m_ignoreException = v;
    } else if (is("WorkMode")) {
        // Read when a channel is added, so a change does not touch the registration of channels
        // already there.
        m_workMode = v;
    } else {
        return -1;
    }
    return 0;
}

int CTransportChannelIndepent::getOption(const char* name, void* value, int len)
{
    if (!name || !value || len < 4) return -1;
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    Fundus::CGuard guard(m_mutex);
    int v;
    if (is("PKTSIZE")) v = m_packetSize;
    else if (is("PKTHDR")) v = m_packetHeader;
    else if (is("MTU")) v = m_mtu;
    else if (is("WorkMode")) v = m_workMode;
    else return -1;
    std::memcpy(value, &v, 4);
    return 0;
}

int CTransportChannelIndepent::setOption(int id, const void* value, int len)
{
    if (!value) return -1;
    if (id == optAlgorithm) return len >= 4 ? 0 : -1;
    if (id == optChannelPolicy) {
        if (len < static_cast<int>(sizeof(ChannelPolicy))) return -1;
        ChannelPolicy p;
        std::memcpy(&p, value, sizeof p);
        Fundus::CGuard guard(m_mutex);
        // Made on first use; a strategy set through setTransStrategyProcessor is kept and given
        // the policy.
        if (!m_strategy) m_strategy = std::make_unique<CTransportStrategy>();
        return m_strategy->setChannelStrategy(p);
    }
    return -1;
}

int CTransportChannelIndepent::updateRecvBuffer(int id, const CMediaFrame& keyFrame, int& done)
{
    done = 0;
    Fundus::CGuard guard(m_mutex);
    auto it = m_channels.find(id);
    if (it == m_channels.end() || !it->second.sock) return -1;
    DataChannel& dc = it->second;
    float factor = 0;
    // Byte 0 of the policy switches it on and bytes 4 to 7 hold the factor, copied out because the
    // array need not be aligned for a float.
    std::memcpy(&factor, dc.opt.recvPolicy + 4, sizeof factor);
    // Written as !(factor > 0) so that NaN is turned away as well.
    if (!dc.opt.recvPolicy[0] || !(factor > 0) || factor > 64) return 0;
    // Bounded: a hostile stream's frame sizes must not ask for gigabytes.
    constexpr double maxBuffer = 64.0 * 1024 * 1024;
    double want = std::min(maxBuffer, static_cast<double>(keyFrame.size()) * factor);
    int size = static_cast<int>(want);
    if (size <= dc.opt.rcvBuf) {
        done = 1;
        return 0;
    }
    if (dc.sock->SetRecvBufSize(size) == 0) {
        dc.opt.rcvBuf = size;
        done = 1;
    }
    return 0;
}

int CTransportChannelIndepent::sendUnit(SendUnit&&) { return -1; }

int CTransportChannelIndepent::sendMedia(int id, const CMediaFrame& frame, int)
{
    if (!frame.valid()) return -1;
    return sendPacket(id, frame.getBuffer(), frame.size());
}

// Call with m_mutex held and keep it while using the results: dc points into m_channels. It is set
// even when the socket is no datagram socket and null is returned.
Tessel::CSockDgram* CTransportChannelIndepent::datagramSocket(int id, DataChannel*& dc)
{
    auto it = m_channels.find(id);
    if (it == m_channels.end()) return nullptr;
    dc = &it->second;
    return dynamic_cast<Tessel::CSockDgram*>(dc->sock.get());
}

// Returns 0 also when there is no peer yet or the datagram was dropped, so success does not mean
// that it was sent; drops show only in m_dropped.
int CTransportChannelIndepent::sendPacket(int id, const uint8_t* data, size_t size)
{
    if (!data || size == 0 || m_stopped) return -1;
    Fundus::CGuard guard(m_mutex);
    DataChannel* dc = nullptr;
    auto* dg = datagramSocket(id, dc);
    if (!dg) return -1;
    if (!dc->hasPeer) return 0; // nobody to send to yet
    int r = dc->connected ? dg->Send(data, size) : dg->SendTo(data, size, dc->peer);
    // A full socket buffer loses the datagram, as UDP would on the way.
    if (r == 0) m_dropped.fetch_add(1);
    return r < 0 ? -1 : 0;
}

int CTransportChannelIndepent::sendPackets(int id, const Tessel::CSockDgram::Datagram* datagrams, size_t count)
{
    if (!datagrams || m_stopped) return -1;
    if (count == 0) return 0;
    Fundus::CGuard guard(m_mutex);
    DataChannel* dc = nullptr;
    auto* dg = datagramSocket(id, dc);
    if (!dg) return -1;
    if (!dc->hasPeer) return 0; // nobody to send to yet
    const int r = dg->SendBatch(datagrams, count, dc->connected ? nullptr : &dc->peer);
    if (r < 0) return -1;
    // The result is the number taken by the socket: 7 of 10 adds 3 to m_dropped, and the rest is
    // not tried again.
    if (static_cast<size_t>(r) < count) m_dropped.fetch_add(count - static_cast<size_t>(r));
    return 0;
}

// Sends to the address given, whatever peer the channel has, and neither learns nor changes that
// peer.
int CTransportChannelIndepent::sendMedia(const CMediaFrame& frame, int id, const Tessel::CSockAddr& to, int)
{
    if (!frame.valid() || frame.size() == 0 || m_stopped) return -1;
    Fundus::CGuard guard(m_mutex);
    auto it = m_channels.find(id);
    if (it == m_channels.end()) return -1;
    auto* dg = dynamic_cast<Tessel::CSockDgram*>(it->second.sock.get());
    if (!dg) return -1;
    return dg->SendTo(frame.getBuffer(), frame.size(), to) < 0 ? -1 : 0;
}

// Call with m_mutex held: besides judging the sender, it may set the channel's peer and connect
// its socket.
bool CTransportChannelIndepent::accepts(DataChannel& dc, const uint8_t* p, size_t n,
                                        const Tessel::CSockAddrStorage& from)
{
    if (dc.opt.multicast) {
        if (!dc.opt.sourceFilter.empty()) {
            char ip[64];
            from.GetIpStr(ip, sizeof ip);
            if (dc.opt.sourceFilter != ip) return false;
        }
        // RTCP passes unchecked because its sender's SSRC stands at byte 4, not at byte 8 where
        // rtpSsrc reads.
        if (dc.opt.ssrc != 0 && !isRtcp(p, n) && rtpSsrc(p, n) != dc.opt.ssrc) return false;
        return true;
    }
    if (!dc.hasPeer) {
        // First datagram names the peer.
        dc.peer = from;
        dc.hasPeer = true;
        // With dataUdpConnect set, this connects the socket to the peer just learnt, and the
        // kernel keeps out other senders from then on.
        applyToSocket(dc);
        return true;
    }
    if (sameAddress(dc.peer, from)) return true;
    if (dc.opt.reportSender) {
        // The peer's port may change behind a NAT: follow it.
        char a[64], b[64];
        dc.peer.GetIpStr(a, sizeof a);
        from.GetIpStr(b, sizeof b);
        // Only the port may differ. A connected socket is tied to its peer in the kernel, so
        // dc.peer must not move away from it.
        if (std::strcmp(a, b) == 0 && !dc.connected) {
            dc.peer = from;
            return true;
        }
    }
    return false;
}

int CTransportChannelIndepent::handle_input(int fd)
{
    if (m_stopped) return 0;
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_mutex);
        // The copied pointer keeps the socket alive while the loop reads without the lock, even if
        // its channel is removed meanwhile.
        for (auto& [id, dc] : m_channels)
            if (dc.sock && dc.sock->GetHandle() == fd) sock = dc.sock;
    }
    auto* dg = sock ? dynamic_cast<Tessel::CSockDgram*>(sock.get()) : nullptr;
    if (!dg) return 0;
    for (int i = 0; i < maxDatagramsPerEvent && !m_stopped; ++i) {
        // A new frame for each datagram, so the next Recv does not write over one already handed
        // on.
        CMediaFrame frame(maxDatagram);
        if (!frame.valid()) return 0;
        TransportInfo info;
        int n = dg->Recv(frame.getBuffer(), maxDatagram, info.from);
        if (n <= 0) break; // ICMP errors of a connected socket read as failures: not fatal for UDP
        frame.setSize(static_cast<size_t>(n));
        int id = -1;
        {
            Fundus::CGuard guard(m_mutex);
            // Ids sharing the socket: RTCP to the odd one, the rest to the even one.
            bool rtcp = isRtcp(frame.getBuffer(), frame.size());
            DataChannel* pick = nullptr;
            for (auto& [cid, dc] : m_channels) {
                if (dc.sock != sock) continue;
                // The first id on the socket is the fallback; a later one replaces it only if it
                // has the wanted parity and the current pick has not. With ids 0 and 1, RTCP goes
                // to 1 and RTP stays with 0; a lone id gets both.
                if (!pick || ((cid & 1) == (rtcp ? 1 : 0) && (pick->id & 1) != (rtcp ? 1 : 0))) pick = &dc;
            }
            if (pick && accepts(*pick, frame.getBuffer(), frame.size(), info.from)) id = pick->id;
        }
        if (id < 0) {
            // The same counter as for failed sends, so m_dropped mixes both directions.
            m_dropped.fetch_add(1);
            continue;
        }
        // Entered before the callbacks are copied, so detachCallbacks waits for them.
        Detail::CGatePass pass(*m_cbGate);
        IndepentMediaProc media;
        ChannelMediaProc sink;
        {
            Fundus::CGuard guard(m_cbMutex);
            media = m_mediaCb;
            sink = m_engineSink;
        }
        // The media callback takes precedence: while one is set, the engine sink sees nothing. No
        // lock is held here, so a callback may call back into the channel.
        if (!media.empty())
            media(id, frame, info);
        else if (!sink.empty())
            sink(id, frame);
    }
    return 0;
}

} // namespace Corsa
