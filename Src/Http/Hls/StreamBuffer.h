#pragma once
// The outgoing queue of one HLS connection: every piece (replies and
// segment data) is offered at once to the send procedure; what the
// connection does not take waits, in order, and is offered again from the
// reactor's receiver drive. A finished piece raises the event signal with
// its kind and record; a failed write raises it with result 0.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Tessel/MediaStreamReceiver.h"

#include <cstdint>
#include <deque>

namespace Ostrel::Flumen {

// Kinds of a piece.
namespace StreamPiece {
inline constexpr int command = 0;
inline constexpr int media = 1;
} // namespace StreamPiece

class FLUMEN_INTERNAL CStreamBuffer : public Tessel::CMediaStreamReceiver {
public:
    struct ExtData {
        int32_t first = 0;
        int32_t second = 0;
        int32_t third = 0;
    };
    // (piece, offset, bytes left in/out, kind, record) -> bytes written or < 0.
    using SendProc = Fundus::TFunction5<int, const Corsa::CMediaFrame&, unsigned int, unsigned int&, int, ExtData&>;
    using EventSignal = Fundus::TSignal3<int, int, ExtData&>;

    CStreamBuffer();
    // Always 0; a piece that would take the queued bytes over the limit is
    // refused and reported as a failed write.
    int Put(const Corsa::CMediaFrame& piece, unsigned int length, int kind, ExtData& record);
    int setDataProc(const SendProc& proc);
    void stop();
    // Most bytes that may wait (0: no limit).
    void setQueueLimit(uint64_t bytes) { m_limit = bytes; }
    uint64_t queuedBytes();
    EventSignal& events() { return m_events; }

    int handle_stream_input() override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    struct Piece {
        int kind = 0;
        ExtData record;
        Corsa::CMediaFrame frame;
    };

    ~CStreamBuffer() override;
    void put_buffer(const Corsa::CMediaFrame& piece, unsigned int length, unsigned int sent, int kind,
                    const ExtData& record);
    void raise(int result, int kind, const ExtData& record);
    void startDrive();

    std::deque<Piece*> m_queue;
    uint64_t m_data_len = 0;
    uint32_t m_headSent = 0;
    uint64_t m_limit = 0;
    SendProc m_proc;
    EventSignal m_events{4};
    bool m_driveStarted = false;
    Fundus::CRecursiveMutex m_lock;
};

} // namespace Ostrel::Flumen
