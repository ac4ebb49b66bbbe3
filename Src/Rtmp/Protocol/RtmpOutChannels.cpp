/*
 * Finds a chunk stream's sending record by linear scan, cheap for a handful of ids, and appends a
 * fresh one on first use.
 */
#include "Rtmp/Protocol/RtmpOutChannels.h"

#include <new>

namespace Ostrel::Flumen {

RtmpOutChannel* CRtmpOutChannels::at(uint32_t id)
{
    if (id >= rtmpChannelCount) return nullptr;
    for (auto& record : m_records)
        if (record.id == id) return &record.channel;
    try {
        m_records.push_back(Record{id, RtmpOutChannel{}});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &m_records.back().channel;
}

} // namespace Ostrel::Flumen
