#pragma once
// The sessions that use one data source (the content named in createMedia)
// and the packers they share: one per (media index, packet form, packet
// size, payload type, NTP extension). Groups live while a session holds them.

#include "FramePacker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Corsa::Detail {

class CFanOutGroup;

class CSourceGroup {
public:
    explicit CSourceGroup(std::string id) : m_id(std::move(id)) {}
    const std::string& id() const { return m_id; }

    // ntp: the first RTP packet of each frame carries the 64-bit NTP time extension.
    std::shared_ptr<CFramePacker> packer(int mediaIndex, int form, int maxPacket, int payloadType, bool ntp = false);

    // Converters of the per-session forms by where and how their stream
    // starts (settings and first frame, see CSessionConverter): the one
    // registered under the key while a session still holds it and it can
    // still start a stream at that frame (it has packed nothing yet, or the
    // frame is among its last packed), marked shared; else a new one from
    // make, registered. One step under the group's lock, so that sessions
    // starting at once on several threads find each other.
    std::shared_ptr<CFramePacker> joinStart(const std::string& key, const CMediaFrame& first,
                                            const std::function<std::shared_ptr<CFramePacker>()>& make);

    // A held frame and its place in the source's order: serials grow with
    // every frame the group takes (one counter for all groups), so a session
    // that has sent serial s knows that every frame after s is new to it.
    struct GopFrame {
        int mediaIndex = 0;
        CMediaFrame frame;
        uint64_t serial = 0;
    };
    // The frames since the last video key frame (the GOP a new viewer may
    // start with). Every session of the source offers each frame; a frame
    // already held is not taken twice. Returns the frame's serial, 0 when
    // it is not held (no key frame yet, or a GOP too long to keep).
    uint64_t remember(int mediaIndex, const CMediaFrame& frame);
    // The held frames with a serial above `after`, oldest first.
    std::vector<GopFrame> gopSince(uint64_t after);
    // A session's source began or ceased handing it frames. The held GOP is
    // under way only while some session's source still feeds it: once the
    // last one stops, it is let go, or the next viewer would start with a
    // GOP that its own source's first frames do not continue (a hole up to
    // their key frame, or a lone key frame a GOP before them).
    void feedStarted();
    void feedStopped();
    // Whether a viewer that starts now should ask its source for a key
    // frame: not when it can start from the held GOP, and at most once per
    // keyRequestGap for each source, however many viewers join.
    bool claimKeyFrameRequest(const void* source, bool startsFromCache);
    static constexpr std::chrono::milliseconds keyRequestGap{1000};

    // The walk of the sessions that send this shared converter's output
    // (made on first use, kept while anyone holds it); self: this group.
    std::shared_ptr<CFanOutGroup> fanOut(const std::shared_ptr<CFramePacker>& packer,
                                         const std::shared_ptr<CSourceGroup>& self);

    // Joins (or makes) the group of a source id; an empty id gets a group of
    // its own that nobody else shares.
    static std::shared_ptr<CSourceGroup> join(const std::string& id);
    static void leave(const std::shared_ptr<CSourceGroup>& group);
    // Sessions in the group of that id, -1 when there is none.
    static int count(const std::string& id);

private:
    std::string m_id;
    int m_sessions = 0; // under the registry lock
    std::mutex m_mutex;
    std::map<std::tuple<int, int, int, int, bool>, std::shared_ptr<CFramePacker>> m_packers;
    std::map<std::string, std::weak_ptr<CFramePacker>> m_startPackers;
    std::vector<GopFrame> m_gop;
    size_t m_gopBytes = 0;
    // The newest held frame, readable without the lock (a sequence count,
    // odd while it changes): every viewer after the first offers the frame
    // just taken, from several sender threads at once when a hand-out is
    // shared out. Set and cleared with m_gop under the lock; the buffer's
    // address names the frame only while m_gop holds it.
    std::atomic<uint32_t> m_newestChange{0};
    std::atomic<const uint8_t*> m_newestBuffer{nullptr};
    std::atomic<uint64_t> m_newestPts{0};
    std::atomic<uint64_t> m_newestSerial{0};
    void publishNewest(const uint8_t* buffer, uint64_t pts, uint64_t serial);
    void clearGopLocked();
    int m_feeding = 0; // sessions whose sources hand them frames (under m_mutex)
    std::map<const void*, std::chrono::steady_clock::time_point> m_lastKeyRequest;
    std::map<const CFramePacker*, std::weak_ptr<CFanOutGroup>> m_fanOuts;
    static constexpr size_t maxGopFrames = 600;
    static constexpr size_t maxGopBytes = 16u << 20;
};

} // namespace Corsa::Detail
