#pragma once
// The sessions that send one shared per-session-form converter's output and
// take their source's frames together (Corsa/Session/FanOut.h): the frame is
// packed once per walk, then each session in turn writes it to its
// connection. One group per shared converter, found through the source group.
//
// With many sessions the walk of one frame is spread over the sender threads
// of CSendShares: the sessions are kept in shards, one a share, each under
// its own lock, and each share's writes go to the kernel once its shard's
// lock is let go (what a write's result sets off, a failed channel or a
// session stepping out, may take that lock). A frame's walk ends on every
// thread before the next one begins, so a session's frames keep their order
// whichever shard holds it.

#include "Corsa/IMediaAdapter.h"
#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Session/FanOut.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FramePacker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Corsa::Detail {

class CSourceGroup;

// What a session's turns added to its send counters since they were last
// folded into the session's own: plain integers beside the walk's entry,
// so that a turn does no locked add on the session's scattered lines.
// Written and folded under the group's lock only.
struct WalkTally {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t frames = 0;
    // The times of the last video and audio frame the turns sent, which a
    // converter of the session's own would go on from.
    uint64_t videoPts = 0;
    uint64_t audioPts = 0;
    bool sentVideo = false;
    bool sentAudio = false;

    void noteSent(bool video, uint64_t pts)
    {
        if (video) {
            videoPts = pts;
            sentVideo = true;
        } else {
            audioPts = pts;
            sentAudio = true;
        }
    }
};

struct TrackState;

// What a session's turn reads of its own state, copied into its entry of
// the walk when it joins: the turn reads the walk's array and the objects
// it writes to (the track's meter, the channel, the socket), not the
// session's scattered lines. Only the turn changes it, under the group's lock.
struct alignas(64) WalkLane {
    TrackState* track = nullptr;
    CTransportChannelInterleave* channel = nullptr;
    IMediaAdapter* adapter = nullptr;
    // The adapter's word on what it passes on unchanged (per medium, bits
    // of data types), asked again after every chunk it was handed: those
    // chunks are written without reading the adapter at all.
    const IMediaAdapterPassing* passing = nullptr;
    // The channel's socket, only fetched ahead of the turn.
    const void* sock = nullptr;
    uint32_t passVideo = 0;
    uint32_t passAudio = 0;
    uint32_t videoThreshold = 0;
    uint32_t audioThreshold = 0;
    int ch1 = 0;
    bool deltaTimed = false;
    // Media whose first frame (and its event) has gone on the session's own path.
    bool videoStarted = false;
    bool audioStarted = false;
};
static_assert(sizeof(WalkLane) == 64, "one line a turn");

// What a session in the walk does with a frame.
class CFanOutMember {
public:
    // Outcomes of walkTurn.
    enum WalkResult : int {
        walkSent = 1,
        walkRefused = 0,   // the peer could not take it: noted, the session leaves and skips the frame
        walkStepOut = -1,  // the session leaves; its own path takes this frame
    };
    // The packed frame to a session's peer, from its lane alone; what it
    // sent is counted in tally.
    static int walkTurn(WalkLane& lane, const std::shared_ptr<const PackedFrame>& packed, const CMediaFrame& frame,
                        uint64_t nowMs, WalkTally& tally);
    // Asks for the lines of other objects a turn on this lane reads (the
    // track's meter, the channel's send lines, the socket), from the
    // addresses in the lane alone: a few turns ahead, their misses overlap.
    static void warmLane(const WalkLane& lane);
    // Adds a tally to the session's own counters (under the group's lock).
    virtual void walkFold(const WalkTally& tally) = 0;
    // The walk let the session go (after walkTurn said so, or dissolve);
    // skipFrame: the peer refused the frame.
    virtual void walkLeft(bool skipFrame, const CMediaFrame& frame) = 0;

    // Where the group keeps this session's entry: its shard (changed with
    // that shard's lock held, read before taking it) and its place there
    // (under the shard's lock).
    std::atomic<size_t> walkShard{0};
    size_t walkSlot = 0;

protected:
    ~CFanOutMember() = default;
};

class CFanOutGroup : public IFanOut {
public:
    CFanOutGroup(std::shared_ptr<CFramePacker> packer, std::shared_ptr<CSourceGroup> group);
    ~CFanOutGroup() override;

    CFramePacker* packer() const { return m_packer.get(); }
    // Adds the session with its source and its lane (the channel it writes
    // to among it); it is walked from the next frame.
    void add(CFanOutMember* member, ILiveStreamSource* source, const WalkLane& lane);
    // Takes the session out; once this returns no walk reaches it.
    // False when it was not in the walk.
    bool remove(const CFanOutMember* member);
    // Brings the session's own counters up to date with its turns so far,
    // for a reader of its statistics on any thread.
    void fold(const CFanOutMember* member);
    size_t size();

    void walk(int mediaIndex, CMediaFrame& frame) override;
    void dissolve() override;

private:
    // One session's entry, two lines: its lane, then who it is and what its
    // turns have counted. The walk fetches the lines a turn reads of other
    // objects a few turns ahead, so that their misses overlap.
    struct alignas(64) Entry {
        WalkLane lane;
        CFanOutMember* member;
        ILiveStreamSource* source;
        WalkTally tally;
    };
    static_assert(sizeof(Entry) == 128, "two lines an entry");
    // The sessions one share walks.
    struct alignas(64) Shard {
        std::mutex mutex;
        std::vector<Entry> entries;
        std::atomic<size_t> size{0}; // entries.size(), for a join's choice without the lock
    };
    // How many turns ahead the walk asks for a turn's lines.
    static constexpr size_t warmAhead = 3;
    // How many turns ahead it asks for the entries.
    static constexpr size_t fetchAhead = 8;
    static void foldEntry(Entry& e)
    {
        if (e.tally.frames == 0 && e.tally.bytes == 0 && e.tally.packets == 0 && !e.tally.sentVideo &&
            !e.tally.sentAudio)
            return;
        e.member->walkFold(e.tally);
        e.tally = WalkTally();
    }
    // The shard the session's entry is in, locked (the session need not be in it).
    std::unique_lock<std::mutex> lockShardOf(const CFanOutMember* member, Shard*& shard);
    std::vector<std::unique_lock<std::mutex>> lockAll();
    // Every shard's entries, the shards left empty; every shard lock held.
    std::vector<Entry> takeAll();
    // The sessions spread evenly over `shares` shards when the count of
    // shards in use is not that, or the shards have grown apart.
    void balance(size_t shares);
    void walkShard(Shard& shard, const std::shared_ptr<const PackedFrame>& packed, const CMediaFrame& frame,
                   uint64_t now);
    // Lets the sessions go: outside the walk's loop, still under the lock of
    // their shard, so that their sessions' own leave waits for it.
    void release(std::vector<Entry>& gone, const std::vector<bool>& skip, const CMediaFrame& frame);

    // One walk or dissolve at a time; nothing a write sets off takes it.
    std::mutex m_walkMutex;
    // Sessions one thread walks before a second one is woken (CSendShares::peersPerShare).
    const size_t m_perShare;
    const size_t m_shardCount;
    const std::unique_ptr<Shard[]> m_shards;
    // Shards a join may go to: changed with every shard's lock held.
    std::atomic<size_t> m_used{1};
    const std::shared_ptr<CFramePacker> m_packer;
    const std::shared_ptr<CSourceGroup> m_group;
};

} // namespace Corsa::Detail
