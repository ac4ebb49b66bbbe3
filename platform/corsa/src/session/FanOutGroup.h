#pragma once
// The sessions that send one shared per-session-form converter's output and
// take their source's frames together (Corsa/Session/FanOut.h): the frame is
// packed once per walk, then each session in turn writes it to its
// connection. One group per shared converter, found through the source group.

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Session/FanOut.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FramePacker.h"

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

// What a session in the walk does with a frame.
class CFanOutMember {
public:
    // Outcomes of walkSend.
    enum WalkResult : int {
        walkSent = 1,
        walkRefused = 0,   // the peer could not take it: noted, the session leaves and skips the frame
        walkStepOut = -1,  // the session leaves; its own path takes this frame
    };
    // The packed frame to this session's peer; what it sent is counted in tally.
    virtual int walkSend(const std::shared_ptr<const PackedFrame>& packed, const CMediaFrame& frame,
                         uint64_t nowMs, WalkTally& tally) = 0;
    // Adds a tally to the session's own counters (under the group's lock).
    virtual void walkFold(const WalkTally& tally) = 0;
    // The walk let the session go (after walkSend said so, or dissolve).
    virtual void walkLeft(bool skipFrame, const CMediaFrame& frame) = 0;
    // Lines walkSend reads (at most room), fetched ahead of the session's turn.
    virtual size_t walkLines(const void** out, size_t room) const = 0;

    // Where the group keeps this session's entry (under the group's lock).
    size_t walkSlot = 0;

protected:
    ~CFanOutMember() = default;
};

class CFanOutGroup : public IFanOut {
public:
    CFanOutGroup(std::shared_ptr<CFramePacker> packer, std::shared_ptr<CSourceGroup> group);
    ~CFanOutGroup() override;

    CFramePacker* packer() const { return m_packer.get(); }
    // Adds the session with its source and the channel it writes to; it is
    // walked from the next frame.
    void add(CFanOutMember* member, ILiveStreamSource* source, CTransportChannelInterleave* channel);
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
    // One session's turn: what the walk asks for two turns ahead sits in
    // the entry itself, so the misses of the sessions' scattered state
    // overlap instead of coming one after another.
    static constexpr size_t maxLines = 16;
    struct Entry {
        CFanOutMember* member;
        ILiveStreamSource* source;
        CTransportChannelInterleave* channel;
        WalkTally tally;
        const void* lines[maxLines];
    };
    static void foldEntry(Entry& e)
    {
        if (e.tally.frames == 0 && e.tally.bytes == 0 && e.tally.packets == 0 && !e.tally.sentVideo &&
            !e.tally.sentAudio)
            return;
        e.member->walkFold(e.tally);
        e.tally = WalkTally();
    }
    // Lets the sessions go: outside the walk's loop, still under the lock,
    // so that their sessions' own leave waits for it.
    void release(std::vector<Entry>& gone, const std::vector<bool>& skip, const CMediaFrame& frame);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    const std::shared_ptr<CFramePacker> m_packer;
    const std::shared_ptr<CSourceGroup> m_group;
};

} // namespace Corsa::Detail
