/*
 * Packs elementary frames into 188-byte transport packets for a program of at most one video and
 * one audio stream. setStreams must come first, since writeFrame rejects a codec that is not set.
 * writeFrame puts the PAT and PMT in front when they are due, then spreads a PES header and the
 * frame data over packets. All packets, tables included, take their continuity counter from
 * writePacketHeader, so the output must be kept complete and in order.
 */
#include "Corsa/Ts/TsMuxer.h"

#include "Pes.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

namespace {
// PCR leads the PTS by this much so that a decoder's buffer has time to fill.
constexpr int64_t pcrLead = 9000;  // 100 ms at 90 kHz
// One second at 90 kHz, used only without video, where no key frame triggers the tables.
constexpr int64_t audioTablesInterval = 90000;
}  // namespace

int CTsMuxer::setStreams(EsCodec video, EsCodec audio)
{
    if ((video != EsCodec::none && !isVideoCodec(video)) ||
        (audio != EsCodec::none && !isAudioCodec(audio)) ||
        (video == EsCodec::none && audio == EsCodec::none))
        return -1;
    if (video != m_video || audio != m_audio) {
        // A receiver rereads the tables only when the 5-bit version changes, so it steps on each
        // change and wraps from 31 to 0. Setting the same codecs again changes nothing.
        m_version = uint8_t((m_version + 1) & 0x1F);
        m_tablesSent = false;
    }
    m_video = video;
    m_audio = audio;
    return 0;
}

size_t CTsMuxer::chunkSizeFor(size_t maxBytes)
{
    const size_t n = maxBytes / tsPacketSize;
    return (n ? n : 1) * tsPacketSize;
}

uint8_t& CTsMuxer::counter(uint16_t pid)
{
    switch (pid) {
    case tsPatPid: return m_ccPat;
    case tsPmtPid: return m_ccPmt;
    case tsVideoPid: return m_ccVideo;
    default: return m_ccAudio;
    }
}

// Gives the value the next packet on this PID will carry, as writePacketHeader increments after
// use. PIDs other than the three listed read the audio counter.
uint8_t CTsMuxer::continuityCounter(uint16_t pid) const
{
    switch (pid) {
    case tsPatPid: return m_ccPat;
    case tsPmtPid: return m_ccPmt;
    case tsVideoPid: return m_ccVideo;
    default: return m_ccAudio;
    }
}

void CTsMuxer::writePacketHeader(uint8_t* p, uint16_t pid, bool unitStart, bool adaptation)
{
    uint8_t& cc = counter(pid);
    p[0] = 0x47;
    p[1] = uint8_t((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = uint8_t(pid);
    // 0x30 announces an adaptation field plus payload, 0x10 payload only.
    p[3] = uint8_t((adaptation ? 0x30 : 0x10) | cc);
    cc = uint8_t((cc + 1) & 0x0F);
}

// Writes a section as a single packet, so it must fit in the 183 bytes after the header and
// pointer_field. The 0xFF fill doubles as the stuffing behind the section.
void CTsMuxer::writeSection(std::vector<uint8_t>& out, uint16_t pid, const uint8_t* section, size_t len)
{
    const size_t at = out.size();
    out.resize(at + tsPacketSize, 0xFF);
    uint8_t* p = out.data() + at;
    writePacketHeader(p, pid, true, false);
    p[4] = 0;  // pointer_field
    std::memcpy(p + 5, section, len);
}

void CTsMuxer::writeTables(std::vector<uint8_t>& out)
{
    uint8_t s[64];
    // PAT: one program, number 1.
    size_t n = 0;
    s[n++] = 0x00;
    s[n++] = 0xB0;
    s[n++] = 13;  // section_length: 5 + 4 + 4 (CRC)
    s[n++] = 0x00;
    s[n++] = 0x01;  // transport_stream_id
    s[n++] = uint8_t(0xC1 | (m_version << 1));
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = 0x01;  // program_number
    s[n++] = uint8_t(0xE0 | (tsPmtPid >> 8));
    s[n++] = uint8_t(tsPmtPid);
    uint32_t crc = crc32Mpeg(s, n);
    s[n++] = uint8_t(crc >> 24);
    s[n++] = uint8_t(crc >> 16);
    s[n++] = uint8_t(crc >> 8);
    s[n++] = uint8_t(crc);
    writeSection(out, tsPatPid, s, n);

    // PMT
    const uint16_t pcrPid = m_video != EsCodec::none ? tsVideoPid : tsAudioPid;
    const int streams = (m_video != EsCodec::none) + (m_audio != EsCodec::none);
    n = 0;
    s[n++] = 0x02;
    // Counts the bytes after the length field: 9 fixed, 5 per stream and 4 of CRC, so two streams
    // give 23 and the section is 26 bytes.
    const size_t sectionLength = 9 + 5 * streams + 4;
    s[n++] = uint8_t(0xB0 | (sectionLength >> 8));
    s[n++] = uint8_t(sectionLength);
    s[n++] = 0x00;
    s[n++] = 0x01;  // program_number
    s[n++] = uint8_t(0xC1 | (m_version << 1));
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = uint8_t(0xE0 | (pcrPid >> 8));
    s[n++] = uint8_t(pcrPid);
    s[n++] = 0xF0;
    s[n++] = 0x00;  // program_info_length
    auto addStream = [&](EsCodec codec, uint16_t pid) {
        s[n++] = streamTypeOf(codec);
        s[n++] = uint8_t(0xE0 | (pid >> 8));
        s[n++] = uint8_t(pid);
        s[n++] = 0xF0;
        s[n++] = 0x00;
    };
    if (m_video != EsCodec::none)
        addStream(m_video, tsVideoPid);
    if (m_audio != EsCodec::none)
        addStream(m_audio, tsAudioPid);
    crc = crc32Mpeg(s, n);
    s[n++] = uint8_t(crc >> 24);
    s[n++] = uint8_t(crc >> 16);
    s[n++] = uint8_t(crc >> 8);
    s[n++] = uint8_t(crc);
    writeSection(out, tsPmtPid, s, n);
}

// Appends to out and keeps what is there. Data and header are treated as one run of total bytes,
// with done as the position in it.
int CTsMuxer::writeFrame(const EsFrame& frame, std::vector<uint8_t>& out)
{
    const bool video = isVideoCodec(frame.codec);
    if (frame.codec == EsCodec::none || (video ? frame.codec != m_video : frame.codec != m_audio))
        return -1;
    if (frame.data.empty())
        return -1;

    // Must agree with the PCR PID that writeTables announces: video if present, otherwise audio.
    const bool carriesPcr = video || m_video == EsCodec::none;
    const bool key = video && frame.key;
    // Tables precede every video key frame so that a receiver can start there. Without video they
    // repeat by time, and also when the PTS jumps back, as the difference would then stay negative
    // for long.
    if (key || !m_tablesSent ||
        (m_video == EsCodec::none && frame.pts - m_lastTablesPts >= audioTablesInterval) ||
        (m_video == EsCodec::none && frame.pts < m_lastTablesPts)) {
        writeTables(out);
        m_tablesSent = true;
        m_lastTablesPts = frame.pts;
    }

    uint8_t pes[Pes::maxHeaderSize];
    const size_t pesLen = Pes::writeHeader(pes, video ? 0xE0 : 0xC0, true, frame.pts, frame.dts,
                                           frame.data.size(), true);
    if (!video && 3 + (pesLen - 6) + frame.data.size() > 0xFFFF)
        return -1;

    const uint16_t pid = video ? tsVideoPid : tsAudioPid;
    const size_t total = pesLen + frame.data.size();
    const uint8_t* body = frame.data.data();
    size_t done = 0;  // bytes of (pes header + data) written
    bool first = true;

    // Enough for the worst case: the first packet loses at most 8 bytes to the adaptation field
    // and the last may be partly filled.
    const size_t packets = total / 184 + 2;
    out.reserve(out.size() + packets * tsPacketSize);
    while (done < total) {
        const size_t at = out.size();
        out.resize(at + tsPacketSize);
        uint8_t* p = out.data() + at;

        // Adaptation field: flags byte + PCR on the first packet of a frame on
        // the PCR PID, random access mark on key frames.
        size_t afBody = 0;  // bytes after the adaptation_field_length byte
        uint8_t afFlags = 0;
        if (first && (carriesPcr || key)) {
            afBody = 1;
            if (key)
                afFlags |= 0x40;
            if (carriesPcr) {
                afFlags |= 0x10;
                afBody += 6;
            }
        }
        // With a PCR this is 8 bytes (length, flags and 6 of PCR), leaving 176 for payload.
        size_t afBytes = afBody ? afBody + 1 : 0;
        const size_t remaining = total - done;
        size_t space = 184 - afBytes;
        size_t stuffing = 0;
        // The last packet must still be 188 bytes, and the gap is filled inside the adaptation
        // field, not after the payload.
        if (remaining < space) {
            stuffing = space - remaining;
            if (afBytes == 0) {
                // The length byte alone covers one stuffing byte; the flags byte a second.
                afBytes = stuffing;
                afBody = stuffing - 1;
                // With 183 bytes left, only a length byte of 0 is added; with 182, length 1 and
                // the flags; with 100, length 83, the flags and 82 bytes of 0xFF.
                stuffing = stuffing >= 2 ? stuffing - 2 : 0;
            } else {
                afBytes += stuffing;
                afBody += stuffing;
            }
            space = remaining;
        }

        // Only the first packet has the unit start flag, by which a demuxer finds the PES header.
        writePacketHeader(p, pid, first, afBytes > 0);
        uint8_t* q = p + 4;
        if (afBytes) {
            *q++ = uint8_t(afBody);
            if (afBody) {
                *q++ = afFlags;
                if (afFlags & 0x10) {
                    // The PCR follows the decode time: a DTS of 90000 gives 81000. Times before
                    // the lead become 0, and the base wraps at 33 bits.
                    const int64_t pcrTime = (frame.dts >= 0 ? frame.dts : frame.pts) - pcrLead;
                    const uint64_t base = uint64_t(pcrTime < 0 ? 0 : pcrTime) & 0x1FFFFFFFFull;
                    q[0] = uint8_t(base >> 25);
                    q[1] = uint8_t(base >> 17);
                    q[2] = uint8_t(base >> 9);
                    q[3] = uint8_t(base >> 1);
                    // The lowest base bit, six reserved ones and the top bit of the extension,
                    // which stays 0.
                    q[4] = uint8_t(((base & 1) << 7) | 0x7E);
                    q[5] = 0;
                    q += 6;
                }
                std::memset(q, 0xFF, stuffing);
                q += stuffing;
            }
        }
        // Payload: the rest of the PES header, then the frame bytes.
        size_t left = space;
        if (done < pesLen) {
            const size_t n = std::min(left, pesLen - done);
            std::memcpy(q, pes + done, n);
            q += n;
            done += n;
            left -= n;
        }
        if (left) {
            // done still counts the PES header, so its length is taken off to index the frame
            // data.
            std::memcpy(q, body + (done - pesLen), left);
            done += left;
        }
        first = false;
    }
    return 0;
}

}  // namespace Corsa
