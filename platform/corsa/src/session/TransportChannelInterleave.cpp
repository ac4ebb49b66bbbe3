#include "Corsa/Session/TransportChannelInterleave.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Separator/RtspSeparator.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Corsa/Session/CallbackGate.h"
#include "Corsa/Session/PeerBlocks.h"
#include "Corsa/Session/SendQueue.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace Corsa {

namespace {

constexpr unsigned msgException = 0x6301;
// A stop's reply that a batch's result left waiting: let out on the reactor thread.
constexpr unsigned msgEndStop = 0x6302;
constexpr int maxReadsPerEvent = 16;
constexpr int blockingSendTimeoutMs = 5000;
// What a thread keeps of the buffer it joins a unit for the host's sender in.
constexpr size_t maxKeptJoin = size_t{1} << 20;
// How long stop() lets a queued reply (the TEARDOWN answer) get out.
constexpr int stopFlushTimeoutMs = 1000;

// privateHead: the private stream's 6-byte form whatever the size.
int writeInterleaveHead(uint8_t* out, int ch, size_t size, bool privateHead)
{
    out[0] = '$';
    out[1] = static_cast<uint8_t>(ch);
    if (size <= 0xFFFF && !privateHead) {
        out[2] = static_cast<uint8_t>(size >> 8);
        out[3] = static_cast<uint8_t>(size);
        return 4;
    }
    // Too long for the 16-bit form: the private stream's 32-bit length.
    out[2] = static_cast<uint8_t>(size >> 24);
    out[3] = static_cast<uint8_t>(size >> 16);
    out[4] = static_cast<uint8_t>(size >> 8);
    out[5] = static_cast<uint8_t>(size);
    return 6;
}

// One unit that writes a frame's ext head and payload as they are.
SendUnit unitOfFrame(const CMediaFrame& frame, SendUnit::Kind kind)
{
    SendUnit u;
    u.kind = kind;
    u.keyFrame = FrameType::isKey(frame.getType());
    u.level = frame.getLevel();
    auto keep = std::make_shared<CMediaFrame>(frame);
    const Stream::CMediaFrame& head = keep->getExtHead();
    if (head.valid() && head.size() > 0) u.segments.push_back({head.getBuffer(), head.size()});
    if (keep->size() > 0) u.segments.push_back({keep->getBuffer(), keep->size()});
    u.keep = std::move(keep);
    return u;
}

// The units of a packet given to sendMedia, to emit (a result < 0 there
// stops it): a packet without a head of its own is framed here, the head
// going as its ext head so that an adapter sees it as it would from the
// engine; with an adapter, what the adapter gives for it. 0, -1 failed.
template <class Emit>
int emitMediaUnits(int ch, const CMediaFrame& frame, bool privateHead, IMediaAdapter* adapter, Emit&& emit)
{
    if (!frame.valid()) return -1;
    if (frame.hasExtHead() || ch < 0) return emit(unitOfFrame(frame, SendUnit::kindMedia)) < 0 ? -1 : 0;
    CMediaFrame framed(frame);
    Stream::CMediaFrame head(8);
    if (!head.valid()) return -1;
    uint8_t h[8];
    const int hl = writeInterleaveHead(h, ch, frame.size(), privateHead);
    head.append(h, static_cast<size_t>(hl));
    framed.setExtHead(head);
    if (!adapter) return emit(unitOfFrame(framed, SendUnit::kindMedia)) < 0 ? -1 : 0;
    const int r = adapter->put(ch, framed);
    if (r < 0) return -1;
    if (r == 0) return 0;
    CMediaFrame out;
    while (adapter->get(ch, out) >= 0) {
        if (emit(unitOfFrame(out, SendUnit::kindMedia)) < 0) return -1;
        out = CMediaFrame();
    }
    return 0;
}


} // namespace

CTransportChannelInterleave* CTransportChannelInterleave::create() { return new CTransportChannelInterleave(); }

void* CTransportChannelInterleave::operator new(size_t size, std::align_val_t align)
{
    // A type made from this one, of another size, takes the ordinary heap.
    if (size != sizeof(CTransportChannelInterleave)) return ::operator new(size, align);
    return Detail::CPeerBlocks::of(size, static_cast<size_t>(align)).take();
}

void CTransportChannelInterleave::operator delete(void* p, size_t size, std::align_val_t align) noexcept
{
    if (size != sizeof(CTransportChannelInterleave)) return ::operator delete(p, align);
    Detail::CPeerBlocks::of(size, static_cast<size_t>(align)).give(p);
}

void* CTransportChannelInterleave::operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CTransportChannelInterleave::operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept
{
    // Only when a constructor threw; the object's size is not known here.
    auto& blocks = Detail::CPeerBlocks::of(sizeof(CTransportChannelInterleave), static_cast<size_t>(align));
    if (blocks.owns(p)) blocks.give(p);
    else ::operator delete(p, align);
}

// Every playing peer holds one: the members fill the room before the send
// lines, which end the object, so no line is left mostly padding.
static_assert(sizeof(void*) != 8 || sizeof(CTransportChannelInterleave) <= 8 * 64, "a peer's channel in eight lines");

CTransportChannelInterleave::CTransportChannelInterleave()
    : m_cbGate(std::make_unique<Detail::CCallbackGate>())
{
}

bool CTransportChannelInterleave::detachCallbacks(int timeoutMs)
{
    {
        Fundus::CGuard guard(m_cbMutex);
        m_commandCb = ChannelCommandProc();
        m_mediaCb = ChannelMediaProc();
        m_mediaBatchCb = ChannelMediaBatchProc();
        m_exceptionCb = ChannelExceptionProc();
        m_engineSink = ChannelMediaProc();
    }
    return m_cbGate->waitIdleFor(std::chrono::milliseconds(timeoutMs));
}

CTransportChannelInterleave::~CTransportChannelInterleave()
{
    if (m_sock) RemoveSock(m_sock);
    if (m_recvSock) RemoveSock(m_recvSock);
    if (m_ownSeparator) delete m_separator;
    if (m_ownPending && m_pending != m_separator) delete m_pending;
    for (auto* s : m_retired) delete s;
    if (m_ownSock) {
        if (m_sock) m_sock->Close();
        if (m_recvSock) m_recvSock->Close();
    }
}

int CTransportChannelInterleave::destroy()
{
    if (m_destroyed.exchange(true)) return 0;
    stop();
    Close();
    return 0;
}

int CTransportChannelInterleave::stop()
{
    {
        // Setting the sockets (the owner's thread) and stopping (any thread:
        // a service stopping a session still being set up) go one at a
        // time, so that no socket is registered behind a stop.
        Fundus::CGuard sockGuard(m_pendingMutex);
        m_stopped = true;
        if (m_sock) RemoveSock(m_sock);
        if (m_recvSock) RemoveSock(m_recvSock);
    }
    Fundus::CGuard guard(m_sendMutex);
    // A unit in a send batch goes before what is queued: its result, due
    // soon on the batch's thread, finishes the stop.
    if (batchHoldsLocked()) {
        if (!m_queue.hasCommand()) m_queue.clear();
        return 0;
    }
    endStopLocked(stopFlushTimeoutMs);
    return 0;
}

int CTransportChannelInterleave::finish()
{
    bool hasSock = false;
    {
        Fundus::CGuard guard(m_sendMutex);
        hasSock = m_sock != nullptr;
        m_shutdownAtEnd = hasSock;
    }
    // Stopped either way: an owner that shuts its own socket down then has
    // no channel reading or sending behind it.
    stop();
    return hasSock ? 0 : -1;
}

void CTransportChannelInterleave::endStopLocked(int timeoutMs)
{
    // A reply queued behind media for a slow peer (the answer to TEARDOWN)
    // is not lost with the queue: the media not yet begun goes first, and
    // what is left gets a bounded time to leave.
    if (m_sock && !m_failed && m_queue.hasCommand()) {
        m_queue.dropMedia();
        int err = 0;
        int r = flushWithinLocked(m_queue.flush(*m_sock, err), timeoutMs, err);
        if (r != Detail::CSendQueue::flushDone)
            CORSA_LOG(logWarn, "[%p], reply not sent before the channel stopped (%d, errno %d)\n",
                      static_cast<void*>(this), r, err);
    }
    m_queue.clear();
    if (m_shutdownAtEnd && m_sock) m_sock->Shutdown();
    m_shutdownAtEnd = false;
}

int CTransportChannelInterleave::handle_close(Tessel::CNetHandler*)
{
    if (!m_destroyed) return 0;
    {
        Fundus::CGuard guard(m_sendMutex);
        // The batch still points at this channel's unit.
        if (batchHoldsLocked()) {
            m_deleteAfterBatch = true;
            return 0;
        }
    }
    delete this;
    return 0;
}

int CTransportChannelInterleave::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    Fundus::CGuard guard(m_sendMutex);
    if (m_strategy) m_strategy->bindMirror(nullptr);
    m_strategy.reset(strategy);
    m_levelled = strategy != nullptr;
    if (strategy) {
        strategy->bindMirror(&m_limits);
    } else {
        m_limits.soft.store(CTransportStrategy::defaultSoftLimit, std::memory_order_relaxed);
        m_limits.hard.store(CTransportStrategy::defaultHardLimit, std::memory_order_relaxed);
        m_limits.reset.store(false);
    }
    return 0;
}

int CTransportChannelInterleave::setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter)
{
    Fundus::CGuard guard(m_sendMutex);
    m_adapter = adapter;
    return 0;
}

void CTransportChannelInterleave::setEngineSink(const ChannelMediaProc& sink)
{
    Fundus::CGuard guard(m_cbMutex);
    m_engineSink = sink;
}

void CTransportChannelInterleave::setCommandCallback(const ChannelCommandProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_commandCb = proc;
}

void CTransportChannelInterleave::setMediaCallback(const ChannelMediaProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_mediaCb = proc;
}

void CTransportChannelInterleave::setMediaBatchCallback(const ChannelMediaBatchProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_mediaBatchCb = proc;
}

void CTransportChannelInterleave::setExceptionCallback(const ChannelExceptionProc& proc)
{
    Fundus::CGuard guard(m_cbMutex);
    m_exceptionCb = proc;
}

int CTransportChannelInterleave::addInterleaveChannel(int ch)
{
    if (ch < 0 || ch > 255) return -1;
    Fundus::CGuard guard(m_cbMutex);
    m_mediaChannels[ch / 64] |= 1ull << (ch % 64);
    m_anyMediaChannel = true;
    return 0;
}

bool CTransportChannelInterleave::isEngineChannel(int ch) const
{
    if (!m_anyMediaChannel) return true;
    if (ch < 0 || ch > 255) return false;
    return (m_mediaChannels[ch / 64] >> (ch % 64)) & 1;
}

int CTransportChannelInterleave::setInterleaveChannelSock(const Memory::TSharedPtr<Tessel::CSock>& sock, bool own)
{
    Fundus::CGuard sockGuard(m_pendingMutex);
    if (!sock || !sock->IsValid() || m_stopped) return -1;
    if (m_sock && m_sock != sock) RemoveSock(m_sock);
    m_sock = sock;
    m_ownSock = own;
    return RegisterSock(m_sock, MASK_READ) < 0 ? -1 : 0;
}

int CTransportChannelInterleave::addInterleaveChannelSock(const Memory::TSharedPtr<Tessel::CSock>& sock, int attribute)
{
    Fundus::CGuard sockGuard(m_pendingMutex);
    if (!sock || !sock->IsValid() || m_stopped || attribute != attributeReceiveOnly) return -1;
    if (m_recvSock && m_recvSock != sock) RemoveSock(m_recvSock);
    m_recvSock = sock;
    return RegisterSock(m_recvSock, MASK_READ) < 0 ? -1 : 0;
}

int CTransportChannelInterleave::setStreamSeparator(IStreamSeparator* separator, bool own)
{
    if (!separator) return -1;
    Fundus::CGuard guard(m_pendingMutex);
    // A pending one that the reactor never took was never used.
    if (m_pending && m_ownPending && m_pending != separator) delete m_pending;
    m_pending = separator;
    m_ownPending = own;
    return 0;
}

void CTransportChannelInterleave::adoptPendingSeparator()
{
    Fundus::CGuard guard(m_pendingMutex);
    if (!m_pending) return;
    // A reply that switches the framing is often read together with the
    // first media behind it: those bytes go on in the new framing. A frame
    // the old one had begun to cut in its own framing cannot be read in
    // another and is dropped.
    if (m_separator && !m_pending->takeHeldBytes(*m_separator))
        CORSA_LOG(logWarn, "[%p], bytes held by the old separator are dropped at the switch\n",
                  static_cast<void*>(this));
    // The old one may still hold the frames being dispatched right now; it
    // goes once they are handled.
    if (m_separator && m_ownSeparator && m_separator != m_pending) m_retired.push_back(m_separator);
    m_separator = m_pending;
    m_ownSeparator = m_ownPending;
    m_pending = nullptr;
    m_ownPending = false;
}

void CTransportChannelInterleave::retireSeparator()
{
    for (auto* s : m_retired) delete s;
    m_retired.clear();
}

int CTransportChannelInterleave::handle_input(int fd)
{
    if (m_stopped) return 0;
    if (m_recvSock && m_recvSock->GetHandle() == fd)
        readSocket(m_recvSock);
    else if (m_sock)
        readSocket(m_sock);
    retireSeparator();
    return 0;
}

bool CTransportChannelInterleave::readSocket(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get());
    if (!stream) return false;
    // The whole read is one callback: a separator calls its owner too (a
    // count of the bytes received) while it cuts, not only the frames it
    // hands on. Entered before the stop is looked at, so that an owner that
    // stops the channel and then detaches its callbacks either waits for
    // this read or is never called by it.
    Detail::CGatePass pass(*m_cbGate);
    if (!pass || m_stopped) return false;
    adoptPendingSeparator();
    if (!m_separator) {
        m_separator = new CRtspSeparator();
        m_ownSeparator = true;
    }
    for (int round = 0; round < maxReadsPerEvent && !m_stopped; ++round) {
        int room = 0;
        uint8_t* buf = m_separator->getBuffer(room);
        if (!buf || room <= 0) {
            RemoveSock(sock);
            raise(channelExceptionCode(channelSeparateFailed, 0));
            return false;
        }
        int n = stream->Recv(buf, static_cast<size_t>(room));
        if (n == 0) break;
        if (n < 0) {
            int err = Tessel::CSock::GetLastError();
            RemoveSock(sock);
            raise(channelExceptionCode(channelRemoteClosed, err));
            return false;
        }
        int r = m_separator->separate(static_cast<unsigned>(n));
        while (true) {
            if (r < 0) {
                RemoveSock(sock);
                raise(channelExceptionCode(channelSeparateFailed, 0));
                return false;
            }
            int count = 0;
            m_separator->getFrames(count);
            if (count > 0 && !dispatchFrames()) return false;
            // A handler may have switched the separator for what follows.
            adoptPendingSeparator();
            if (count == 0 || m_separator->isBufferEmpty()) break;
            r = m_separator->separate(0);
        }
        if (n < room) break;
    }
    // Every cut frame has been handed on: a quiet connection holds no
    // receive memory until its next read.
    if (m_ownSeparator) m_separator->releaseWhenIdle();
    return true;
}

bool CTransportChannelInterleave::dispatchFrames()
{
    IStreamSeparator* sep = m_separator;
    int count = 0;
    IStreamSeparator::SeparatorFrame* frames = sep->getFrames(count);
    for (int i = 0; i < count; ++i) {
        if (m_stopped) return false;
        const IStreamSeparator::SeparatorFrame& f = frames[i];
        // Inside the read's pass (readSocket), so detachCallbacks waits for it.
        if (f.tag >= 0) {
            ChannelMediaBatchProc batch;
            {
                Fundus::CGuard guard(m_cbMutex);
                batch = m_mediaBatchCb;
            }
            if (!batch.empty()) {
                int end = i + 1;
                while (end < count && frames[end].tag >= 0) ++end;
                batch(frames + i, end - i);
                i = end - 1;
                continue;
            }
        }
        if (f.tag < 0) {
            ChannelCommandProc cb;
            {
                Fundus::CGuard guard(m_cbMutex);
                cb = m_commandCb;
            }
            if (!cb.empty()) cb(f.frame);
            continue;
        }
        ChannelMediaProc cb;
        {
            Fundus::CGuard guard(m_cbMutex);
            if (!m_mediaCb.empty())
                cb = m_mediaCb;
            else if (isEngineChannel(f.tag))
                cb = m_engineSink;
        }
        if (!cb.empty()) cb(f.tag, f.frame);
    }
    return !m_stopped;
}

void CTransportChannelInterleave::deliverMedia(int ch, const CMediaFrame& packet)
{
    if (m_stopped || ch < 0) return;
    Detail::CGatePass pass(*m_cbGate);
    ChannelMediaBatchProc batch;
    ChannelMediaProc cb;
    {
        Fundus::CGuard guard(m_cbMutex);
        batch = m_mediaBatchCb;
        if (!m_mediaCb.empty())
            cb = m_mediaCb;
        else if (isEngineChannel(ch))
            cb = m_engineSink;
    }
    if (!batch.empty()) {
        IStreamSeparator::SeparatorFrame one;
        one.frame = packet;
        one.tag = ch;
        batch(&one, 1);
    } else if (!cb.empty()) {
        cb(ch, packet);
    }
}

void CTransportChannelInterleave::raise(int code)
{
    Detail::CGatePass pass(*m_cbGate);
    ChannelExceptionProc cb;
    {
        Fundus::CGuard guard(m_cbMutex);
        if (m_exceptionReported || m_destroyed) return;
        m_exceptionReported = true;
        cb = m_exceptionCb;
    }
    {
        Fundus::CGuard guard(m_sendMutex);
        // A stopped channel's queue is the stop's (a reply it lets out, the
        // close after a framing error included): a failed read drops nothing of it.
        if (!m_stopped) {
            m_failed = true;
            m_queue.clear();
        }
    }
    if (!cb.empty()) cb(code);
}

int CTransportChannelInterleave::handle_message(long, unsigned int msg, long param)
{
    if (msg == msgException) {
        raise(static_cast<int>(param));
    } else if (msg == msgEndStop) {
        Fundus::CGuard guard(m_sendMutex);
        if (!batchHoldsLocked()) endStopLocked(stopFlushTimeoutMs);
    }
    return 0;
}

void CTransportChannelInterleave::failLocked(int cause, int detail)
{
    if (m_failed) return;
    m_failed = true;
    m_queue.clear();
    // Reported on the reactor thread, like every other callback.
    Notify(GetID(), msgException, channelExceptionCode(cause, detail));
}

void CTransportChannelInterleave::flushLocked()
{
    // With a unit in a batch, its result flushes what waits behind it.
    if (!m_sock || m_failed || batchHoldsLocked()) return;
    int err = 0;
    auto r = m_queue.flush(*m_sock, err);
    afterFlushLocked(r, err);
}

void CTransportChannelInterleave::afterFlushLocked(int result, int err)
{
    auto r = static_cast<Detail::CSendQueue::FlushResult>(result);
    if (r == Detail::CSendQueue::flushPending && m_blocking) {
        r = static_cast<Detail::CSendQueue::FlushResult>(flushWithinLocked(r, blockingSendTimeoutMs, err));
        if (r == Detail::CSendQueue::flushPending) {
            failLocked(channelSendTimeout, 0);
            return;
        }
    }
    if (r == Detail::CSendQueue::flushError) {
        failLocked(channelSendError, err);
    } else if (r == Detail::CSendQueue::flushPending) {
        m_waitWritable = true;
        RegisterSock(m_sock, MASK_WRITE);
    }
}

int CTransportChannelInterleave::flushWithinLocked(int result, int timeoutMs, int& err)
{
    auto r = static_cast<Detail::CSendQueue::FlushResult>(result);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (r == Detail::CSendQueue::flushPending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{m_sock->GetHandle(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        r = m_queue.flush(*m_sock, err);
    }
    return r;
}

int CTransportChannelInterleave::handle_output(int)
{
    Fundus::CGuard guard(m_sendMutex);
    m_waitWritable = false;
    flushLocked();
    return 0;
}

int CTransportChannelInterleave::admitLocked(bool keyFrame, int level, size_t n)
{
    const size_t soft = m_limits.soft.load(std::memory_order_relaxed);
    if (m_limits.reset.load(std::memory_order_relaxed) && m_strategy && m_strategy->takeResetRequest())
        m_queue.dropMedia();
    if (m_waitKey) {
        // Resume at a key frame once the peer has taken most of what waits.
        if (!keyFrame || m_queue.bytes() + n > soft) return 0;
        m_waitKey = false;
    }
    if (m_levelled && !CTransportStrategy::admitsLevelWithin(soft, level, keyFrame, m_queue.bytes())) return 0;
    if (m_queue.bytes() + n > soft) {
        if (m_strategy && m_strategy->overflowPolicy() == CTransportStrategy::overflowClose) {
            failLocked(channelSendTimeout, 0);
            return -1;
        }
        m_waitKey = true;
        m_queue.dropMedia();
        return 0;
    }
    return 1;
}

int CTransportChannelInterleave::admitFrame(bool keyFrame, int level, size_t bytes)
{
    Fundus::CGuard guard(m_sendMutex);
    // The write that follows reads the socket: one of many peers', seldom
    // in the cache; asked for now its miss overlaps the admission.
    __builtin_prefetch(m_sock.get());
    if (m_failed || m_stopped || m_sendClosed || !m_sock) return -1;
    int r = admitLocked(keyFrame, level, bytes);
    if (r == 0) m_droppedUnits.fetch_add(1);
    return r;
}

int CTransportChannelInterleave::enqueue(SendUnit&& unit)
{
    Fundus::CGuard guard(m_sendMutex);
    return enqueueLocked(std::move(unit));
}

int CTransportChannelInterleave::enqueueLocked(SendUnit&& unit)
{
    if (m_failed || m_stopped || m_sendClosed || !m_sock) return -1;
    const size_t hard = m_limits.hard.load(std::memory_order_relaxed);
    size_t n = unit.bytes();
    const bool decided = unit.kind == SendUnit::kindMedia && (unit.admitted || !unit.frameStart);
    if (unit.kind == SendUnit::kindMedia && !decided) {
        int r = admitLocked(unit.keyFrame, unit.level, n);
        m_droppingFrame = r == 0;
        if (r <= 0) {
            if (r == 0) m_droppedUnits.fetch_add(1);
            return r;
        }
        if (unit.clocked) unit.admitted = true;
    } else if (unit.kind == SendUnit::kindMedia && !unit.admitted && m_droppingFrame) {
        // The rest of a frame whose start was dropped: a torn message is worse than none.
        m_droppedUnits.fetch_add(1);
        return 0;
    } else if (m_queue.bytes() + n > hard) {
        // Commands, and frames let in before packing, are never dropped:
        // past the hard limit the peer is gone.
        failLocked(channelSendTimeout, 0);
        return -1;
    }
    if (!m_waitWritable && m_queue.empty() && !batchHoldsLocked()) {
        if (addToBatchLocked(unit)) return 1;
        // Nothing waits: straight from the unit's ranges to the socket.
        int err = 0;
        auto r = m_queue.writeFirst(*m_sock, std::move(unit), err);
        afterFlushLocked(r, err);
        return m_failed ? -1 : 1;
    }
    m_queue.push(std::move(unit));
    if (!m_waitWritable) flushLocked();
    return m_failed ? -1 : 1;
}

bool CTransportChannelInterleave::addToBatchLocked(SendUnit& unit)
{
    // add() finds whether a batch is open here itself: one look at the thread's batch, not two.
    if (m_blocking || m_sock->GetType() != Tessel::CSock::SOCK_TYPE_TCP) return false;
    const size_t bytes = unit.bytes();
    if (!CSendBatch::add(m_sock->GetHandle(), unit, *this, m_batchTicket)) return false;
    m_batchBytes = bytes;
    m_inBatch = true;
    return true;
}

bool CTransportChannelInterleave::batchHoldsLocked()
{
    if (!m_inBatch) return false;
    if (m_batchTicket.wantResult()) return true;
    m_inBatch = false;
    m_batchTicket.reset();
    return false;
}

void CTransportChannelInterleave::batchSent(long result, SendUnit& batchUnit)
{
    bool deleteNow = false;
    {
        Fundus::CGuard guard(m_sendMutex);
        m_inBatch = false;
        m_batchTicket.reset();
        SendUnit unit = std::move(batchUnit);
        const size_t total = unit.bytes();
        if (m_failed || !m_sock) {
            // The queue was dropped with the failure.
            if (m_stopped) endStopLocked(0);
        } else if (result < 0 && result != -EINTR) {
            failLocked(channelSendError, static_cast<int>(-result));
            if (m_stopped) endStopLocked(0);
        } else {
            // What the kernel did not take is queued as after a short sendmsg.
            const size_t done = result > 0 ? static_cast<size_t>(result) : 0;
            if (done < total) m_queue.pushFront(std::move(unit), done);
            if (m_stopped) {
                // stop() left a reply behind this unit: the media not begun
                // gives way, the rest gets one write here (a batch never
                // waits) and, if the peer takes it more slowly, the reactor
                // thread's bounded time, as stop() gives it.
                bool later = false;
                if (m_queue.hasCommand()) {
                    m_queue.dropMedia();
                    int err = 0;
                    later = m_queue.flush(*m_sock, err) == Detail::CSendQueue::flushPending && !m_deleteAfterBatch &&
                            Notify(GetID(), msgEndStop, 0) >= 0;
                }
                if (!later) endStopLocked(0);
            } else if (done < total) {
                afterFlushLocked(Detail::CSendQueue::flushPending, 0);
            } else if (!m_queue.empty()) {
                flushLocked();
            }
        }
        deleteNow = m_deleteAfterBatch;
    }
    if (deleteNow) delete this;
}

int CTransportChannelInterleave::sendUnit(SendUnit&& unit) { return enqueue(std::move(unit)); }

int CTransportChannelInterleave::sendCommand(const CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0) return -1;
    return enqueue(unitOfFrame(frame, SendUnit::kindCommand)) < 0 ? -1 : 0;
}

int CTransportChannelInterleave::sendFinalCommand(const CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0) return -1;
    Fundus::CGuard guard(m_sendMutex);
    const int r = enqueueLocked(unitOfFrame(frame, SendUnit::kindCommand));
    // Under the same lock as the command: no media another thread sends can
    // follow it. What is queued still leaves, and reading goes on.
    m_sendClosed = true;
    return r < 0 ? -1 : 0;
}

int CTransportChannelInterleave::sendCommand(const CMediaFrame& frame, int len, int offset)
{
    return sendMedia(frame, -1, len, offset);
}

int CTransportChannelInterleave::sendMedia(const CMediaFrame& frame, int, int len, int offset)
{
    if (!frame.valid() || len < 0 || offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(len) > frame.size())
        return -1;
    Fundus::CGuard guard(m_sendMutex);
    if (m_failed || m_stopped || m_sendClosed || !m_sock) return -1;
    if (!m_queue.empty() || batchHoldsLocked()) return 0;
    if (len == 0) return 0;
    int w = m_sock->Send(frame.getBuffer() + offset, static_cast<size_t>(len));
    if (w < 0) {
        failLocked(channelSendError, Tessel::CSock::GetLastError());
        return -1;
    }
    return w;
}

long CTransportChannelInterleave::sendRanges(const SendSegment* ranges, size_t count)
{
    if (!ranges && count > 0) return -1;
    Fundus::CGuard guard(m_sendMutex);
    if (m_failed || m_stopped || m_sendClosed || !m_sock) return -1;
    if (!m_queue.empty() || batchHoldsLocked() || count == 0) return 0;
    int err = 0;
    long w = Detail::writeRanges(*m_sock, ranges, std::min(count, maxDirectRanges), err);
    if (w < 0) {
        failLocked(channelSendError, err);
        return -1;
    }
    return w;
}

int CTransportChannelInterleave::sendMedia(int ch, const CMediaFrame& frame, int flag)
{
    if (!frame.valid()) return -1;
    Memory::TSharedPtr<IMediaAdapter> adapter;
    {
        Fundus::CGuard guard(m_sendMutex);
        adapter = m_adapter;
    }
    return emitMediaUnits(ch, frame, flag == sendPrivateHead, adapter.get(),
                          [this](SendUnit&& u) { return enqueue(std::move(u)); });
}

int CTransportChannelInterleave::sendMediaThroughSender(Tessel::CMediaStreamSender& sender, int ch,
                                                       const CMediaFrame& frame, int flag)
{
    if (!frame.valid()) return -1;
    Memory::TSharedPtr<IMediaAdapter> adapter;
    {
        Fundus::CGuard guard(m_sendMutex);
        adapter = m_adapter;
    }
    return emitMediaUnits(ch, frame, flag == sendPrivateHead, adapter.get(),
                          [&](SendUnit&& u) { return sendThroughSender(sender, u); });
}

int CTransportChannelInterleave::sendThroughSender(Tessel::CMediaStreamSender& sender, const char* data, size_t len)
{
    SendUnit unit;
    unit.kind = SendUnit::kindCommand;
    if (len > 0) unit.segments.push_back({reinterpret_cast<const uint8_t*>(data), len});
    return sendThroughSender(sender, unit);
}

int CTransportChannelInterleave::sendThroughSender(Tessel::CMediaStreamSender& sender, const SendUnit& unit)
{
    const size_t total = unit.bytes();
    if (total > static_cast<size_t>(INT32_MAX)) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(blockingSendTimeoutMs);
    for (;;) {
        {
            Fundus::CGuard guard(m_sendMutex);
            if (m_failed || m_stopped || m_sendClosed || !m_sock) return -1;
            // A unit in a send batch settles on the batching thread, which
            // needs the lock: let go of it until then.
            if (!batchHoldsLocked()) return writeThroughLocked(sender, unit, until);
        }
        if (std::chrono::steady_clock::now() >= until) {
            Fundus::CGuard guard(m_sendMutex);
            failLocked(channelSendTimeout, 0);
            return -1;
        }
        std::this_thread::yield();
    }
}

int CTransportChannelInterleave::writeThroughLocked(Tessel::CMediaStreamSender& sender, const SendUnit& unit,
                                                    std::chrono::steady_clock::time_point until)
{
    // What the channel has queued (a reply the peer took in part) goes first.
    if (!m_queue.empty()) {
        int err = 0;
        int r = m_queue.flush(*m_sock, err);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (r == Detail::CSendQueue::flushPending && left > 0) r = flushWithinLocked(r, static_cast<int>(left), err);
        if (r == Detail::CSendQueue::flushError) {
            failLocked(channelSendError, err);
            return -1;
        }
        if (r == Detail::CSendQueue::flushPending) {
            failLocked(channelSendTimeout, 0);
            return -1;
        }
    }
    // One call for the whole unit: the sender writes it whole or fails.
    thread_local std::vector<char> joined;
    const char* bytes = nullptr;
    const size_t total = unit.bytes();
    if (unit.headLen == 0 && unit.segments.size() == 1) {
        bytes = reinterpret_cast<const char*>(unit.segments[0].data);
    } else {
        joined.clear();
        joined.reserve(total);
        joined.insert(joined.end(), unit.head, unit.head + unit.headLen);
        for (const SendSegment& s : unit.segments)
            joined.insert(joined.end(), reinterpret_cast<const char*>(s.data),
                          reinterpret_cast<const char*>(s.data) + s.size);
        bytes = joined.data();
    }
    const int r = total == 0 ? 0 : sender.SendOtherData(bytes, static_cast<int>(total));
    // A frame's worth stays with the thread; more than that is let go.
    if (joined.capacity() > maxKeptJoin) std::vector<char>().swap(joined);
    if (r < 0) {
        // Part of it may be out: nothing may follow on this connection.
        failLocked(channelSendError, 0);
        return -1;
    }
    return 0;
}

size_t CTransportChannelInterleave::queuedBytes() const
{
    Fundus::CGuard guard(m_sendMutex);
    return m_queue.bytes() + (m_inBatch && !m_batchTicket.settled() ? m_batchBytes : 0);
}

int CTransportChannelInterleave::setOption(int id, const void* value, int len)
{
    switch (id) {
    case optAlgorithm:
        if (!value || len < 4) return -1;
        std::memcpy(&m_algorithm, value, 4);
        return 0;
    case optBlockingSend: {
        if (!value || len < 1) return -1;
        Fundus::CGuard guard(m_sendMutex);
        m_blocking = *static_cast<const uint8_t*>(value) != 0;
        return 0;
    }
    case optBufferMode:
        if (!value || len < 4) return -1;
        std::memcpy(&m_bufferMode, value, 4);
        return 0;
    case optChannelPolicy: {
        if (!value || len < static_cast<int>(sizeof(ChannelPolicy))) return -1;
        ChannelPolicy p;
        std::memcpy(&p, value, sizeof p);
        Fundus::CGuard guard(m_sendMutex);
        if (!m_strategy) {
            m_strategy = std::make_unique<CTransportStrategy>();
            m_strategy->bindMirror(&m_limits);
            m_levelled = true;
        }
        return m_strategy->setChannelStrategy(p);
    }
    default:
        return -1;
    }
}

int CTransportChannelInterleave::getOption(int id, void* value, int len)
{
    if (!value || len < 4 || !m_sock || !m_sock->IsValid() || (id != sockSendBuffer && id != sockRecvBuffer))
        return -1;
    int size = 0;
    socklen_t sl = sizeof size;
    const int name = id == sockSendBuffer ? SO_SNDBUF : SO_RCVBUF;
    if (::getsockopt(m_sock->GetHandle(), SOL_SOCKET, name, &size, &sl) != 0) return -1;
    std::memcpy(value, &size, 4);
    return 0;
}

int CTransportChannelInterleave::setOption(const char* name, const void* value, int len)
{
    if (!name || !value) return -1;
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    auto readInt = [&](int& out) {
        if (len < 4) return false;
        std::memcpy(&out, value, 4);
        return true;
    };
    int v = 0;
    if (is("TransportOptSndBuffer")) {
        if (!readInt(v) || !m_sock) return -1;
        return m_sock->SetSendBufSize(v) < 0 ? -1 : 0;
    }
    if (is("TransportOptRecvBuffer")) {
        if (!readInt(v) || !m_sock) return -1;
        return m_sock->SetRecvBufSize(v) < 0 ? -1 : 0;
    }
    if (is("TransportOptTOS")) {
        if (!readInt(v) || !m_sock) return -1;
        return m_sock->SetTos(v) < 0 ? -1 : 0;
    }
    if (is("TransportOptRealTimeRecv")) {
        if (len < 1) return -1;
        m_realTimeRecv = *static_cast<const uint8_t*>(value);
        return 0;
    }
    if (is("TransportOptRecvMode")) return readInt(m_recvMode) ? 0 : -1;
    if (is("RecvInteval")) return readInt(m_recvInterval) ? 0 : -1;
    auto keep = [&](auto field) {
        const size_t size = sizeof(KeptRecords{}.*field);
        if (len < static_cast<int>(size)) return -1;
        if (!m_kept) m_kept = std::make_unique<KeptRecords>();
        std::memcpy((*m_kept).*field, value, size);
        return 0;
    };
    if (is("TransportOptStreamDiagnose")) return keep(&KeptRecords::diagnose);
    if (is("transportOptRecvPolicy")) return keep(&KeptRecords::recvPolicy);
    if (is("transportOptChannelInfo")) return keep(&KeptRecords::channelInfo);
    return -1;
}

int CTransportChannelInterleave::getOption(const char* name, void* value, int len)
{
    if (!name || !value) return -1;
    auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
    if (is("TransportOptSndBuffer")) return getOption(sockSendBuffer, value, len);
    if (is("TransportOptRecvBuffer")) return getOption(sockRecvBuffer, value, len);
    auto give = [&](const void* src, size_t size) {
        if (len < static_cast<int>(size)) return -1;
        std::memcpy(value, src, size);
        return 0;
    };
    if (is("TransportOptRecvMode")) return give(&m_recvMode, 4);
    if (is("RecvInteval")) return give(&m_recvInterval, 4);
    // A record never set reads back as zeros.
    static const KeptRecords none;
    const KeptRecords& kept = m_kept ? *m_kept : none;
    if (is("TransportOptStreamDiagnose")) return give(kept.diagnose, sizeof kept.diagnose);
    if (is("transportOptRecvPolicy")) return give(kept.recvPolicy, sizeof kept.recvPolicy);
    if (is("transportOptChannelInfo")) return give(kept.channelInfo, sizeof kept.channelInfo);
    return -1;
}

int CTransportChannelInterleave::getSeparatorStatisticalInfo(uint64_t& bytes)
{
    if (!m_separator) return -1;
    IStreamSeparator::StatisticalInfo info;
    if (m_separator->getStatisticalInfo(info) < 0) return -1;
    bytes = info.recvBytes;
    return 0;
}

} // namespace Corsa
