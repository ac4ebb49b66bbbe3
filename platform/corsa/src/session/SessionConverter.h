#pragma once
// The converter of one media session's per-session form (RTMP chunks, FLV
// tags). What such a converter writes depends on where the session's
// stream starts (sequence headers in front of its first key frame, times
// counted from there) and on the session's settings, so sessions share
// one only when both match: the first session that starts at a frame
// registers its converter in the source group under its settings and that
// frame, and every later one with the same settings starting at the same
// frame takes it. Each frame is then converted once for all of them and
// a session's own work is the send.
//
// A session that starts at a frame the group's converter has already gone
// past, or whose settings differ, converts for itself. A session whose peer
// could not take a frame while it shared a converter whose times are
// deltas (RTMP) would carry the wrong delta from then on: it takes a
// converter of its own at the next key frame, continued from the times it
// last sent.

#include "FramePacker.h"
#include "SourceGroup.h"

#include "Corsa/ITransformat.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/TransformatParameter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Corsa::Detail {

class CSessionConverter {
public:
    struct Settings {
        int form = 0;
        int maxPacket = 0;
        int payloadType = -1;
        bool ntp = false;
        bool extendedRtmp = false;
        TransformatCreateProc proc;
        TransformatParameterEx sdp;
    };
    CSessionConverter(Settings settings, std::shared_ptr<CSourceGroup> group);

    // A new SDP or seek record: part of the start key until the stream has
    // started, then given to the converter (a shared one is left for an own).
    void update(const TransformatParameterEx& param);
    // The converter the frame goes through; null while the stream waits for
    // its first key frame (or, after a refused frame, for the next one) and
    // when no converter can be made.
    std::shared_ptr<CFramePacker> packerFor(const CMediaFrame& frame);
    // The peer could not take this frame (it was never packed for it).
    void refused();
    // The frame went out to the peer.
    void sent(const CMediaFrame& frame);
    // The same by medium and time (a fan-out's turns, folded later).
    void sentAt(bool video, uint64_t pts);
    // What the session's sends go through now (tests and statistics).
    std::shared_ptr<CFramePacker> current();

    // Forms whose message times are deltas from the medium's previous one.
    static bool deltaTimed(int form) { return form == formRtmp; }

private:
    std::shared_ptr<CFramePacker> makeOwn();
    std::string startKey(const CMediaFrame& frame) const;

    std::mutex m_mutex;
    const Settings m_settings;
    const std::shared_ptr<CSourceGroup> m_group;
    const bool m_hasVideo;
    std::shared_ptr<CFramePacker> m_packer;
    bool m_started = false;
    bool m_waiting = true; // for the frame to (re)start at
    bool m_updated = false;
    // The last update; its text is left empty when it is the settings' SDP.
    TransformatParameterEx m_update;
    bool m_updateIsSdp = false;
    TransformatParameterEx lastUpdate() const;
    TransformatContinue lastSent() const;
    std::atomic<uint64_t> m_lastVideoPts{0};
    std::atomic<uint64_t> m_lastAudioPts{0};
    std::atomic<bool> m_sentVideo{false};
    std::atomic<bool> m_sentAudio{false};
};

} // namespace Corsa::Detail
