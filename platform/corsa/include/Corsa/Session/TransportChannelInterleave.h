#pragma once
// Commands and media on one stream socket (RTSP interleave, private stream,
// HTTP bodies). The socket is read through the separator the channel owns:
// text messages go to the command callback one whole message per call,
// media packets to the owner's media callback when one is set, else to the
// media session using the channel. Commands and media leave in the order
// they were given, through a bounded queue written with vectored writes.
//
// Threads: every callback runs on the channel's reactor thread; the send
// operations may be called from any thread. destroy() may be called from
// inside a callback: the object is deleted once that callback has returned.
// Callers stop sending (media session stopped or its transport cleared)
// before they destroy the channel.
//
// Where a send batch is open on the sending thread (CSendBatch) and
// nothing waits before it, a media unit goes into the batch instead of
// being written at once; until its result is back the channel queues what
// follows, so the peer's bytes keep their order.

#include "Corsa/IStreamSeparator.h"
#include "Corsa/Session/SendBatch.h"
#include "Corsa/Session/SendQueue.h"
#include "Corsa/Session/SendUnit.h"
#include "Corsa/Session/TransportChannel.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Memory {
class CMemoryFile;
}

namespace Tessel {
class CMediaStreamSender;
class CSock;
}

namespace Corsa {

// Received media packets of one read for an owner: (packets, count). The
// owner may use the packets in place, change them or move them out: the
// separator fills its slots anew on its next cut.
using ChannelMediaBatchProc = Fundus::TFunction2<void, IStreamSeparator::SeparatorFrame*, int>;

namespace Detail {
class CCallbackGate;
}

class CTransportChannelInterleave : public CTransportChannel, public Tessel::CNetHandler, private ISendBatchTarget {
public:
    // Ids of getOption(int, ...): the socket's buffer sizes.
    enum SockOption : int { sockSendBuffer = 0, sockRecvBuffer = 1 };

    static CTransportChannelInterleave* create();
    // Channels of this exact type come from the peer blocks (PeerBlocks.h):
    // a fan-out's sender reads one of each peer's per frame.
    static void* operator new(size_t size, std::align_val_t align);
    static void operator delete(void* p, size_t size, std::align_val_t align) noexcept;
    static void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept;

    int setTransStrategyProcessor(CTransportStrategy* strategy) override;
    int setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter) override;
    int getKind() const override { return kindInterleave; }
    int sendMedia(int ch, const CMediaFrame& frame, int flag) override;
    // Final: a sender that holds the channel's type writes without reading its table.
    int sendUnit(SendUnit&& unit) final;
    int admitFrame(bool keyFrame, int level, size_t bytes) override;
    void setEngineSink(const ChannelMediaProc& sink) override;
    int destroy() override;
    // Clears the owner's callbacks (command, media, exception, engine sink)
    // and waits, at most timeoutMs, until none runs on another thread: after
    // it returns nothing reaches the owner, which may then go. False when a
    // callback was still running at the time-out. A read counts as one
    // callback (its separator may call the owner while it cuts): an owner
    // whose separator does stops the channel first, so no read begins after.
    bool detachCallbacks(int timeoutMs = 5000);

    // Stops reading and sending; queued bytes are dropped, but a queued
    // reply gets a bounded time to leave (see stop()).
    virtual int stop();
    // stop(), then the socket is shut down once that reply has left (or its
    // time is up), so the peer sees the end right after the last byte and
    // never before it: also when the reply still waits behind a write in
    // another thread's send batch. Without a socket the channel is only
    // stopped and -1 says nothing was shut down.
    int finish();

    // Main socket (read and write). With own the channel closes it at the end.
    int setInterleaveChannelSock(const Memory::TSharedPtr<Tessel::CSock>& sock, bool own);
    // Extra socket, receive only (the tunnel's request body): the one
    // attribute it takes.
    static constexpr int attributeReceiveOnly = 2;
    int addInterleaveChannelSock(const Memory::TSharedPtr<Tessel::CSock>& sock, int attribute);

    // 0: accepted; with own the channel deletes it. The previous separator
    // (if owned) goes once the frames it cut have been handled.
    int setStreamSeparator(IStreamSeparator* separator, bool own);

    void setCommandCallback(const ChannelCommandProc& proc);
    void setMediaCallback(const ChannelMediaProc& proc);
    // The owner's media callback taking a read's packets at once: each run
    // of media packets between commands in one call (channel in each tag),
    // so an owner takes its locks once per read, not once per packet. Set,
    // it is used instead of the media callback.
    void setMediaBatchCallback(const ChannelMediaBatchProc& proc);
    void setExceptionCallback(const ChannelExceptionProc& proc);
    // Channel numbers whose packets are media for the engine.
    int addInterleaveChannel(int ch);
    // A media packet that came on a companion connection of this one (the
    // POST side of an HTTP tunnel), delivered as if read here.
    void deliverMedia(int ch, const CMediaFrame& packet);

    // A whole text message: >= 0 queued or written, < 0 failed.
    int sendCommand(const CMediaFrame& frame);
    // The last thing the peer gets (a close): nothing is sent after it.
    int sendFinalCommand(const CMediaFrame& frame);
    // Bytes the host's sender (attached to this channel's socket) writes,
    // in the channel's order: after all the channel has queued (a reply the
    // peer took in part), under the send lock, so that nothing sent on the
    // channel meanwhile cuts into them. The unit's head and ranges go in one
    // SendOtherData call. 0 written; -1 refused (the channel failed, stopped
    // or closed its sending) or failed: a failed write, or queued bytes the
    // peer would not take within the blocking time-out (5 s), fail the
    // channel as its own write would (the owner hears a send error or
    // time-out). Blocks the caller, and the channel's other senders, while
    // the sender writes.
    int sendThroughSender(Tessel::CMediaStreamSender& sender, const SendUnit& unit);
    int sendThroughSender(Tessel::CMediaStreamSender& sender, const char* data, size_t len);
    // A packet framed (and passed through the adapter) as sendMedia frames
    // it, each unit written as sendThroughSender writes: 0 / -1.
    int sendMediaThroughSender(Tessel::CMediaStreamSender& sender, int ch, const CMediaFrame& frame, int flag);
    // Writes bytes [offset, offset + len) of the frame now, without queueing:
    // bytes written (0 = would block), < 0 failed. Refused (-1) while queued
    // output is waiting, which must go first.
    int sendCommand(const CMediaFrame& frame, int len, int offset);
    // Direct write of part of a media frame, same rules as above.
    int sendMedia(const CMediaFrame& frame, int ch, int len, int offset);
    // Direct write of many ranges at once (a reply and the stored pieces
    // after it), same rules: bytes written, 0 = would block or output waits,
    // < 0 failed. At most maxDirectRanges ranges go in one call.
    static constexpr size_t maxDirectRanges = 256;
    long sendRanges(const SendSegment* ranges, size_t count);
    // Whether sendFile can serve the main socket: a plain TCP stream, whose
    // bytes the kernel may take straight from a file's pages.
    bool sendsFiles() const;
    // Direct write of bytes [offset, offset + count) of a memory file, same
    // rules as sendRanges; -1 also where sendsFiles is false.
    long sendFile(const Memory::CMemoryFile& file, uint64_t offset, size_t count);

    int setOption(int id, const void* value, int len);
    int getOption(int id, void* value, int len);
    int setOption(const char* name, const void* value, int len);
    int getOption(const char* name, void* value, int len);

    // The channel's own lines and the socket's, the socket's last: the
    // sender need not first wait for the channel's line to say where the
    // others are.
    size_t sendLines(const void** out, size_t room) const override
    {
        Fundus::CGuard guard(m_sendMutex);
        const void* lines[] = {&m_sendMutex, &m_batchTicket, m_sock.get()};
        size_t n = 0;
        for (const void* l : lines)
            if (n < room) out[n++] = l;
        return n;
    }

    // Where the channel's own two lines of those begin: an address only,
    // nothing read, no lock taken (for fetching them ahead every frame).
    const void* sendLinesAt() const { return &m_sendMutex; }
    static constexpr size_t ownSendLines = 2;

    int getSeparatorStatisticalInfo(uint64_t& bytes);
    size_t queuedBytes() const;
    uint64_t droppedUnits() const { return m_droppedUnits.load(); }

    int handle_input(int fd) override;
    int handle_output(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

protected:
    CTransportChannelInterleave();
    ~CTransportChannelInterleave() override;

private:
    int enqueue(SendUnit&& unit);
    int enqueueLocked(SendUnit&& unit);
    // The send strategy's word on a new frame of about `bytes`: 1 it goes,
    // 0 dropped, -1 the channel failed. Called with the send lock held.
    int admitLocked(bool keyFrame, int level, size_t bytes);
    // Called with the send lock held.
    void flushLocked();
    // What a write left (CSendQueue::FlushResult): waits (blocking sends),
    // asks for writability, or fails the channel.
    void afterFlushLocked(int result, int err);
    // Writes what is queued, waiting up to timeoutMs for the socket to take
    // it; the flush result.
    int flushWithinLocked(int result, int timeoutMs, int& err);
    void failLocked(int cause, int detail);
    // The queue's rest, then the unit through the sender (send lock held).
    int writeThroughLocked(Tessel::CMediaStreamSender& sender, const SendUnit& unit,
                           std::chrono::steady_clock::time_point until);
    // Whether the unit can go into this thread's send batch; then it is
    // added and the channel waits for its result. Called with the send
    // lock held, nothing queued.
    bool addToBatchLocked(SendUnit& unit);
    // Whether a unit in a batch still waits for its result, which then
    // surely comes to batchSent (asked for here); a unit found settled is
    // let go. Called with the send lock held.
    bool batchHoldsLocked();
    void batchSent(long result, SendUnit& unit) override;
    // The end of a stop: the reply queued lets out within timeoutMs, the
    // rest goes, and the socket is shut down when finish() asked for it.
    // Called with the send lock held, no unit in a batch.
    void endStopLocked(int timeoutMs);
    void raise(int code);
    bool readSocket(const Memory::TSharedPtr<Tessel::CSock>& sock);
    bool dispatchFrames();
    // Puts a separator set meanwhile in place with the bytes the old one held.
    void adoptPendingSeparator();
    void retireSeparator();
    bool isEngineChannel(int ch) const;

    Memory::TSharedPtr<Tessel::CSock> m_recvSock;
    bool m_ownSock = false;
    bool m_deleteAfterBatch = false;
    std::atomic<bool> m_destroyed{false};
    bool m_exceptionReported = false;

    // The separator is used and replaced only on the reactor thread; one set
    // from another thread (a session answering a parked request from a
    // source's thread) waits in m_pending until the next read takes it.
    IStreamSeparator* m_separator = nullptr;
    bool m_ownSeparator = false;
    std::vector<IStreamSeparator*> m_retired;
    // Guards m_pending, and the sockets' setting against a stop.
    Fundus::CMutex m_pendingMutex;
    // Named option values kept for those who read them back (with the
    // others below). The records few owners ever set are made when one is.
    int m_realTimeRecv = 0;
    IStreamSeparator* m_pending = nullptr;
    bool m_ownPending = false;

    // Callbacks: set before traffic starts or from the reactor thread.
    Fundus::CMutex m_cbMutex;
    ChannelCommandProc m_commandCb;
    ChannelMediaProc m_mediaCb;
    ChannelMediaBatchProc m_mediaBatchCb;
    ChannelMediaProc m_engineSink;
    ChannelExceptionProc m_exceptionCb;
    uint64_t m_mediaChannels[4] = {}; // bit set of 256 channel numbers
    bool m_anyMediaChannel = false;

    // Off the send lines, in the room before their alignment: what the
    // control path and the slow send paths read. Every byte here would
    // otherwise add a line to each of a thousand peers' channels.
    std::unique_ptr<CTransportStrategy> m_strategy;
    Memory::TSharedPtr<IMediaAdapter> m_adapter;
    std::atomic<uint64_t> m_droppedUnits{0};
    struct KeptRecords {
        uint8_t diagnose[44] = {};
        uint8_t recvPolicy[56] = {};
        uint8_t channelInfo[16] = {};
    };
    std::unique_ptr<KeptRecords> m_kept;
    int m_recvMode = 0;
    int m_recvInterval = 0;
    int m_algorithm = 0;
    int m_bufferMode = 0;

    // What a media unit's admission and write read, on two lines of their
    // own (the socket apart): one source thread writes to many channels in
    // turn, and each line it reads of one is a miss. First line: the lock,
    // the states, the queue's head and the strategy's limits; second: the
    // batch's ticket and the socket's pointer.
    alignas(64) mutable Fundus::CMutex m_sendMutex;
    bool m_waitWritable = false;
    bool m_failed = false;
    bool m_waitKey = false;
    // The frame whose first unit was dropped: its other units go too.
    bool m_droppingFrame = false;
    bool m_blocking = false;
    // A unit in a send batch (the batch holds it) until its result is back
    // or its ticket says it was taken whole (found at the next look, often
    // the next frame's write); a close meanwhile leaves the delete to the
    // result.
    bool m_inBatch = false;
    bool m_levelled = false; // a strategy is set: frames pass its levels
    bool m_shutdownAtEnd = false; // finish(): shut the socket down after the last reply
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_sendClosed{false}; // a final command went
    Detail::CSendQueue m_queue;
    CTransportStrategy::Mirror m_limits;
    CSendBatch::CTicket m_batchTicket;
    size_t m_batchBytes = 0;
    Memory::TSharedPtr<Tessel::CSock> m_sock;

    std::unique_ptr<Detail::CCallbackGate> m_cbGate; // callbacks running into the owner
};

} // namespace Corsa
