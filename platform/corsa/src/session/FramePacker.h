#pragma once
// Packs the frames of one source track into one packet form, once: the
// packed bytes are shared by every session sending that form. RTP packets
// are stored each behind a 4-byte interleave header already filled in for
// the channel of the first session that asked, so that the common case
// (every client on the same channel number) writes a frame with one range.

#include "Corsa/ITransformat.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "Corsa/Ts/TsOverRtp.h"
#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Corsa::Detail {

struct PackedFrame {
    CMediaFrame source;         // keeps the frame's identity while cached
    std::vector<uint8_t> bytes; // [hdr 4][rtp]...
    struct Packet {
        uint32_t offset; // of the RTP packet (its header is the 4 bytes before)
        uint32_t size;
    };
    std::vector<Packet> packets;
    // Output of a library transformat: its chunks, sent as they are.
    std::vector<CMediaFrame> chunks;
    int prefilledChannel = 0;
    bool key = false;
    bool video = false;
    uint16_t firstSequence = 0;
    uint32_t timestamp = 0;
};

class CFramePacker {
public:
    // form: 2 (and 18) standard RTP (codec from the frame), 5 private frame in RTP,
    // 3 TS in RTP, 7 TS chunks, 13 TS chunks framed as HTTP chunks. The TS
    // forms take every media of the source into one program.
    CFramePacker(int form, int maxPacket, int payloadType);

    // The packed frame (shared), null when the frame cannot be carried
    // (not a media frame, codec without RTP mapping, no memory).
    std::shared_ptr<const PackedFrame> pack(const CMediaFrame& frame, int channel, int mediaIndex = 0);

    uint32_t ssrc() const { return m_ssrc; }
    uint16_t nextSequence();
    uint32_t lastTimestamp();
    uint32_t clockRate();
    int form() const { return m_form; }
    static bool isTsForm(int form);
    // Forms made by the configured transformat procedure (library formats).
    static bool isTransformatForm(int form);
    // Every media of the source goes into one stream of this form.
    static bool isProgramForm(int form) { return isTsForm(form) || isTransformatForm(form); }
    // Transformat forms: makes the converter once (0 -> form); -1 when the
    // procedure gives none.
    int useTransformat(const TransformatCreateProc& proc, const TransformatParameterEx& sdp);
    ~CFramePacker();

private:
    bool preparePacketizer(EsCodec codec, std::span<const uint8_t> data);
    bool packTs(const CMediaFrame& frame, PackedFrame& packed, int channel);

    std::mutex m_mutex;
    int m_form;
    int m_maxPacket;
    int m_payloadType; // < 0: the codec's default
    uint32_t m_ssrc;
    uint16_t m_nextSeq;
    uint32_t m_lastTs = 0;
    EsCodec m_codec = EsCodec::none;
    std::unique_ptr<CRtpPacketizer> m_packetizer;
    std::unique_ptr<CTsFrameMuxer> m_ts;
    CTsRtpPacker m_tsRtp;
    ITransformat* m_transformat = nullptr;
    static constexpr size_t cacheSize = 4;
    std::shared_ptr<const PackedFrame> m_cache[cacheSize];
    size_t m_cacheNext = 0;
};

} // namespace Corsa::Detail
