#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Protocol/RtmpHeader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ostrel::Flumen {

// Sending state of one chunk stream.
struct RtmpOutChannel {
    uint32_t bytesWritten = 0;
    // No real stream has the start value, so a chunk stream's first message
    // always gets a full header.
    uint32_t messageStreamId = 0xFFFFFFFFu;
    uint32_t absoluteTimestamp = 0;
    CRtmpHeader lastHeader;
};

// The sending state of the chunk streams a connection has sent on, each
// made as its first message goes out (with the values a fresh record has,
// so the headers are the ones a full table gives): a player sends on a
// handful of the 320, and thousands of players each kept all of them
// (11.5 kB a connection) for nothing.
class FLUMEN_INTERNAL CRtmpOutChannels {
public:
    // null for an id past the chunk streams or a record that cannot be made.
    // A record stays where it is until the next one is made.
    RtmpOutChannel* at(uint32_t id);
    size_t count() const { return m_records.size(); }
    // What the records take on the heap.
    size_t heldBytes() const { return m_records.capacity() * sizeof(Record); }

private:
    struct Record {
        uint32_t id = 0;
        RtmpOutChannel channel;
    };
    std::vector<Record> m_records;
};

// What the message builders take: a connection's lazily made records, or a
// caller's table of all rtmpChannelCount records.
class RtmpOutChannelsView {
public:
    RtmpOutChannelsView(CRtmpOutChannels& made) : m_made(&made) {}
    RtmpOutChannelsView(RtmpOutChannel* table) : m_table(table) {}

    explicit operator bool() const { return m_made || m_table; }
    RtmpOutChannel* at(uint32_t id) const
    {
        if (id >= rtmpChannelCount) return nullptr;
        if (m_table) return m_table + id;
        return m_made ? m_made->at(id) : nullptr;
    }
    const void* address() const { return m_made ? static_cast<const void*>(m_made) : m_table; }

private:
    CRtmpOutChannels* m_made = nullptr;
    RtmpOutChannel* m_table = nullptr;
};

} // namespace Ostrel::Flumen
