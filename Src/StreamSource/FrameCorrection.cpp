/*
 * Works out each private frame's pts from the wall clock and the 16-bit millisecond counter in its
 * header and writes it into the frame. correction_pts starts a media at its wall clock and then
 * adds the step since that media's previous frame, by one of two rule sets that msDeltaMode
 * selects. File changes of a recording go through handle_new_file_pts, and process_pts_sync pulls
 * audio and video together. The helpers compare with the previous frame's values, so they must run
 * before correction_pts stores the new ones at its end.
 */
#include "StreamSource/FrameCorrection.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"

#include <cinttypes>

namespace Ostrel::Flumen {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

uint64_t wallClockSeconds(uint32_t packed)
{
    const Corsa::OXDateTime t = Corsa::unpackDateTime(packed);
    return Fundus::CTime(t.year, t.month, t.day, t.hour, t.minute, t.second).makeTime();
}

// pts moved by a signed step, never below 0.
uint64_t step(uint64_t pts, int64_t delta)
{
    // A result of 0 also means "not started" to correction_pts, so the media's next frame starts
    // afresh from its wall clock.
    if (delta < 0 && static_cast<uint64_t>(-delta) > pts)
        return 0;
    // The cast wraps a negative delta, and the unsigned sum wraps back: 5000 with -1000 gives
    // 4000.
    return pts + static_cast<uint64_t>(delta);
}

int64_t diff(uint64_t a, uint64_t b) { return static_cast<int64_t>(a) - static_cast<int64_t>(b); }

} // namespace

CFrameCorrection::CFrameCorrection() { FLUMEN_LOG(logInfo, "[%p], create CFrameCorrection\n", static_cast<void*>(this)); }

CFrameCorrection::~CFrameCorrection()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CFrameCorrection \n", static_cast<void*>(this));
}

// A frame refused by the checks keeps its pts and leaves the media's state untouched.
void CFrameCorrection::correction_pts(int media, Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0) {
        FLUMEN_LOG(logError, "[%p], frame invalid \n", static_cast<void*>(this));
        return;
    }
    if (media < 0 || media >= maxMedia) {
        FLUMEN_LOG(logError, "[%p], media index %d out of range \n", static_cast<void*>(this), media);
        return;
    }
    const uint8_t* head = frame.getBuffer();
    if (Corsa::COXFrame::CheckFrameHeadFlag(head, static_cast<uint32_t>(frame.size()), false) < 0)
        return;
    const uint64_t nowUtc = wallClockSeconds(le32(head + 16));
    const uint16_t nowMs = static_cast<uint16_t>(head[20] | (head[21] << 8));
    const uint32_t seq = le32(head + 8);
    const unsigned type = head[4];
    uint64_t p = pts[media];

    // The first pts is the wall clock in whole seconds, so 100 s becomes 100000; the millisecond
    // counter is only remembered for the next step. The values kept in initUtc and initPts are the
    // base for the drift check at file changes.
    if (p == 0) {
        p = nowUtc * 1000;
        if (ptsSync)
            process_pts_sync(media, nowUtc, &p);
        initUtc[media] = nowUtc;
        initPts[media] = p;
        FLUMEN_LOG(logInfo, "[%p], init media[%d] pts[%" PRIu64 "], utc[%" PRIu64 "] \n", static_cast<void*>(this),
                   media, p, nowUtc);
    } else if (msDeltaMode) {
        // Only a clock set back by more than 4 s counts as a jump here: from 100 to 95 takes 5000
        // off the pts, from 100 to 96 is left to the counter, as are all forward steps.
        if (lastUtc[media] && nowUtc + 4 < lastUtc[media]) {
            p = step(p, diff(nowUtc, lastUtc[media]) * 1000);
            FLUMEN_LOG(logInfo,
                       "[%p], UTC jump! frametype[%#X] lastms[%u], nowms[%u] lastUTC[%" PRIu64 "], nowUTC[%" PRIu64 "]\n",
                       static_cast<void*>(this), type, lastMs[media], nowMs, lastUtc[media], nowUtc);
        } else if (nowMs >= lastMs[media]) {
            const int64_t d = nowMs - lastMs[media];
            if (d < 1000) {
                p = step(p, d);
            } else {
                // A rise of 1000 or more is read as a small step back across the wrap: from 10 to
                // 65530 is 65520 - 65536, so -16.
                p = step(p, d - 65536);
                FLUMEN_LOG(logInfo, "[%p], frametype[%#X] reverse overflow, lastms[%u], nowms[%u] nowUTC[%" PRIu64 "]\n",
                           static_cast<void*>(this), type, lastMs[media], nowMs, nowUtc);
            }
        } else {
            const int64_t d = static_cast<int64_t>(nowMs) - lastMs[media];
            // A fall of more than 60000 is the counter wrapping forward: from 65530 to 14 is
            // -65516 + 65536, so 20. A smaller fall is a real step back, and 500 to 480 takes 20
            // off.
            if (-d > 60000) {
                p = step(p, d + 65536);
                FLUMEN_LOG(logInfo, "[%p], frametype[%#X], lastms[%u], nowms[%u] nowUTC[%" PRIu64 "]\n",
                           static_cast<void*>(this), type, lastMs[media], nowMs, nowUtc);
            } else {
                p = step(p, d);
            }
        }
    } else {
        if (frame.getDataType() == Corsa::dataTypeNewFile) {
            FLUMEN_LOG(logInfo, "[%p], GET new file flag, frame_type[%#X] seq:%u, last_seq:%u \n",
                       static_cast<void*>(this), type, seq, lastSeq[media]);
            // The flag arrives on one frame but concerns the whole stream, so each media is marked
            // and clears its own mark at its next frame.
            for (uint8_t& mark : newFile)
                mark = 1;
        }
        if (newFile[media]) {
            newFile[media] = 0;
            FLUMEN_LOG(logInfo, "[%p], new file media[%d], now[pts:%u, seq:%u], last[pts:%u, seq:%u]\n",
                       static_cast<void*>(this), media, static_cast<unsigned>(p), seq, static_cast<unsigned>(p),
                       lastSeq[media]);
            handle_new_file_pts(media, nowUtc);
            // The helper changes pts[media] itself; without this reload the store at the end would
            // put the old value back.
            p = pts[media];
        } else if (lastUtc[media]) {
            // From two seconds on, whole wall-clock seconds replace the counter: 100 to 103 adds
            // 3000.
            if (nowUtc > lastUtc[media] + 1) {
                FLUMEN_LOG(logWarn, "[%p], UTC jump %d s! frame_type[%#X] seq:%u, last_seq:%u \n",
                           static_cast<void*>(this), static_cast<int>(nowUtc - lastUtc[media]), type, seq,
                           lastSeq[media]);
                p = step(p, diff(nowUtc, lastUtc[media]) * 1000);
                if (ptsSync)
                    process_pts_sync(media, nowUtc, &p);
            } else if (nowUtc >= lastUtc[media]) {
                // Within the same or the next second a smaller counter can only be a wrap in this
                // mode: 65500 to 4 is -65496 + 65536, so 40.
                if (nowMs < lastMs[media]) {
                    p = step(p, static_cast<int64_t>(nowMs) - lastMs[media] + 65536);
                    FLUMEN_LOG(logWarn, "[%p], A reversal occurs, now[pts:%u, seq:%u], last[pts:%u, seq:%u]\n",
                               static_cast<void*>(this), static_cast<unsigned>(p), seq,
                               static_cast<unsigned>(pts[media]), lastSeq[media]);
                } else {
                    p = step(p, static_cast<int64_t>(nowMs) - lastMs[media]);
                }
            } else {
                FLUMEN_LOG(logWarn, "[%p], UTC jump forward %d s! frame_type[%#X] seq:%u, last_seq:%u \n",
                           static_cast<void*>(this), static_cast<int>(lastUtc[media] - nowUtc), type, seq,
                           lastSeq[media]);
                // The clock went back, so the pts follows by whole seconds: 103 to 100 takes 3000
                // off, stopping at 0.
                p = step(p, diff(nowUtc, lastUtc[media]) * 1000);
                if (ptsSync)
                    process_pts_sync(media, nowUtc, &p);
            }
        }
    }
    // Stored last, since the steps and helpers above need the previous frame's values.
    lastUtc[media] = nowUtc;
    lastSeq[media] = seq;
    lastMs[media] = nowMs;
    pts[media] = p;
    frame.setPts(p);
}

void CFrameCorrection::handle_new_file_pts(int media, uint64_t nowUtc)
{
    if (media < 0 || media >= maxMedia)
        return;
    uint64_t& p = pts[media];
    // The millisecond counter is not used across a file change. In the same or the next second a
    // fixed 40 ms keeps the pts rising; otherwise the wall-clock difference counts, so 100 to 160
    // adds 60000.
    if (lastUtc[media] && (nowUtc == lastUtc[media] || nowUtc == lastUtc[media] + 1)) {
        p += 40;
        FLUMEN_LOG(logInfo, "[%p], new file first [%d] frame, add 40 ms\n", static_cast<void*>(this), media);
    } else {
        const int64_t change = diff(nowUtc, lastUtc[media]);
        p = step(p, change * 1000);
        FLUMEN_LOG(logInfo, "[%p], new file, UTC change [%" PRId64 "] s \n", static_cast<void*>(this), change);
    }
    // Compares how far pts and wall clock have run since the media's first frame. After 60 s a pts
    // duration of 61000 or more loses 1000 ms, and one below 59000 gains 1000 ms. One call
    // corrects a single second, so a larger drift shrinks over several file changes.
    const int64_t utcDur = diff(nowUtc, initUtc[media]);
    const int64_t ptsDur = diff(p, initPts[media]);
    if (ptsDur >= utcDur * 1000 + 1000) {
        p = step(p, -1000);
        FLUMEN_LOG(logWarn,
                   "[%p], new file [%d] pts too big, minus 1000 ms. pts_duration[%" PRId64 "], utc_duration[%" PRId64 "]\n",
                   static_cast<void*>(this), media, ptsDur, utcDur);
    } else if (ptsDur + 1000 < utcDur * 1000) {
        p += 1000;
        FLUMEN_LOG(logWarn,
                   "[%p], new file [%d] pts too smail, add 1000 ms. pts_duration[%" PRId64 "], utc_duration[%" PRId64 "]\n",
                   static_cast<void*>(this), media, ptsDur, utcDur);
    }
}

// Here *p is the new, not yet stored pts of media, while the partner's values come from its last
// frame. Only media 0 and 1 form a pair.
void CFrameCorrection::process_pts_sync(int media, uint64_t nowUtc, uint64_t* p)
{
    if (!p || (media != 0 && media != 1))
        return;
    const int partner = media == 0 ? 1 : 0;
    const int64_t apart = diff(lastUtc[partner], nowUtc);
    // The two pts are comparable only when the partner has had a frame and its wall clock lies
    // within one second of this one.
    if (lastUtc[partner] == 0 || apart >= 2 || apart <= -2) {
        FLUMEN_LOG(logInfo, "[%p], sync pts_diff not deal \n", static_cast<void*>(this));
        return;
    }
    const char* name = media == 1 ? "audio" : "video";
    const bool partnerAhead = pts[partner] > *p;
    const uint64_t gap = partnerAhead ? pts[partner] - *p : *p - pts[partner];
    FLUMEN_LOG(logInfo, "[%p], %s sync pts_diff [%" PRIu64 "] \n", static_cast<void*>(this), name, gap);
    if (gap <= 500)
        return;
    // Rounds the gap to the nearest whole second: 700 moves by 1000, 1400 by 1000, 1500 by 2000.
    // At most 500 ms remain, which the test above tolerates. The sign moves *p towards the
    // partner.
    const int64_t adjust = static_cast<int64_t>((gap + 500) / 1000 * 1000) * (partnerAhead ? 1 : -1);
    FLUMEN_LOG(logInfo, "[%p], %s sync, adjust_pts [%d] \n", static_cast<void*>(this), name, static_cast<int>(adjust));
    *p = step(*p, adjust);
}

} // namespace Ostrel::Flumen
