#pragma once
// The outgoing queue of one HLS connection: pieces (replies and segment
// data) are offered to the send procedure many at a time, so a segment goes
// out in a few large vectored writes of the stored pieces themselves (no
// copy per connection). A piece put with `hold` waits for the pieces after
// it until a batch is worth a write; what the connection does not take
// waits, in order, and is offered again from the reactor's receiver drive.
// A finished command, and a finished media piece that ends a segment
// (record.first == Corsa::sliceLast), raise the event signal with its kind
// and record; a failed write raises it with result 0. A piece may also say
// where its bytes lie in a memory file: the queue holds the file as long as
// any of the piece waits, so the send procedure may send from the file
// even once the store has let the segment go.

#include "Corsa/MediaFrame.h"
#include "Corsa/Session/SendUnit.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Transport/StreamEvents.h"
#include "Memory/MemoryFile.h"
#include "Tessel/MediaStreamReceiver.h"

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

namespace Ostrel::Flumen {

// Kinds of a piece.
namespace StreamPiece {
inline constexpr int command = 0;
inline constexpr int media = 1;
} // namespace StreamPiece

// Where a piece's bytes also lie: from offset on in file.
struct StreamFileSpan {
    std::shared_ptr<const Memory::CMemoryFile> file;
    uint64_t offset = 0;
};

class FLUMEN_INTERNAL CStreamBuffer : public Tessel::CMediaStreamReceiver {
public:
    struct ExtData {
        int32_t first = 0;
        int32_t second = 0;
        int32_t third = 0;
    };
    using FileSpan = StreamFileSpan;
    // One range offered to the send procedure: what is left of a piece, its
    // kind and record, and where those bytes lie in the piece's file (file
    // null: in memory only).
    struct Range {
        Corsa::SendSegment bytes;
        int kind = StreamPiece::command;
        const ExtData* record = nullptr;
        const Memory::CMemoryFile* file = nullptr;
        uint64_t fileOffset = 0;
    };
    // (ranges, count) -> bytes written from the first range on (0: the
    // connection takes nothing now), < 0 failed.
    using SendProc = Fundus::TFunction2<long, const Range*, unsigned int>;
    // One receiver, the session: told without a lock (see StreamEvents.h).
    using EventSignal = TStreamEvents<ExtData>;

    // Most ranges and bytes offered in one call.
    static constexpr unsigned int maxRanges = 256;
    static constexpr uint64_t maxBatchBytes = 256 * 1024;
    // Ranges a call offers without taking heap memory for the list.
    static constexpr unsigned int inlineBatch = 16;

    CStreamBuffer();
    // Always 0; a piece that would take the queued bytes over the limit is
    // refused and reported as a failed write. A held piece is only queued
    // until maxBatchBytes wait or a piece comes without hold; one that also
    // lies in a file waits for the piece without hold (its segment's end),
    // and its bytes do not count against maxBatchBytes of a batch. A span whose
    // file does not hold all `length` bytes from its offset is ignored.
    int Put(const Corsa::CMediaFrame& piece, unsigned int length, int kind, ExtData& record, bool hold = false,
            FileSpan span = FileSpan());
    int setDataProc(const SendProc& proc);
    void stop();
    // Most bytes that may wait (0: no limit).
    void setQueueLimit(uint64_t bytes) { m_limit = bytes; }
    uint64_t queuedBytes();
    EventSignal& events() { return m_events; }
    // Memory the queue holds now beside the buffer itself: the room of its
    // piece list (the pieces' bytes are the store's, shared).
    size_t heldBytes();

    int handle_stream_input() override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    struct Piece {
        int kind = 0;
        unsigned int length = 0;
        ExtData record;
        Corsa::CMediaFrame frame;
        FileSpan span;
    };

    // First in, first out over one vector: a connection's queue fills and
    // empties with every reply, and a deque takes and frees a block of its
    // own as its ends move across them. The vector's room goes when the
    // queue empties (an idle connection holds none) and grows again with
    // the next reply (a playlist's one piece, a stored segment's few).
    class PieceQueue {
    public:
        bool empty() const { return m_head == m_items.size(); }
        size_t size() const { return m_items.size() - m_head; }
        Piece& front() { return m_items[m_head]; }
        Piece& back() { return m_items.back(); }
        void push_back(Piece p)
        {
            // A segment's reply is its head and a few pieces: room for them
            // at once, not grown piece by piece.
            if (m_items.capacity() == 0) m_items.reserve(firstRoom);
            m_items.push_back(std::move(p));
        }
        void pop_front();
        void clear();
        size_t capacity() const { return m_items.capacity(); }
        auto begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
        auto end() const { return m_items.end(); }

    private:
        static constexpr size_t firstRoom = 8;
        std::vector<Piece> m_items;
        size_t m_head = 0; // the first piece not yet taken
    };

    ~CStreamBuffer() override;
    void raise(int result, int kind, const ExtData& record);
    void startDrive();
    // Offers the queue to the send procedure until it is empty or the
    // connection takes no more; false when a write failed (raised).
    bool drain();

    PieceQueue m_queue;
    uint64_t m_data_len = 0;
    uint32_t m_headSent = 0;
    uint64_t m_limit = 0;
    SendProc m_proc;
    EventSignal m_events;
    bool m_driveStarted = false;
    Fundus::CRecursiveMutex m_lock;
};

} // namespace Ostrel::Flumen
