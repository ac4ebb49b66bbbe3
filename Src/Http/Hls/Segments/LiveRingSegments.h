#pragma once
// What the whole-segment live stores (TS and fMP4) share: the newest
// segments in one ring and the ones they pushed out in a second ring of the
// same size, the playlist rule, the serving of a kept segment by number,
// stop and dump. Segment is the store's segment record; Length its byte count.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Util/LogRedact.h"

#include <memory>
#include <vector>

namespace Ostrel::Flumen {

template <class Segment, int Segment::*Length>
class TLiveRingSegments : public CSegments {
public:
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override
    {
        if (eventProc.empty() || m_finish.load() > 0) {
            FLUMEN_LOG(logError, "[%p], live segment has stoped \n", static_cast<void*>(this));
            return -1;
        }
        FLUMEN_LOG(logDebug, "[%p], attach evt proc, segNo:%d, m_inited:%d \n", static_cast<void*>(this), segNo,
                   m_inited.load());
        if (watchStatus) m_statusSignal.attach(eventProc);
        if (segNo == SegmentNumber::playlist) {
            bool ready = false;
            {
                Fundus::CGuard guard(m_mutex);
                ready = m_inited.load() == initPlaying && m_strategy == 0 &&
                        m_live_buffer_pos >= static_cast<unsigned int>(m_initCountCfg + m_extraDelay);
            }
            return processPlaylist(eventProc, ready);
        }
        if (segNo == SegmentNumber::initSegment && m_playlistKind == HlsSegmentKind::fmp4) {
            SegmentEventInfo info{httpStatusOk, m_url.c_str()};
            eventProc(SegmentEvent::initSegmentReady, &info);
            return 0;
        }
        if (segNo < 0) {
            FLUMEN_LOG(logError, "[%p], invalid segNo: %d\n", static_cast<void*>(this), segNo);
            return -1;
        }
        return serveKept(segNo, eventProc, dataProc);
    }

    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override
    {
        return publishedPlaylist(url, out, m_playlistKind, callerValue, m_playlistKind == HlsSegmentKind::fmp4);
    }
    int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both) override
    {
        return detachPlaylistOrStatus(segNo, eventProc, both);
    }
    int detachDataProc(int, const SegmentDataProc&) override { return 0; }

    void stop() override
    {
        {
            Fundus::CGuard guard(m_mutex);
            // A segment being sent stays whole until its last sender lets go.
            for (auto* ring : {&m_discard, &m_buffered})
                for (auto& slot : *ring) slot.segment.reset();
        }
        CSegments::stop();
    }

    void dump(bool toConsole) override
    {
        HLS_DUMP_LINE(toConsole, "%s:%p dump: \n", m_className, static_cast<void*>(this));
        HLS_DUMP_LINE(toConsole, "url:   %s \n", redactUrlForLog(m_url).c_str());
        HLS_DUMP_LINE(toConsole, "finished:            %d \n", m_finish.load() > 0 ? 1 : 0);
        HLS_DUMP_LINE(toConsole, "releasecount:        %d \n", getIdleCount());
        HLS_DUMP_LINE(toConsole, "transportstrategy:   %d \n", m_strategy);
        HLS_DUMP_LINE(toConsole, "m_ringsize:          %d \n", m_ringsize);
        Fundus::CGuard guard(m_mutex);
        HLS_DUMP_LINE(toConsole, "live_buffer_pos:     %u \n", m_live_buffer_pos);
        HLS_DUMP_LINE(toConsole, "discard_buffer_pos:  %u \n", m_discard_buffer_pos);
        long total = 0, capacity = 0;
        auto slotLine = [&](const char* name, int i, const RingSlot& slot) {
            long len = slot.segment ? (*slot.segment).*Length : 0;
            long cap = 0;
            if (slot.segment)
                for (auto& p : slot.segment->packets) cap += static_cast<long>(p.frame.capacity());
            total += len;
            capacity += cap;
            HLS_DUMP_LINE(toConsole, "%s[%d].seg_no: %d, %s_len: %ld K, capacity: %ld K \n", name, i, slot.seg_no,
                          m_tag, len / 1024, cap / 1024);
        };
        for (int i = 0; i < m_ringsize; ++i) {
            slotLine("bufferd_segments", i, m_buffered[static_cast<size_t>(i)]);
            slotLine("discarding_segments", i, m_discard[static_cast<size_t>(i)]);
        }
        HLS_DUMP_LINE(toConsole, "%s total len:%ld K, totalcapacity:%ld K, cost:%ld K \n", m_tag, total / 1024,
                      capacity / 1024, (capacity - total) / 1024);
    }

    int ringSize() const { return m_ringsize; }
    unsigned int storedCount()
    {
        Fundus::CGuard guard(m_mutex);
        return m_live_buffer_pos;
    }

protected:
    struct RingSlot {
        int seg_no = -1;
        std::shared_ptr<Segment> segment; // null: empty, or a segment that may not be served
    };

    // className and tag name the store in its dump and log lines ("ts", "fmp4").
    TLiveRingSegments(const std::string& url, int ringSize, int playlistKind, const char* className, const char* tag)
        : CSegments(url), m_className(className), m_tag(tag), m_playlistKind(playlistKind)
    {
        HlsSettings s = CHlsConfig::instance()->snapshot();
        m_ringsize = ringSize < 1 ? 3 : ringSize;
        m_discard.resize(static_cast<size_t>(m_ringsize));
        m_buffered.resize(static_cast<size_t>(m_ringsize));
        m_initCountCfg = s.slice.initlivetsnum;
        m_strategy = s.slice.ts_transportstrategy;
        m_extraDelay = s.replaydelaytsnumex;
        m_segDuration = s.slice.tsliveduration * 1000;
    }

    std::shared_ptr<Segment> currentSegment()
    {
        Fundus::CGuard guard(m_mutex);
        return m_current;
    }

    // The segment in production, or null (logged) when there is none to close.
    std::shared_ptr<Segment> segmentToClose()
    {
        std::shared_ptr<Segment> seg = currentSegment();
        if (!seg || seg->packets.empty()) {
            FLUMEN_LOG(logError, "[%p], %s buffer is empty, igored\n", static_cast<void*>(this), m_tag);
            return nullptr;
        }
        return seg;
    }

    // Under m_mutex: the slot of the number to store is pushed into the
    // discarding ring once the buffered ring is full around.
    void rotateRings()
    {
        const unsigned int ring = static_cast<unsigned int>(m_ringsize);
        if (m_live_buffer_pos >= ring) {
            m_discard[m_discard_buffer_pos % ring] = m_buffered[m_live_buffer_pos % ring];
            m_discard_buffer_pos += 1;
        }
    }

    // Under m_mutex: seg (null: withheld) takes the next number; a new
    // segment goes into production unless the stream ended.
    unsigned int install(const std::shared_ptr<Segment>& seg, bool last)
    {
        const unsigned int number = m_live_buffer_pos;
        m_buffered[number % static_cast<unsigned int>(m_ringsize)] = RingSlot{static_cast<int>(number), seg};
        m_live_buffer_pos += 1;
        if (!last) m_current = std::make_shared<Segment>();
        return number;
    }

    std::shared_ptr<CHlsIndexPublisher> publisher()
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        return m_publisher;
    }

    // After a segment was stored: the playlist may be ready, and the host may
    // end the stream.
    void afterStore(unsigned int number)
    {
        if (number + 1 >= static_cast<unsigned int>(m_initCountCfg)) firePlaylist(SegmentEvent::playlistReady, httpStatusOk);
        if (!m_tssegProc.empty() && !m_tssegProc(m_url, 0, 0)) {
            FLUMEN_LOG(logWarn, "[%p], app think it must close \n", static_cast<void*>(this));
            m_finish += 1;
            fireStatus(httpStatusGone);
        }
    }

    // A new playlist writer and segment in production for a new SDP.
    void restartPlaylist()
    {
        auto writer = std::make_shared<CHlsIndexPublisher>();
        writer->setWindowSize(static_cast<unsigned int>(m_ringsize));
        {
            std::lock_guard<std::mutex> g(m_publisherMutex);
            m_publisher = writer;
        }
        Fundus::CGuard guard(m_mutex);
        m_current = std::make_shared<Segment>();
    }

    const char* m_className;
    const char* m_tag;
    int m_playlistKind;
    int m_ringsize = 3;
    std::vector<RingSlot> m_discard;
    std::vector<RingSlot> m_buffered;
    Fundus::CMutex m_mutex;
    std::shared_ptr<Segment> m_current;
    unsigned int m_live_buffer_pos = 0;
    unsigned int m_discard_buffer_pos = 0;
    int m_initCountCfg = 3;
    int m_strategy = 0;
    int m_extraDelay = 1;

private:
    // The segment is taken under the lock and sent outside it: one slow
    // connection's writes never hold up the others' requests to the store.
    int serveKept(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc)
    {
        std::shared_ptr<Segment> seg = keptSegment(segNo);
        if (!seg) return -1;
        if (dataProc.empty()) {
            FLUMEN_LOG(logError, "[%p], data proc is null \n", static_cast<void*>(this));
            return -1;
        }
        int length = (*seg).*Length;
        eventProc(SegmentEvent::segmentReady, &length);
        if (seg->file) {
            SegmentFileInfo info{seg->file};
            eventProc(SegmentEvent::segmentFile, &info);
        }
        for (auto& p : seg->packets) {
            Corsa::CMediaFrame frame = p.frame;
            dataProc(p.packetType, frame);
        }
        return 0;
    }

    std::shared_ptr<Segment> keptSegment(int segNo)
    {
        Fundus::CGuard guard(m_mutex);
        const unsigned int n = static_cast<unsigned int>(segNo);
        const size_t i = n % static_cast<unsigned int>(m_ringsize);
        const RingSlot* slot = nullptr;
        if (n < m_discard_buffer_pos)
            slot = &m_discard[i];
        else if (n < m_live_buffer_pos)
            slot = &m_buffered[i];
        if (!slot || slot->seg_no != segNo || !slot->segment) {
            // A number no slot holds is refused: never another segment under it.
            FLUMEN_LOG(logInfo, "[%p], %s seg is not exist, segNo:%d, dpos:%u, lpos:%u \n", static_cast<void*>(this),
                       m_tag, segNo, m_discard_buffer_pos, m_live_buffer_pos);
            return nullptr;
        }
        return slot->segment;
    }
};

} // namespace Ostrel::Flumen
