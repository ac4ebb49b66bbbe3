/*
 * Turns a transport stream, delivered in pieces of any size, into elementary stream frames passed
 * to a callback. input cuts the bytes into 188-byte packets, and packet sends each payload either
 * to the table sections or to the PES buffer of its stream. The PAT gives the PMT PID and the PMT
 * fills the stream list, so elementary data is ignored until both have arrived. finishPes turns a
 * collected PES into one frame, or into several for AAC. Call flush at the end of the input, since
 * a PES without a stated length is otherwise closed only by the next one.
 */
#include "Corsa/Ts/TsDemuxer.h"

#include "Pes.h"

#include <cstring>

namespace Corsa {

// Returns to the state before any PAT, timestamps included; m_stats keeps counting.
void CTsDemuxer::reset()
{
    m_carryLen = 0;
    m_pmtPid = -1;
    m_patSection.clear();
    m_pmtSection.clear();
    m_streams.clear();
    m_pes.clear();
    m_lastPts = 0;
    m_unwrap.reset();
}

int CTsDemuxer::streamIndex(uint16_t pid) const
{
    for (size_t i = 0; i < m_streams.size(); ++i)
        if (m_streams[i].pid == pid)
            return int(i);
    return -1;
}

// Returns -1 if anything in this call was damaged, but still works through the remaining bytes, so
// frames may have been delivered as well.
int CTsDemuxer::input(std::span<const uint8_t> bytes)
{
    int result = 0;
    size_t pos = 0;
    // Complete the packet left over from the last call first. After a 200-byte input 12 bytes are
    // carried, so the next call takes up to 176.
    if (m_carryLen) {
        const size_t take = std::min(tsPacketSize - m_carryLen, bytes.size());
        std::memcpy(m_carry + m_carryLen, bytes.data(), take);
        m_carryLen += take;
        pos = take;
        if (m_carryLen < tsPacketSize)
            return 0;
        m_carryLen = 0;
        if (packet(m_carry) < 0)
            result = -1;
    }
    while (pos < bytes.size()) {
        if (bytes[pos] != 0x47) {
            // Lost sync: skip to the next sync byte and report the damage.
            ++m_stats.syncErrors;
            result = -1;
            while (pos < bytes.size() && bytes[pos] != 0x47)
                ++pos;
            continue;
        }
        if (bytes.size() - pos < tsPacketSize) {
            // The sync byte was checked above, so a carried packet always begins with 0x47.
            m_carryLen = bytes.size() - pos;
            std::memcpy(m_carry, bytes.data() + pos, m_carryLen);
            break;
        }
        if (packet(bytes.data() + pos) < 0)
            result = -1;
        pos += tsPacketSize;
    }
    return result;
}

int CTsDemuxer::packet(const uint8_t* p)
{
    ++m_stats.packets;
    if (p[1] & 0x80)  // transport_error_indicator
        return 0;
    const bool unitStart = p[1] & 0x40;
    const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    const int afc = (p[3] >> 4) & 0x03;
    const int cc = p[3] & 0x0F;
    size_t start = 4;
    bool discontinuity = false;
    bool randomAccess = false;
    if (afc == 2 || afc == 3) {
        const size_t afLen = p[4];
        // The field may fill the packet (5 + 183 = 188) when there is no payload, but must leave
        // at least one byte (5 + 182 = 187) when there is one.
        if (afLen > 183 || (afc == 3 && afLen > 182))
            return -1;
        if (afLen) {
            discontinuity = p[5] & 0x80;
            randomAccess = p[5] & 0x40;
        }
        start = 5 + afLen;
    }
    // The continuity counter does not advance on packets without payload, so they must leave
    // before the check below.
    if (afc == 0 || afc == 2)
        return 0;
    std::span<const uint8_t> payload(p + start, tsPacketSize - start);

    if (pid == tsPatPid || (m_pmtPid >= 0 && pid == m_pmtPid))
        return sectionPayload(pid == tsPatPid ? m_patSection : m_pmtSection, pid == tsPatPid, unitStart, payload);

    const int index = streamIndex(pid);
    if (index < 0)
        return 0;
    PesState& st = m_pes[size_t(index)];
    int result = 0;
    // A negative lastCc means there is nothing to compare with yet, and a signalled discontinuity
    // permits a jump. Otherwise 15 must be followed by 0.
    if (st.lastCc >= 0 && !discontinuity) {
        if (cc == st.lastCc)
            return 0;  // duplicate packet
        if (cc != ((st.lastCc + 1) & 0x0F)) {
            ++m_stats.continuityErrors;
            // Later packets of this PES are dropped until a unit start; if this packet is itself a
            // unit start, collection resumes right here.
            st.active = false;  // the PES in progress lost bytes
            st.buf.clear();
        }
    }
    st.lastCc = cc;

    if (unitStart) {
        // This closes a PES whose length field was 0, as its end shows only when the next one
        // starts.
        if (st.active && finishPes(size_t(index)) < 0)
            result = -1;
        st.buf.clear();
        st.active = true;
        st.randomAccess = randomAccess;
    } else if (!st.active) {
        return result;
    }
    if (st.buf.size() + payload.size() > m_maxFrame) {
        ++m_stats.badPes;
        st.active = false;
        st.buf.clear();
        return -1;
    }
    st.buf.insert(st.buf.end(), payload.begin(), payload.end());
    // A PES of known length ends as soon as its bytes are in.
    if (st.buf.size() >= 6) {
        // Bytes 4 and 5 hold the number of bytes after the first six: a length of 200 completes at
        // 206. Zero means unbounded.
        const size_t len = (size_t(st.buf[4]) << 8) | st.buf[5];
        if (len && st.buf.size() >= 6 + len) {
            if (finishPes(size_t(index)) < 0)
                result = -1;
            // Inactive now, so the next unit start does not deliver the same PES twice.
            st.active = false;
            st.buf.clear();
        }
    }
    return result;
}

// Gathers one section in buf and parses it when whole. The result is -1 only for bad framing or
// size; the parsers drop a section with a wrong CRC silently.
int CTsDemuxer::sectionPayload(std::vector<uint8_t>& buf, bool pat, bool unitStart,
                               std::span<const uint8_t> payload)
{
    // Tables may span packets: collect a section until its length is in.
    constexpr size_t maxSection = 1024;  // 3 + the 10-bit section_length limit
    auto complete = [&]() {
        if (buf.size() < 3)
            return 0;
        if (buf[0] == 0xFF) {  // stuffing after the last section
            buf.clear();
            return 0;
        }
        const size_t len = 3 + ((size_t(buf[1] & 0x0F) << 8) | buf[2]);
        if (len > maxSection) {
            buf.clear();
            return -1;
        }
        if (buf.size() < len)
            return 0;
        const std::span<const uint8_t> section(buf.data(), len);
        if (pat)
            parsePat(section);
        else
            parsePmt(section);
        buf.clear();
        return 0;
    };
    if (unitStart) {
        if (payload.empty())
            return -1;
        // The pointer counts the bytes that still belong to the previous section; with 0 the new
        // section starts at payload[1].
        const size_t pointer = payload[0];
        if (1 + pointer > payload.size())
            return -1;
        int result = 0;
        if (!buf.empty()) {
            buf.insert(buf.end(), payload.begin() + 1, payload.begin() + long(1 + pointer));
            result = complete();
            // Whatever is still incomplete here can never be finished, because a new section
            // follows.
            buf.clear();
        }
        buf.assign(payload.begin() + long(1 + pointer), payload.end());
        return complete() < 0 ? -1 : result;
    }
    // A continuation whose beginning was not seen is useless.
    if (buf.empty())
        return 0;
    if (buf.size() + payload.size() > maxSection + tsPacketSize) {
        buf.clear();
        return -1;
    }
    buf.insert(buf.end(), payload.begin(), payload.end());
    return complete();
}

void CTsDemuxer::parsePat(std::span<const uint8_t> s)
{
    if (s.size() < 8 || s[0] != 0x00)
        return;
    const size_t len = (size_t(s[1] & 0x0F) << 8) | s[2];
    // Running the CRC over the section together with its stored CRC gives 0 when it is intact. The
    // minimum of 9 is 5 header bytes plus 4 of CRC.
    if (len < 9 || 3 + len > s.size() || crc32Mpeg(s.data(), 3 + len) != 0)
        return;
    // Stops ahead of the CRC: with a length of 13 the entries end at 12, leaving just the one at
    // 8. Program 0 names the network PID, so the first other program is taken.
    for (size_t i = 8; i + 4 <= 3 + len - 4; i += 4) {
        const uint16_t program = uint16_t((s[i] << 8) | s[i + 1]);
        const uint16_t pid = uint16_t(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
        if (program != 0) {
            m_pmtPid = pid;
            return;
        }
    }
}

void CTsDemuxer::parsePmt(std::span<const uint8_t> s)
{
    if (s.size() < 12 || s[0] != 0x02)
        return;
    const size_t len = (size_t(s[1] & 0x0F) << 8) | s[2];
    if (len < 13 || 3 + len > s.size() || crc32Mpeg(s.data(), 3 + len) != 0)
        return;
    const size_t end = 3 + len - 4;
    const size_t infoLen = (size_t(s[10] & 0x0F) << 8) | s[11];
    std::vector<StreamInfo> found;
    for (size_t i = 12 + infoLen; i + 5 <= end;) {
        StreamInfo info;
        info.streamType = s[i];
        info.pid = uint16_t(((s[i + 1] & 0x1F) << 8) | s[i + 2]);
        info.codec = codecOfStreamType(info.streamType);
        const size_t esInfo = (size_t(s[i + 3] & 0x0F) << 8) | s[i + 4];
        // Step over the descriptors before the codec test, so that unsupported streams are skipped
        // by their full size.
        i += 5 + esInfo;
        if (info.codec != EsCodec::none)
            found.push_back(info);
    }
    // The same PMT repeats before every key frame; keep collected PES then.
    bool same = found.size() == m_streams.size();
    for (size_t k = 0; same && k < found.size(); ++k)
        same = found[k].pid == m_streams[k].pid && found[k].codec == m_streams[k].codec;
    if (same)
        return;
    m_streams = std::move(found);
    // m_pes runs parallel to m_streams by index, so both are replaced together and any PES in
    // progress is dropped.
    m_pes.assign(m_streams.size(), PesState{});
}

// Delivers the PES in st.buf without clearing it; the callers do that afterwards. Frame data
// points into this buffer, so it is valid only during the callback.
int CTsDemuxer::finishPes(size_t index)
{
    PesState& st = m_pes[index];
    const StreamInfo info = m_streams[index];
    Pes::Header h;
    if (!Pes::parseHeader(st.buf, h)) {
        ++m_stats.badPes;
        return -1;
    }
    size_t end = st.buf.size();
    if (h.packetLength) {
        if (6 + h.packetLength > st.buf.size()) {
            ++m_stats.badPes;  // truncated: the next PES started early
            return -1;
        }
        end = 6 + h.packetLength;
    }
    if (h.pts >= 0) {
        const int64_t raw = h.pts;
        h.pts = m_unwrap(raw);
        // Only the PTS goes through m_unwrap. The DTS is placed relative to it from the raw
        // values, which keeps both on one timeline.
        h.dts = h.dts >= 0 ? h.pts + ptsDelta(h.dts, raw) : -1;
    }
    // A PES without a PTS takes the last one seen, which is shared by all streams.
    const int64_t pts = h.pts >= 0 ? h.pts : m_lastPts;
    m_lastPts = pts;
    std::span<const uint8_t> payload(st.buf.data() + h.headerSize, end - h.headerSize);
    if (payload.empty())
        return 0;
    if (isVideoCodec(info.codec)) {
        EsFrame f;
        f.codec = info.codec;
        f.pts = pts;
        f.dts = h.dts >= 0 ? h.dts : pts;
        f.key = st.randomAccess || esIsKeyFrame(info.codec, payload);
        f.data = payload;
        ++m_stats.frames;
        if (m_proc)
            m_proc(f);
        return 0;
    }
    return emitAudio(info.codec, payload, pts);
}

int CTsDemuxer::emitAudio(EsCodec codec, std::span<const uint8_t> payload, int64_t pts)
{
    EsFrame f;
    f.codec = codec;
    f.key = true;
    f.pts = pts;
    f.dts = pts;
    if (codec != EsCodec::aac) {
        f.data = payload;
        ++m_stats.frames;
        if (m_proc)
            m_proc(f);
        return 0;
    }
    // One PES may hold several ADTS frames. Times are computed from k rather than summed, so
    // rounding does not build up: at 44100 Hz the offsets are 0, 2089, 4179.
    for (int64_t k = 0; !payload.empty(); ++k) {
        uint32_t rate = 0;
        const size_t len = adtsFrameLength(payload, &rate);
        if (len == 0 || len > payload.size()) {
            ++m_stats.badPes;
            return -1;
        }
        f.data = payload.first(len);
        f.pts = pts + k * 1024 * 90000 / rate;
        f.dts = f.pts;
        ++m_stats.frames;
        if (m_proc)
            m_proc(f);
        payload = payload.subspan(len);
    }
    return 0;
}

// Delivers what is still collected and drops a partial packet. The stream list and continuity
// counters stay.
int CTsDemuxer::flush()
{
    int result = 0;
    for (size_t i = 0; i < m_pes.size(); ++i) {
        if (m_pes[i].active && finishPes(i) < 0)
            result = -1;
        m_pes[i].active = false;
        m_pes[i].buf.clear();
    }
    m_carryLen = 0;
    return result;
}

}  // namespace Corsa
