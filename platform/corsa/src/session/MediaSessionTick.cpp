// The engine tick of a session (every CEngineClock period, on the clock's
// thread): held packets released when the stream stalls, RTCP reports,
// the statistics events of option 2 / option 9 and the flow tick, so that
// none of them waits for frames to arrive.

#include "MediaSessionImpl.h"

#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Session/TransportChannel.h"
#include "Fundus/Time.h"

#include <cstring>
#include <ctime>

namespace Corsa {

namespace {

// "YYYY-MM-DD HH:MM:SS" (UTC) of a wall time in ms.
void timeText(uint64_t ms, char (&out)[24])
{
    // Division drops the milliseconds: 61999 gives 61 s, written as "1970-01-01 00:01:01". The
    // text takes 19 characters and its terminator, so it fits the 24-byte buffer.
    time_t s = static_cast<time_t>(ms / 1000);
    struct tm tm{};
    gmtime_r(&s, &tm);
    strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
}

// Bits per millisecond equal kilobits per second: 125000 bytes in 1000 ms give 1000. A zero span
// yields 0 instead of a division by zero.
uint32_t kbps(uint64_t bytes, uint64_t ms) { return ms ? static_cast<uint32_t>(bytes * 8 / ms) : 0; }

// An event whose data is a figures record (value: its track).
template <class Figures>
void notifyFigures(CMediaSession::Impl* d, int event, int kind, Figures& f)
{
    // The event only points at the figures, which live on the stack of the calling method and are
    // gone once it returns.
    EventParameter e;
    e.kind = kind;
    e.value = f.trackId;
    e.data = &f;
    e.length = sizeof f;
    d->notifyOther(event, &e);
}

// Both callers derive the video flag from track 0, so that track is reported as 0 and track 3, for
// example, as 3.
int reportTrackId(const Detail::TrackState& t, bool video) { return video ? 0 : (t.track == 0 ? 1 : t.track); }

} // namespace

// Takes no lock itself; the callers hold the session mutex while the option record is looked up
// and copied.
bool CMediaSession::Impl::frameEventConfig(FrameEventConfig& out) const
{
    const auto record = options.find(mediaConfigFrameEvents);
    // A shorter record counts as not configured and leaves the output untouched. A longer one is
    // accepted and only its leading bytes are copied.
    if (record.size < sizeof(FrameEventConfig)) return false;
    std::memcpy(&out, record.data, sizeof out);
    return true;
}

// Returns the time, on the clock of nowMs, at which the next work falls due, or 0 to be called
// again at the next period.
uint64_t CMediaSession::Impl::onTick(uint64_t nowMs)
{
    Detail::CGatePass pass(gate);
    if (!pass || ending) return 0;
    // The list is copied under the mutex so that draining, reporting and notifying run without it,
    // while the shared pointers keep the track states alive.
    std::vector<std::shared_ptr<Detail::TrackState>> list;
    CTransportChannel* channel;
    {
        std::lock_guard g(mutex);
        list = tracks;
        channel = transport;
    }
    bool receiving = false;
    for (auto& t : list)
        if (t->recv && t->recv->receiver && Detail::CTrackReceiver::carriesRtp(t->form)) {
            // One RTP receive track is enough to make the tick return 0, since held packets must
            // be looked at every period whatever the reports are waiting for.
            drainReceive(*t, true);
            receiving = true;
        }
    // Zero means no tick has run yet. The first one only sets the starting point, so the first
    // report follows a full period later.
    if (lastReportMs == 0) lastReportMs = nowMs;
    if (nowMs - lastReportMs >= reportPeriodMs) {
        // Restarted from the actual time, so a late tick moves the schedule along and doesn't
        // cause several reports in a row.
        lastReportMs = nowMs;
        // The walk is folded before the byte and frame counters are read, as it is ahead of the
        // loss and flow figures.
        foldWalk();
        periodicReports(channel, list);
    }
    // The earliest of what is next due: the report, the loss and delay
    // events, the flow report (0 from any of them: the next period).
    uint64_t due = lastReportMs + reportPeriodMs;
    // A zero sticks: with 9000 due, 7000 lowers it to 7000, then 0 makes it 0 and no later value
    // raises it. UINT64_MAX, meaning nothing is scheduled, leaves it unchanged.
    auto earliest = [&due](uint64_t at) { due = at == 0 ? 0 : (due == 0 ? 0 : std::min(due, at)); };
    earliest(frameEvents(nowMs, list));
    earliest(flowTick(nowMs));
    return receiving ? 0 : due;
}

void CMediaSession::Impl::periodicReports(CTransportChannel* channel,
                                          const std::vector<std::shared_ptr<Detail::TrackState>>& list)
{
    bool stats = false;
    {
        // Held only to read the option; the reports and the event below go out without the mutex.
        std::lock_guard g(mutex);
        FrameEventConfig cfg;
        stats = frameEventConfig(cfg) && (cfg.eventMask & frameEventSendStatistics) != 0;
    }
    if (channel)
        for (auto& t : list) {
            if (!t->rtcp) continue;
            // A sending track reports only after its first packet, and a receiving one only after
            // something has arrived.
            if (t->packer && t->direction == MediaConfigInfoRequest::directionSend && t->packets > 0)
                sendRtcp(*t, channel, false);
            else if (t->recv && Detail::CTrackReceiver::carriesRtp(t->form) && t->recv->packetsReceived > 0)
                sendReceiverReport(*t, channel);
        }
    if (stats && streaming) {
        // {frames, period ms, bytes sent, 0}: the third word is what observers read.
        uint32_t data[4] = {static_cast<uint32_t>(framesSent.load()), static_cast<uint32_t>(reportPeriodMs),
                            static_cast<uint32_t>(bytesSent.load()), 0};
        EventParameter p;
        p.kind = eventKindSendStatistics;
        p.data = data;
        p.length = sizeof data;
        self->notifyOtherEvent(mediaEventSendStatistics, &p);
    }
}

void CMediaSession::Impl::sendReceiverReport(Detail::TrackState& t, CTransportChannel* channel)
{
    RtcpReportBlock block;
    {
        // The tick never waits for a thread that holds the receiver. The block is copied under
        // this lock, and the packet is built and sent after its release.
        std::unique_lock hold(t.recv->recvMutex, std::try_to_lock);
        if (!hold || !t.recv->receiver->rtp() || t.recv->receiver->senderSsrc() == 0) return; // busy: the next period
        block = t.recv->receiver->rtp()->stats().makeReportBlock(t.recv->receiver->senderSsrc(),
                                                             Fundus::CTime::getCurrentMicroSecond());
    }
    // A compound RTCP packet must begin with a report and carry a CNAME, so the order matters;
    // both parts use the same local SSRC.
    std::vector<uint8_t> rtcp;
    appendRtcpReceiverReport(rtcp, t.recv->localSsrc, std::span<const RtcpReportBlock>(&block, 1));
    appendRtcpCname(rtcp, t.recv->localSsrc, "corsa");
    sendRtcpPacket(t, channel, rtcp);
}

void CMediaSession::Impl::reportLost(int event, const Detail::TrackState& t, uint64_t sinceUtcMs, uint64_t span,
                                     uint32_t frames, uint32_t count)
{
    char when[24] = {};
    // A start time of 0 means none was recorded, and the current wall time stands in.
    timeText(sinceUtcMs ? sinceUtcMs : Fundus::CTime::getRealMilliSecond(), when);
    LostFrameFigures f;
    f.trackId = reportTrackId(t, t.track == 0);
    f.lostStartTime = when;
    // The time since the previous loss check, which need not match the distance from the start
    // time above.
    f.lostDuration = static_cast<uint32_t>(span);
    f.lostNumber = frames;
    // These rates cover the whole session, not this track; frameEvents refreshes them just before
    // it walks the tracks.
    f.inBandwidth = inKbps;
    f.outBandwidth = outKbps;
    f.lostCount = count;
    notifyFigures(this, event, eventKindLostFrames, f);
}

uint64_t CMediaSession::Impl::frameEvents(uint64_t nowMs, const std::vector<std::shared_ptr<Detail::TrackState>>& list)
{
    FrameEventConfig cfg;
    bool haveCfg;
    ReportConfig report;
    bool haveReport = false;
    {
        std::lock_guard g(mutex);
        haveCfg = frameEventConfig(cfg);
        const auto record = options.find(mediaConfigLostReport);
        if (record.size >= sizeof report) {
            std::memcpy(&report, record.data, sizeof report);
            haveReport = true;
        }
    }
    // Lost / dropped frames: option 2's bit, or option 9's lost-frame flag with its own period.
    uint64_t lossPeriod = 0;
    // The later assignments win: 5000 from option 2 and 2000 from a flagged option 9 give 2000,
    // while 300 is raised to 1000. A final 0 switches the check off.
    if (haveCfg && (cfg.eventMask & frameEventLostFrames)) lossPeriod = cfg.lostReportMs;
    if (haveReport && (report.flags & 0x2)) lossPeriod = report.periodMs;
    if (haveCfg && lossPeriod == 0) lossPeriod = cfg.lostReportMs; // event 34 still follows option 2
    if (lossPeriod > 0 && lossPeriod < 1000) lossPeriod = 1000;
    // Kept apart from the period because the check also runs with loss events off, to refresh the
    // bandwidth and announce the receive statistics.
    bool reportLoss = (haveCfg && (cfg.eventMask & frameEventLostFrames)) || (haveReport && (report.flags & 0x2));
    if (lastLossReportMs == 0) lastLossReportMs = nowMs;
    if (lossPeriod > 0 && nowMs - lastLossReportMs >= lossPeriod) {
        // The real elapsed time rather than the configured period, so the rates stay right when a
        // tick comes late.
        uint64_t span = nowMs - lastLossReportMs;
        lastLossReportMs = nowMs;
        foldWalk();
        uint64_t in = bytesReceived.load(), out = bytesSent.load();
        inKbps = kbps(in - lastBandwidthBytesIn, span);
        outKbps = kbps(out - lastBandwidthBytesOut, span);
        lastBandwidthBytesIn = in;
        lastBandwidthBytesOut = out;
        bool anyReceive = false;
        for (auto& t : list) {
            const uint64_t dropped = t->framesDropped.load();
            if (Detail::TrackReceive* r = t->recv.get()) {
                anyReceive = true;
                const uint64_t framesLost = r->framesLost.load(), packetsLost = r->packetsLost.load();
                if (framesLost > r->reportedFramesLost || packetsLost > r->reportedPacketsLost) {
                    uint32_t frames = static_cast<uint32_t>(framesLost - r->reportedFramesLost);
                    uint32_t packets = static_cast<uint32_t>(packetsLost - r->reportedPacketsLost);
                    // The marks advance even when no event is sent, so losses from a time without
                    // reporting aren't reported later. With 12 lost and 9 already marked, the
                    // event says 3.
                    r->reportedFramesLost = framesLost;
                    r->reportedPacketsLost = packetsLost;
                    if (reportLoss)
                        reportLost(mediaEventLostFrames, *t, r->lossSinceUtcMs.exchange(0), span, frames, packets);
                }
            }
            // Drops are checked for sending tracks too. They have no packet figure, so the frame
            // count fills both fields.
            if (dropped > t->reportedFramesDropped) {
                uint32_t frames = static_cast<uint32_t>(dropped - t->reportedFramesDropped);
                t->reportedFramesDropped = dropped;
                if (reportLoss) reportLost(mediaEventDroppedFrames, *t, t->dropSinceUtcMs.exchange(0), span, frames, frames);
            }
        }
        // The receive statistics (getOption 2) are ready for those who collect them.
        if (haveCfg && anyReceive && framesReceived > 0) self->notifyOtherEvent(mediaEventRecvStatistics, nullptr);
    }
    // The largest value loses every std::min, so an inactive event never shortens the wait; 0
    // would ask for a call every period.
    const uint64_t noDue = UINT64_MAX;
    const uint64_t lossDue = lossPeriod > 0 ? lastLossReportMs + lossPeriod : noDue;

    if (!haveCfg || !(cfg.eventMask & frameEventDelay)) return lossDue;
    uint64_t delayPeriod = cfg.delayReportMs < 1000 ? 1000 : cfg.delayReportMs;
    if (lastDelayReportMs == 0) lastDelayReportMs = nowMs;
    if (nowMs - lastDelayReportMs < delayPeriod) return std::min(lossDue, lastDelayReportMs + delayPeriod);
    uint64_t span = nowMs - lastDelayReportMs;
    lastDelayReportMs = nowMs;
    for (auto& t : list) {
        Detail::CFrameMeter::Period p = t->meter.takePeriod();
        if (p.frames == 0) continue;
        // One meter per track: its kind follows the track (0 video).
        bool video = t->track == 0;
        uint32_t threshold = video ? cfg.videoThreshold : cfg.audioThreshold;
        // A threshold of 0 turns the event off for that kind of track. Lateness equal to the
        // threshold is reported.
        if (threshold == 0 || p.maxLateness < threshold) continue;
        char when[24] = {};
        timeText(p.lateSinceUtcMs ? p.lateSinceUtcMs : Fundus::CTime::getRealMilliSecond(), when);
        FrameDelayFigures f;
        f.trackId = reportTrackId(*t, video);
        f.delayStartTime = when;
        f.threshold = threshold;
        f.statPeriod = static_cast<uint32_t>(span);
        f.maxDelay = p.maxLateness;
        // Unlike the loss figures, this rate is the track's own, from its metered bytes, and fills
        // one direction only; the other stays 0.
        f.inBandwidth = t->recv ? kbps(p.bytes, span) : 0;
        f.outBandwidth = t->recv ? 0 : kbps(p.bytes, span);
        notifyFigures(this, mediaEventFrameDelay, eventKindFrameDelay, f);
    }
    return std::min(lossDue, lastDelayReportMs + delayPeriod);
}

uint64_t CMediaSession::Impl::flowTick(uint64_t nowMs)
{
    FlowNotifyStrategy strategy;
    {
        std::lock_guard g(mutex);
        if (!optionByte(mediaConfigFlowReport)) return UINT64_MAX;
        const auto record = options.find(mediaConfigFlowStrategy);
        // Without a large enough record the strategy keeps its default values.
        if (record.size >= sizeof strategy)
            std::memcpy(&strategy, record.data, sizeof strategy);
    }
    const bool byBytes = strategy.mode == flowByBytes && strategy.value > 0;
    // A period strategy of 300 becomes 1000 after the floor below; a value of 0 in either mode
    // falls back to the default period.
    uint64_t period = strategy.mode == flowByPeriod && strategy.value > 0 ? strategy.value : defaultFlowPeriodMs;
    if (period < 1000) period = 1000;
    // Counted in bytes: looked at every period.
    auto next = [&] { return byBytes ? 0 : lastFlowMs + period; };
    // By time the count is only read when the report is due.
    if (!byBytes && lastFlowMs != 0 && nowMs - lastFlowMs < period) return next();
    foldWalk();
    uint64_t bytes = bytesSent.load() + bytesReceived.load();
    // The first pass only sets the marks, so traffic before it doesn't count towards the first
    // report.
    if (lastFlowMs == 0) {
        lastFlowMs = nowMs;
        lastFlowBytes = bytes;
        return next();
    }
    bool due = byBytes ? bytes - lastFlowBytes >= strategy.value : nowMs - lastFlowMs >= period;
    if (!due) return next();
    lastFlowMs = nowMs;
    // Any excess is dropped: with a value of 1000000 and a report made at 1300000 bytes, the next
    // is due at 2300000.
    lastFlowBytes = bytes;
    self->notifyOtherEvent(mediaEventFlowReport, nullptr);
    return next();
}

} // namespace Corsa
