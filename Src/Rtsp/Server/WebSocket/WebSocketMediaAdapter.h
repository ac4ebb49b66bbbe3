#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Corsa/ITransformat.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <cstdint>
#include <deque>
#include <map>

namespace Ostrel::Flumen {

// Makes `in` one server WebSocket frame in `out`: the ext head becomes the
// frame header followed by the old ext head; the payload is shared, never
// copied. 0, or -1 (logged) when the header cannot be allocated.
FLUMEN_INTERNAL int wrapInWebSocketFrame(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out, const void* owner);

// Media of the RTSP-over-WebSocket session: every interleaved packet the
// channel hands over ('$' head as ext head) leaves as one binary frame.
// The index is the packet's channel number (0..255); the slot holds one
// packet between put and get. put/get may come from the media thread and
// the engine's report timer at once, hence the lock.
class FLUMEN_INTERNAL CWebSocketMediaAdapter : public Corsa::IMediaAdapter {
public:
    CWebSocketMediaAdapter();
    ~CWebSocketMediaAdapter() override;

    int setParameter(Corsa::IMediaAdapterParameter* param) override;
    int put(int index, Corsa::CMediaFrame& frame) override;
    int get(int index, Corsa::CMediaFrame& out) override;

private:
    Fundus::CMutex m_mutex;
    std::map<int, Corsa::CMediaFrame> m_slots;
};

// Settings of the fMP4 adapter: the frame level on (value unused), or the
// transformat (value: its address).
class FLUMEN_INTERNAL CWebSocketAdapterParameter : public Corsa::IMediaAdapterParameter {
public:
    enum Type : int { typeFrameLevel = 1, typeTransformat = 2 };

    CWebSocketAdapterParameter(int type, uint64_t value) : IMediaAdapterParameter(type), m_value(value) {}
    uint64_t value() const { return m_value; }

private:
    uint64_t m_value;
};

// fMP4 to players over a WebSocket: frames pass through the fMP4
// transformat when one is set (else they are queued as they are), and each
// queued result leaves as one binary frame. Nothing is queued before the
// first key frame; video frames more than the slice interval apart start a
// new slice. Queues are per media index (0..7) and unbounded: the media
// session drains each after every put.
class FLUMEN_INTERNAL CFmp4WebSocketMediaAdapter : public Corsa::IMediaAdapter {
public:
    static constexpr int mediaSlots = 8;
    static constexpr uint64_t defaultSliceInterval = 200;
    static constexpr int maxPacketsPerPut = 4096;

    CFmp4WebSocketMediaAdapter();
    ~CFmp4WebSocketMediaAdapter() override;

    int setParameter(Corsa::IMediaAdapterParameter* param) override;
    int put(int index, Corsa::CMediaFrame& frame) override;
    int get(int index, Corsa::CMediaFrame& out) override;
    // Ends the transformat it was given, then itself.
    void destroy() override;

private:
    Fundus::CMutex m_mutex;
    std::deque<Corsa::CMediaFrame> m_queues[mediaSlots];
    int m_frameLevel = -1;
    Corsa::ITransformat* m_transformat = nullptr;
    bool m_started = false;
    bool m_sliceMarking = true;
    uint64_t m_sliceInterval = defaultSliceInterval;
    uint64_t m_lastSlicePts = 0;
};

} // namespace Ostrel::Flumen
