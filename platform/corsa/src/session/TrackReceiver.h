#pragma once
// The receive side of one track: what the transport channel hands over
// (RTP packets, TS units, datagrams of a private stream, whole private
// frames) in, private frames out, with the loss counters that the
// statistics and events read. One thread at a time (the channel's reactor
// thread, or the engine tick under the track's receive lock).

#include "Corsa/MediaFrame.h"
#include "Corsa/Ps/PsFrameDemuxer.h"
#include "Corsa/Rtp/RtpReceiver.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Corsa/Ts/TsFrameDemuxer.h"
#include "JttPacket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corsa {
class CSdpParser;
}

namespace Corsa::Detail {

class CTrackReceiver {
public:
    using FrameOut = std::function<void(CMediaFrame&)>;

    enum Payload { payloadWhole, payloadPrivate, payloadCodec, payloadTs, payloadPs, payloadPrivateStream, payloadJtt };

    static bool carriesRtp(int form);

    CTrackReceiver();
    ~CTrackReceiver();
    // 0, or -1 when the form (or the SDP's codec) cannot be received.
    int setUp(int form, int track, const std::string& sdp);
    // As above with the SDP parsed already (null: none, or not readable), so
    // an owner of many receivers of one description parses it once.
    int setUp(int form, int track, const CSdpParser* sdp);
    void input(const CMediaFrame& packet, uint64_t nowUs, const FrameOut& out);
    // The stream ended here: a TS or PS unit still being collected goes out.
    void flush(const FrameOut& out);
    // Time passes: packets held for reordering that waited too long go on.
    void poll(uint64_t nowUs, const FrameOut& out);

    Payload payload() const { return m_payload; }
    bool isRtp() const { return m_rtp != nullptr; }
    CRtpReceiver* rtp() { return m_rtp.get(); }
    uint32_t clockRate() const { return m_clockRate; }
    EsCodec codec() const { return m_codec; }

    // Frames with packets missing go on (marked damaged nowhere but here)
    // instead of being dropped.
    void setKeepDamaged(bool keep);
    // Sequence gaps are remembered for retransmission requests.
    void setNack(bool on) { m_nack = on; }
    std::vector<uint16_t> takeMissing() { return std::exchange(m_missing, {}); }

    uint64_t packetsLost() const;
    uint64_t framesLost() const;
    uint32_t jitter() const; // RTP clock units
    uint32_t senderSsrc() const { return m_rtp ? m_rtp->getSenderSsrc() : 0; }
    uint16_t lastSequence() const { return m_lastSeq; }
    uint32_t lastTimestamp() const { return m_lastTs; }

    // Frames at most this large are put together (bigger ones are dropped).
    static constexpr size_t maxFrameBytes = 8u << 20;

private:
    void fromRtp(const RtpFrame& rf, const FrameOut& out);
    void fromPrivateStream(const uint8_t* p, size_t n, const FrameOut& out);
    void fromJtt(std::span<const uint8_t> bytes, const FrameOut& out);
    void deliverPrivate(std::span<const uint8_t> bytes, int64_t ptsMs, const FrameOut& out);
    uint64_t ticksOf(uint32_t timestamp);

    int m_form = 0;
    int m_track = 0;
    Payload m_payload = payloadWhole;
    std::unique_ptr<CRtpReceiver> m_rtp;
    std::unique_ptr<CTsFrameDemuxer> m_ts;
    std::unique_ptr<CPsFrameDemuxer> m_ps;
    std::unique_ptr<CJttAssembler> m_jtt;
    CPrivateFrameBuilder m_builder;
    EsCodec m_codec = EsCodec::none;
    uint32_t m_clockRate = 90000;
    const FrameOut* m_out = nullptr; // the demuxers' target during one input call
    // Made once, not per packet: it hands RTP frames on to m_out.
    RtpFrameSink m_rtpSink;
    // Running time of the track from its first time stamp (wraps kept).
    bool m_haveFirstTs = false;
    uint32_t m_firstTs = 0;
    uint32_t m_prevTs = 0;
    uint64_t m_tsBase = 0;
    uint16_t m_lastSeq = 0;
    uint32_t m_lastTs = 0;
    uint64_t m_framesLost = 0; // beyond what the RTP depacketizer counts
    std::vector<uint8_t> m_stream; // private stream bytes not yet a whole frame
    bool m_nack = false;
    bool m_keepDamaged = false;
    bool m_haveHigh = false;
    uint16_t m_highSeq = 0;
    std::vector<uint16_t> m_missing;
    static constexpr size_t maxMissing = 512;
};

} // namespace Corsa::Detail
