#pragma once

#include "Memory/Packet.h"
#include "Stream/MediaFrame.h"

#include <cstddef>
#include <cstdint>

namespace Corsa {

// Frame types (getType/setType).
namespace FrameType {
constexpr int keyAlt1 = 1;  // key frame (second key-information form)
constexpr int pAlt2 = 2;    // inter frame (second key-information form)
constexpr int secondChannel = 3;
constexpr int keyAlt4 = 4;
constexpr int audio = 'A';
constexpr int videoI = 'I';
constexpr int videoJ = 'J';
constexpr int videoP = 'P';
constexpr int videoB = 'B';
constexpr int assistM = 'M';
constexpr int assistX = 'X';
constexpr int assistW = 'W';
constexpr int assistD = 'D';
constexpr int assistL = 'L';
constexpr int assistG = 'G';
constexpr int sdp = 115;

inline bool isVideo(int t)
{
    return t == videoI || t == videoP || t == videoB || t == videoJ || t == keyAlt1 || t == pAlt2 || t == keyAlt4;
}
inline bool isKey(int t) { return t == videoI || t == videoJ || t == keyAlt1 || t == keyAlt4; }
} // namespace FrameType

// Slice marks (getSlice/setSlice).
constexpr int sliceNone = 0;
constexpr int sliceFirst = 1; // first frame of a segment
constexpr int sliceLast = 2;  // last frame of a segment

// Data types (getDataType/setDataType).
constexpr int dataTypeDefault = 6;
constexpr int dataTypeNewFile = 5;

// New-format marks (getNewFormat/setNewFormat): the producer changed the
// encoding, or the content behind an unchanged encoding.
constexpr int newFormatNone = 0;
constexpr int newFormatEncoding = 1;
constexpr int newFormatContent = 3;

// Pliant level meaning "keep the frame's own level".
constexpr int levelKeep = -11;

constexpr int ptsKinds = Stream::timeStampKinds;

// Everything a frame carries beside its bytes. A frame value owns its set;
// copying a frame copies it, and the whole set can be moved between frames at
// once (a new frame taking over an input frame's attributes).
struct MediaFrameAttributes {
    int type = 0;
    int level = 0;
    int32_t sequence = 0;
    int sliceMark = sliceNone;
    void* sliceInfo = nullptr;
    uint64_t pts[ptsKinds] = {};
    double utc = 0.0;
    int channel = 0; // -1 = command text
    int newFormat = newFormatNone;
    int dataType = dataTypeDefault;
    uint32_t operId = 0;
    int frameFlag = 0; // 1 = last frame of the stream
};

// A media frame: a value over a shared Memory::CPacket (copies share bytes,
// never copy them) with its own attribute set and an optional side header
// that is sent in front of the payload without being copied into it.
//
// An empty frame is invalid. Thread safety: as Memory::CPacket; one value is
// used by one thread at a time.
class CMediaFrame {
public:
    CMediaFrame() = default;
    // Storage for n bytes (size 0) with a media-frame information record;
    // invalid when the memory cannot be had.
    explicit CMediaFrame(size_t n);
    // Shares the packet. Type, sequence, channel and time stamps are taken
    // from its information record when it has one.
    explicit CMediaFrame(const Memory::CPacket& packet);

    // New storage of n bytes (size 0); attributes kept. False (and invalid)
    // when the memory cannot be had.
    bool alloc(size_t n);
    // As a fresh CMediaFrame(n): empty, attributes and information record
    // zeroed, no side header. The storage is kept when nothing else shares
    // it and n bytes fit; otherwise new storage. False (and invalid) when the
    // memory cannot be had. New storage holds at least `atLeast` bytes, so
    // that it can serve the next, slightly larger, renew too.
    bool renew(size_t n, size_t atLeast = 0);
    // As a fresh frame (attributes zeroed, no side header) over the n bytes
    // at offset of `storage`, shared, not copied: a separator hands out the
    // packets where they arrived. Copies of the frame keep the storage alive
    // (its use count tells its owner whether the bytes are still read). The
    // window cannot grow: nothing can be appended, a size fits the window,
    // and getPacket gives a copy of the bytes, not the whole storage. False
    // (and invalid) when the range is not within the storage's size.
    bool setWindow(const Memory::CPacket& storage, size_t offset, size_t n);
    bool isWindow() const { return m_window && m_packet.valid(); }
    bool valid() const { return m_packet.valid(); }
    // Size back to 0; storage, attributes and side header kept.
    void clear()
    {
        if (m_window)
            m_windowSize = 0;
        else
            m_packet.clear();
    }
    // Drops storage and side header and resets the attributes: invalid frame.
    void reset();

    uint8_t* getBuffer() const
    {
        uint8_t* p = m_packet.getBuffer();
        return p ? p + m_offset : nullptr;
    }
    size_t size() const { return m_window ? (m_packet.valid() ? m_windowSize : 0) : m_packet.size(); }
    size_t capacity() const { return m_window ? (m_packet.valid() ? m_windowCapacity : 0) : m_packet.capacity(); }
    // Within the capacity; bytes already there are kept.
    bool setSize(size_t n) { return resize(n); }
    bool resize(size_t n)
    {
        if (!m_window)
            return m_packet.resize(n);
        if (!m_packet.valid() || n > m_windowCapacity)
            return false;
        m_windowSize = static_cast<uint32_t>(n);
        return true;
    }
    // The bytes behind a window are another packet's: nothing is appended.
    bool append(const void* p, size_t n) { return !m_window && m_packet.append(p, n); }

    int getType() const { return m_attr.type; }
    void setType(int type) { m_attr.type = type; }
    int getLevel() const { return m_attr.level; }
    void setLevel(int level) { m_attr.level = level; }
    // Kind 0..5 (0 pts in ms, 5 receive time in us); other kinds read 0 and
    // are not stored.
    uint64_t getPts(int kind = 0) const { return kind >= 0 && kind < ptsKinds ? m_attr.pts[kind] : 0; }
    void setPts(uint64_t value, int kind = 0)
    {
        if (kind >= 0 && kind < ptsKinds)
            m_attr.pts[kind] = value;
    }
    double getUtc() const { return m_attr.utc; }
    void setUtc(double seconds) { m_attr.utc = seconds; }
    int32_t getSequence() const { return m_attr.sequence; }
    void setSequence(int32_t seq) { m_attr.sequence = seq; }
    int getChannel() const { return m_attr.channel; }
    void setChannel(int channel) { m_attr.channel = channel; }
    int getSlice() const { return m_attr.sliceMark; }
    void* getSliceInfo() const { return m_attr.sliceInfo; }
    void setSlice(int mark, void* info = nullptr)
    {
        m_attr.sliceMark = mark;
        m_attr.sliceInfo = info;
    }
    int getNewFormat() const { return m_attr.newFormat; }
    void setNewFormat(int mark) { m_attr.newFormat = mark; }
    int getDataType() const { return m_attr.dataType; }
    void setDataType(int type) { m_attr.dataType = type; }
    uint32_t getOperId() const { return m_attr.operId; }
    void setOperId(uint32_t id) { m_attr.operId = id; }
    int getFrameFlag() const { return m_attr.frameFlag; }
    void setFrameFlag(int flag) { m_attr.frameFlag = flag; }

    const MediaFrameAttributes& getAttributes() const { return m_attr; }
    void setAttributes(const MediaFrameAttributes& attr) { m_attr = attr; }
    void copyAttributes(const CMediaFrame& from) { m_attr = from.m_attr; }

    // Side header (interleave or WebSocket header); an invalid frame clears it.
    void setExtHead(const Stream::CMediaFrame& head) { m_extHead = head; }
    const Stream::CMediaFrame& getExtHead() const { return m_extHead; }
    bool hasExtHead() const { return m_extHead.valid(); }

    // The media-frame library's view of the same storage. Type, sequence,
    // channel and the time stamps set on this frame are written into the
    // packet's information record (when it has one) first. A window's bytes
    // are copied into a packet of their own with a fresh record.
    Stream::CMediaFrame getPacket() const;
    // True when both share the same storage.
    bool sharesWith(const CMediaFrame& other) const { return m_packet.sharesWith(other.m_packet); }

private:
    void leaveWindow();

    Stream::CMediaFrame m_packet;
    Stream::CMediaFrame m_extHead;
    MediaFrameAttributes m_attr;
    // A window's place in m_packet (offset 0 and the packet's own size
    // otherwise).
    uint32_t m_offset = 0;
    uint32_t m_windowSize = 0;
    uint32_t m_windowCapacity = 0;
    bool m_window = false;
};

} // namespace Corsa
