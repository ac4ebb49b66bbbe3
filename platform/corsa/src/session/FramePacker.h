#pragma once
// Packs the frames of one source track into one packet form, once: the
// packed bytes are shared by every session sending that form. RTP packets
// are stored each behind a 4-byte interleave header already filled in for
// the channel of the first session that asked, so that the common case
// (every client on the same channel number) writes a frame with one range.

#include "Corsa/ITransformat.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Ps/PsFrameMuxer.h"
#include "JttPacket.h"
#include "PackedBytes.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "Corsa/Ts/TsOverRtp.h"
#include "Corsa/Ts/TsTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Corsa::Detail {

struct PackedFrame {
    CMediaFrame source;         // keeps the frame's identity while cached
    PackedBytes bytes; // [hdr 4][rtp]...
    struct Packet {
        uint32_t offset; // of the RTP packet (its header is the 4 bytes before)
        uint32_t size;
    };
    std::vector<Packet> packets;
    // A packing held for viewers that start later keeps each packet's
    // payload where it already is, in the source frame it holds anyway:
    // tails[i] is where packet i's last bytes lie in source (size 0: the
    // packet is whole in bytes), and bytes holds only what comes before
    // them ([hdr 4][head]...; a packet's size still counts the whole
    // packet). Empty: every packet is whole in bytes.
    struct Tail {
        uint32_t offset;
        uint32_t size;
    };
    std::vector<Tail> tails;
    // Packet i as up to two ranges, the second empty for a packet whole in bytes.
    struct Pieces {
        const uint8_t* head;
        size_t headSize;
        const uint8_t* tail;
        size_t tailSize;
    };
    Pieces pieces(size_t i) const
    {
        const Packet& p = packets[i];
        if (tails.empty() || tails[i].size == 0) return {bytes.data() + p.offset, p.size, nullptr, 0};
        return {bytes.data() + p.offset, p.size - tails[i].size, source.getBuffer() + tails[i].offset, tails[i].size};
    }
    // Packet i copied whole to out (room for packets[i].size bytes).
    void copyPacket(size_t i, uint8_t* out) const;
    // Packet i in one piece: where it is, or copied into scratch.
    const uint8_t* whole(size_t i, std::vector<uint8_t>& scratch) const;
    // Output of a library transformat: its chunks, sent as they are.
    std::vector<CMediaFrame> chunks;
    int prefilledChannel = 0;
    bool key = false;
    bool video = false;
    uint16_t firstSequence = 0;
    uint32_t timestamp = 0;
};

// Lines of one session's state that its send of a frame reads. Sessions
// sharing a packer (a converter, or the group's RTP packing) ask it for
// each frame in the same order (the source calls them in turn), so the
// packer keeps each one's lines by its place in that order and hands a
// session the lines of the one after it, to be fetched while this one
// writes. Addresses only: nothing is read through them, so one that has
// gone stale costs a wasted fetch, never a fault.
struct alignas(64) WarmLines {
    // Two cache lines: an RTSP viewer names ten lines, at most thirteen.
    static constexpr size_t count = 16;
    const void* at[count] = {};
};

class CFramePacker {
public:
    // form: 2 standard RTP (codec from the frame), 5 private frame in RTP,
    // 3 TS in RTP, 7 TS chunks, 13 TS chunks framed as HTTP chunks, 4 and 18
    // PS in RTP (one pack per frame, marker on its last packet), 6 the
    // private stream ('$' ch u32 length frame) cut into 1440-byte datagrams,
    // 16 JT/T 1078 packets (video and audio of the source on one flow;
    // SIM number 0, logical channel 1), 17 every media of the source as
    // form 5 in one RTP stream.
    // The TS and PS forms take every media of the source into one program.
    // ntp (standard RTP forms 2 and 5): the first packet of every frame
    // carries the sender's 64-bit NTP time in a one-byte header extension
    // (RFC 6051 / RFC 8285, id 1), so a receiver can place it without
    // waiting for a sender report.
    CFramePacker(int form, int maxPacket, int payloadType, bool ntp = false);
    static constexpr size_t ntpExtensionSize = 16;
    static constexpr uint8_t ntpExtensionId = 1;

    // The packed frame (shared), null when the frame cannot be carried
    // (not a media frame, codec without RTP mapping, no memory).
    // mine: the asking session's lines, whose successor's are fetched (see
    // WarmLines).
    std::shared_ptr<const PackedFrame> pack(const CMediaFrame& frame, int channel, int mediaIndex = 0,
                                            const WarmLines* mine = nullptr);

    uint32_t ssrc() const { return m_ssrc; }
    // Sample-based audio (G.711) in packets of at most ms milliseconds
    // (0: as many samples as fit); for peers that take only short packets.
    void setAudioPacketMs(int ms) { m_audioPacketMs = ms > 0 ? ms : 0; }
    // Before the first frame: the SSRC of the RTP forms, and the SIM number
    // and logical channel of the JT/T 1078 form.
    void setSsrc(uint32_t ssrc);
    void setJttAddress(const uint8_t (&sim)[6], uint8_t channel);
    uint16_t nextSequence();
    uint32_t lastTimestamp();
    uint32_t clockRate();
    int form() const { return m_form; }
    static bool isTsForm(int form);
    static bool isPsForm(int form) { return form == formPsOverRtp || form == formRtpLengthPrefixed; }
    static bool isJttForm(int form) { return form == formJtt1078; }
    // Forms made by the configured transformat procedure (library formats).
    static bool isTransformatForm(int form);
    // Forms whose converter belongs to one media session (its sequence
    // headers start that player's stream, its clock counts from that
    // player's start): never shared in the source group.
    static bool isSessionForm(int form) { return form == formRtmp || form == formFlv; }
    // Every media of the source goes into one stream of this form.
    // Raw payload (8) stays per track: each media keeps its own channel.
    static bool isProgramForm(int form)
    {
        return isTsForm(form) || isPsForm(form) || isJttForm(form) || form == formMediaMix ||
               (isTransformatForm(form) && form != formRaw);
    }
    // Private frames cut into RTP payloads: form 5 per track, and the mixed
    // form 17 that carries every media of the source in one RTP stream (the
    // frames say their kind themselves).
    static bool isPrivateRtpForm(int form) { return form == formRtpPrivate || form == formMediaMix; }
    static constexpr size_t datagramSize = 1440;
    // Transformat forms: makes the converter once (0 -> form); -1 when the
    // procedure gives none.
    int useTransformat(const TransformatCreateProc& proc, const TransformatParameterEx& sdp);
    // Keeps the last frames (about two seconds of them) so that packets a
    // receiver asks for again can be found: the packet of that sequence
    // number (its frame keeps it alive), or null.
    void enableHistory();
    std::shared_ptr<const PackedFrame> findPacket(uint16_t sequence, PackedFrame::Packet& packet);
    // An option for the converter (after useTransformat); -1 without one.
    int setTransformatOption(const char* name, const void* value, int len);
    // What the converter still holds (the last fMP4 fragment of a file),
    // taken out at the end of the source's play; empty without one.
    std::vector<CMediaFrame> flushTransformat();
    // A fresh converter of the same kind (after a seek: nothing the old
    // position left in it may reach the new one).
    void restartTransformat();
    // A new SDP (or seek record) for the converter.
    void updateParameter(const TransformatParameterEx& param);
    // Whether the frame is one of the last packed or of the GOPs kept (a
    // session that starts at it can still take its packing).
    bool holds(const CMediaFrame& frame);
    // Per-session forms: more than one session sends this converter's
    // output. From then on a frame older than the last packed of its medium
    // is refused instead of being fed again, which would set the converter's
    // clock back for every session.
    void markShared();
    bool shared() const { return m_shared.load(std::memory_order_relaxed); }
    // Whether the converter has gone past the frame: it is not among the
    // last packed and is older than the last packed of its medium.
    bool isBehind(const CMediaFrame& frame);
    // Nothing has been fed to the converter yet.
    bool packedNothing();
    // A session whose start may still send the GOP under way (from the
    // source group's held frames) pins the packer: while any pin is held
    // the packings of the GOP before the newest key frame stay, since such
    // a start can still ask for them after another thread packed that key
    // frame. With none held only its last few stay (a viewer playing along
    // a little behind may still ask for them), until the new GOP is a few
    // frames old, with the encoder frames they keep (the first viewer's
    // memory).
    class CGopPin {
    public:
        explicit CGopPin(std::shared_ptr<CFramePacker> packer);
        ~CGopPin();
        CGopPin(const CGopPin&) = delete;
        CGopPin& operator=(const CGopPin&) = delete;

    private:
        std::shared_ptr<CFramePacker> m_packer;
    };
    static constexpr size_t gopBeforeGraceFrames = 8;
    // A converter no later start can join (a session's own, made when it
    // fell out of a shared one) is only ever asked for the frame after its
    // last: it keeps no GOP, and of its last packings only the newest. One
    // per player that fell out, each holding up to a GOP of whole packings,
    // was most of what a crowd of RTMP players held. Before the first frame.
    void keepForOneSession();
    // How many packed frames are held for new viewers (both GOPs), for tests.
    size_t gopFramesHeld();
    ~CFramePacker();

private:
    bool preparePacketizer(EsCodec codec, std::span<const uint8_t> data);
    bool packTs(const CMediaFrame& frame, PackedFrame& packed, int channel);
    bool packPs(const CMediaFrame& frame, PackedFrame& packed, int channel);
    bool packDatagrams(const CMediaFrame& frame, PackedFrame& packed, int channel);
    bool packJtt(const CMediaFrame& frame, PackedFrame& packed);
    // held: the form of it kept for later starts (null: packed itself).
    void remember(const std::shared_ptr<const PackedFrame>& packed,
                  const std::shared_ptr<const PackedFrame>& held = nullptr);
    const std::shared_ptr<const PackedFrame>* cached(const CMediaFrame& frame) const;
    const std::shared_ptr<const PackedFrame>* packedEarlier(const CMediaFrame& frame) const;

    std::mutex m_mutex;
    int m_form;
    int m_maxPacket;
    int m_payloadType; // < 0: the codec's default
    bool m_ntp;
    std::atomic<int> m_audioPacketMs{0};
    uint32_t m_ssrc;
    uint16_t m_nextSeq;
    uint32_t m_lastTs = 0;
    EsCodec m_codec = EsCodec::none;
    std::unique_ptr<CRtpPacketizer> m_packetizer;
    std::unique_ptr<CTsFrameMuxer> m_ts;
    CTsRtpPacker m_tsRtp;
    std::unique_ptr<CPsFrameMuxer> m_ps;
    std::unique_ptr<CRtpFragmentPacketizer> m_psRtp;
    uint32_t m_datagramSeq = 0;
    std::unique_ptr<CJttPacker> m_jtt;
    ITransformat* m_transformat = nullptr;
    TransformatCreateProc m_transformatProc;
    TransformatParameterEx m_transformatSdp;
    // The last packed frames, found again by the other sessions of the
    // form. Sessions sharing a per-session form's converter may be fed by
    // threads of their own that run a little apart, so a shared one keeps
    // more.
    static constexpr size_t cacheSize = 4;
    static constexpr size_t sessionFormCacheSize = 64;
    std::vector<std::shared_ptr<const PackedFrame>> m_cache;
    size_t m_cacheNext = 0;
    bool m_history = false;
    std::atomic<bool> m_shared{false};
    uint64_t m_lastPackedPts[2] = {0, 0}; // audio, video (transformat forms)
    bool m_packedAny[2] = {false, false};
    // Records mine as the next turn of this thread's order for the packing;
    // every warmGroup-th turn fetches the lines of the warmGroup turns after it.
    void warmNext(const WarmLines* mine, const PackedFrame* packing);
    // The newest of m_cache (what remember put last), null when none.
    const std::shared_ptr<const PackedFrame>* newest() const;
    // remember, and the packing's askers start their order again.
    void rememberFresh(const std::shared_ptr<const PackedFrame>& packed, const WarmLines* mine,
                       const std::shared_ptr<const PackedFrame>& held = nullptr);
    static constexpr size_t maxWarm = 4096; // turns an order keeps
    static constexpr size_t warmGroup = 8;  // askers whose lines are asked for together
    // What was packed since the last video key frame (as long as the
    // source group holds a GOP for new viewers: the same bounds), found
    // again when a new viewer is sent those frames.
    std::deque<std::shared_ptr<const PackedFrame>> m_gopPacked;
    std::deque<std::shared_ptr<const PackedFrame>> m_gopPackedBefore; // the GOP before it, whole
    size_t m_gopPackedBytes = 0;
    size_t m_gopPins = 0;
    bool m_keepGop = true;
    static constexpr size_t maxGopPackedFrames = 600;
    static constexpr size_t maxGopPackedBytes = 16u << 20;
    // The tails the packetizer reported for the frame being packed (kept
    // for its storage).
    std::vector<PackedFrame::Tail> m_tailsFound;
    std::deque<std::shared_ptr<const PackedFrame>> m_recent;
    size_t m_recentBytes = 0;
    static constexpr size_t maxRecentFrames = 128;
    static constexpr size_t maxRecentBytes = 8u << 20;
};

} // namespace Corsa::Detail
