/*
 * Turns FLV tags into private frames, with one parser for video, one for audio and the frame
 * building in their base class. Input takes one tag: a sequence header is stored as parameter sets
 * or as an ADTS header, and a data tag is joined with what was stored and written through
 * buildFrame, so for video and AAC the sequence header has to come first. SetFrameInfo then reads
 * the finished header back to set type, time and sequence on the frame, and GetFrame hands the
 * result out once. The video parser can also turn an SEI message into a separate assist frame.
 */
#include "Rtmp/Transformat/FlvParser.h"

#include "Corsa/Codec/NalUnits.h"
#include "Flv/FlvCodes.h"
#include "Corsa/Codec/SpsAnalyse.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtmp/Protocol/RtmpBytes.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// SEI payload types that carry the assist record.
constexpr int seiUserDataUnregistered = 5;
constexpr int seiPrivateAssist = 240;

constexpr uint8_t startCode[4] = {0, 0, 0, 1};
// The ADTS length field has 13 bits, so 8191 is the largest frame it can state, its 7 header bytes
// included.
constexpr uint32_t maxAdtsFrame = 8191;

// The two SEI user-data kinds that carry assist values.
constexpr uint8_t assistUuidA[16] = {0x54, 0x8F, 0x83, 0x97, 0xF3, 0x23, 0x97, 0x4B,
                                     0xB7, 0xC7, 0x4F, 0x3A, 0xB5, 0x6E, 0x89, 0x52};
constexpr uint8_t assistUuidB[16] = {0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                                     0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xAA, 0xAA};

// Maps the 4-bit sampling index of an AudioSpecificConfig to the rate code the builder takes.
// Index 4 (44100 Hz) gives 8; indices 12 to 15 have no entry and fall back to 2.
int rateCodeOfIndex(int index)
{
    static const int codes[] = {10, 2, 13, 9, 8, 7, 2, 6, 4, 2, 3, 2};
    return index >= 0 && index < 12 ? codes[index] : 2;
}

int32_t le32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
// The product is formed in 64 bits, since a 32-bit value times 36 can overflow. The division drops
// the fraction: 1001 becomes 360.
int32_t scaled(const uint8_t* p) { return static_cast<int32_t>(static_cast<int64_t>(le32(p)) * 36 / 100); }

void putFloat(uint8_t* rec, size_t at, float v) { std::memcpy(rec + at, &v, sizeof v); }
void putInt(uint8_t* rec, size_t at, int32_t v) { std::memcpy(rec + at, &v, sizeof v); }

} // namespace

// ---------------------------------------------------------------- base

int CFLVParser::Input(const uint8_t*, int) { return -1; }

Corsa::CMediaFrame CFLVParser::GetFrame() { return Corsa::CMediaFrame(); }

CFLVParser* CFLVParser::Create(int encodeType)
{
    if (encodeType == FlvParserKind::video)
        return new (std::nothrow) CFLVParserH26X();
    if (encodeType == FlvParserKind::audio)
        return new (std::nothrow) CFLVParserAAC();
    FLUMEN_LOG(logError, "CFLVParser::Create encType: %d unsupported!\n", encodeType);
    return nullptr;
}

// Copies fields of the header that Make has written to the frame, so it can only run after
// buildFrame. It also advances m_pts and m_lastMs, so it should run once per frame, in output
// order.
int CFLVParser::SetFrameInfo(Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || !frame.getBuffer() || frame.size() < Corsa::OXLayout::headerSize) {
        FLUMEN_LOG(logError, "[%p], invalid frame\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::OXFrameHeader head;
    Corsa::COXFrame::ReadHeader(frame.getBuffer(), frame.size(), head);
    switch (head.type) {
    case Corsa::OXLayout::typeAudio:
        frame.setType(Corsa::FrameType::audio);
        break;
    case Corsa::OXLayout::typePVideo:
        frame.setType(Corsa::FrameType::videoP);
        break;
    case Corsa::OXLayout::typeKeyVideo:
    case Corsa::OXLayout::typeKeyVideoAlt:
        frame.setType(Corsa::FrameType::videoI);
        break;
    case Corsa::OXLayout::typeBVideo:
        frame.setType(Corsa::FrameType::videoB);
        break;
    case Corsa::OXLayout::typeAssist:
        if (head.subType == Corsa::OXLayout::assistGps)
            frame.setType(Corsa::FrameType::assistG);
        break;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport frame type: %x\n", static_cast<void*>(this), head.type);
        break;
    }
    const uint64_t seconds = Corsa::dateTimeToSeconds(head.dateTime);
    const uint16_t ms = head.msCounter;
    // The first frame sets the base from whole seconds and the 16-bit millisecond counter. Later
    // frames add just the counter's advance, taken modulo 65536 so that a wrap does no harm: from
    // 65530 to 10 the cast gives 16. A gap of 65536 ms or more loses whole multiples of 65536.
    if (m_pts == 0)
        m_pts = seconds * 1000 + ms;
    else
        m_pts += static_cast<uint16_t>(ms - m_lastMs);
    m_lastMs = ms;
    frame.setPts(m_pts);
    frame.setUtc(static_cast<double>(seconds));
    frame.setSequence(static_cast<int32_t>(head.sequence));
    return 0;
}

// SetLength gives the total and the header size, fill writes the payload behind the header, and
// Make completes the buffer. The fill must write exactly payloadLen bytes, and type, time and
// sequence have to be set on the builder before the call. It returns -1 on failure, with out
// emptied if the allocation was what failed.
template <class Fill>
int CFLVParser::buildFrame(Corsa::COXFrame& builder, Corsa::CMediaFrame& out, int payloadLen, Fill fill)
{
    int headLen = 0;
    const int total = builder.SetLength(payloadLen, headLen);
    if (total < 1) {
        FLUMEN_LOG(logError, "[%p], SetLength failed: frameSize=%d\n", static_cast<void*>(this), total);
        return -1;
    }
    out = Corsa::CMediaFrame(static_cast<size_t>(total));
    if (!out.valid() || !out.setSize(static_cast<size_t>(total))) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        out.reset();
        return -1;
    }
    fill(out.getBuffer() + headLen);
    builder.Make(out.getBuffer(), total);
    return 0;
}

// Bytes 4 to 6 hold the low 24 bits of the time in milliseconds and byte 7 the high 8. The bytes
// 00 03 E8 01 give 16777216 + 1000 = 16778216.
uint32_t CFLVParser::tagTime(const uint8_t* tag) { return readBe24(tag + 4) | uint32_t(tag[7]) << 24; }

uint64_t CFLVParser::utcNow()
{
    uint64_t utc = Fundus::CTime::getCurrentUTCtime();
    if (Fundus::CTime::getDst() == 1)
        utc += 3600;
    return utc;
}

// ---------------------------------------------------------------- audio

Corsa::CMediaFrame CFLVParserAAC::GetFrame()
{
    Corsa::CMediaFrame out = m_frame;
    m_frame.reset();
    return out;
}

// Returns 0 for a tag that yields no frame by its nature and -1 for one that cannot be used. The
// first tag of a known format fixes the codec, and later tags are read as that codec.
int CFLVParserAAC::Input(const uint8_t* data, int length)
{
    if (!data) {
        FLUMEN_LOG(logError, "[%p], buffer %p is NULL\n", static_cast<void*>(this), static_cast<const void*>(data));
        return -1;
    }
    const uint8_t* tag = data;
    int left = length;
    // The buffer may start with the 9-byte FLV file header and the 4-byte previous-tag size behind
    // it.
    if (left >= 9 && std::memcmp(tag, "FLV", 3) == 0) {
        tag += 9;
        left -= 9;
        if (left > 4) {
            tag += 4;
            left -= 4;
        }
    }
    if (left < static_cast<int>(tagHeaderSize)) {
        FLUMEN_LOG(logError, "[%p], buffer len %d is not enough\n", static_cast<void*>(this), length);
        return -1;
    }
    // Bit 0x20 marks a filtered tag and is not part of the type. A first byte that is no tag type
    // is taken for the start of a 4-byte previous-tag size, which is skipped.
    const uint8_t kind = tag[0] & ~0x20;
    if (kind != FlvTagType::audio && kind != FlvTagType::video && kind != FlvTagType::script) {
        tag += 4;
        left -= 4;
        if (left < static_cast<int>(tagHeaderSize)) {
            FLUMEN_LOG(logError, "[%p], buffer len %d is not enough\n", static_cast<void*>(this), length);
            return -1;
        }
    }
    const uint32_t d = readBe24(tag + 1);
    // A tag takes 11 header bytes plus d, and more bytes may follow it. Requiring two data bytes
    // makes tag[11] and tag[12] readable below.
    if (static_cast<int64_t>(d) + 11 > left || d < 2) {
        FLUMEN_LOG(logError, "[%p], Data Len Not right! taglen %d, datalen %d, tagdata_len %d\n",
                   static_cast<void*>(this), static_cast<int>(d + 11), left, static_cast<int>(d));
        return -1;
    }
    if ((tag[0] & 0x1F) == FlvTagType::script || (tag[0] & 0x1F) == FlvTagType::video)
        return 0;
    if (m_codec == FlvParserAudio::unknown) {
        const uint8_t format = tag[11] >> 4;
        if (format == FlvSoundFormat::aac)
            m_codec = FlvParserAudio::aac;
        else if (format == FlvSoundFormat::g711a)
            m_codec = FlvParserAudio::pcma;
    }
    if (m_codec == FlvParserAudio::unknown) {
        if (!m_droppedSaid)
            FLUMEN_LOG(logWarn, "[%p], audio of flv sound format %u is not carried: its frames are dropped\n",
                       static_cast<void*>(this), static_cast<unsigned>(tag[11] >> 4));
        m_droppedSaid = true;
        return 0;
    }
    const uint32_t t = tagTime(tag);
    const uint64_t utc = utcNow();
    if (m_codec == FlvParserAudio::pcma) {
        m_builder.SetAudioParams(tag[11] & 1, 64);
        m_builder.SetFrameType(Corsa::OXLayout::typeAudio);
        m_builder.SetOXType(Corsa::OXAudioEncode::g711a);
        m_builder.SetFramePts(t);
        m_builder.SetFrameUtc(utc);
        m_builder.SetFrameSeq(m_sequence++);
        const uint8_t* payload = tag + 12;
        const int n = static_cast<int>(d - 1);
        if (buildFrame(m_builder, m_frame, n, [&](uint8_t* p) { std::memcpy(p, payload, static_cast<size_t>(n)); }) != 0)
            return -1;
        SetFrameInfo(m_frame);
        return 1;
    }
    const uint8_t packetType = tag[12];
    if (packetType == FlvPacketType::sequenceHeader) {
        // The AudioSpecificConfig needs its two bytes behind the two header bytes.
        if (d < 4) {
            FLUMEN_LOG(logError, "[%p], aac sequence header too short, datalen %d\n", static_cast<void*>(this),
                       static_cast<int>(d));
            return -1;
        }
        m_asc[0] = tag[13];
        m_asc[1] = tag[14];
        // Unpacks five bits of object type, four of sampling index and four of channels. For 0x12
        // 0x10 this gives type 2, index 4 and 2 channels; m_adts[2] becomes 0x50, m_adts[3] 0x80
        // and the rate code 8.
        const int objectType = m_asc[0] >> 3;
        const int index = ((m_asc[0] & 7) << 1) | (m_asc[1] >> 7);
        const int channels = (m_asc[1] >> 3) & 0x0F;
        // An ADTS header without CRC, kept as a template: the length bits in bytes 3 to 5 are
        // filled in for each frame.
        m_adts[0] = 0xFF;
        m_adts[1] = 0xF1;
        m_adts[2] = static_cast<uint8_t>(((objectType - 1) & 3) << 6 | (index & 0x0F) << 2 | ((channels >> 2) & 1));
        m_adts[3] = static_cast<uint8_t>((channels & 3) << 6);
        m_adts[4] = 0;
        m_adts[5] = 0x1F;
        m_adts[6] = 0xFC;
        const int rateCode = rateCodeOfIndex(index);
        m_builder.SetAudioParams((channels & 3) ? (channels & 3) : (tag[11] & 1), rateCode);
        m_builder.SetFrameType(Corsa::OXLayout::typeAudio);
        m_builder.SetOXType(Corsa::OXAudioEncode::aac);
        m_configured = true;
        FLUMEN_LOG(logInfo, "[%p], type: %d, sample: %d, freq: %d\n", static_cast<void*>(this), objectType - 1, index,
                   rateCode);
        return 0;
    }
    // Without a sequence header there is no ADTS template and no builder setup, so nothing is
    // built, though the call still returns 1.
    if (packetType != FlvPacketType::data || !m_configured)
        return 1;
    // The two FLV header bytes drop out and 7 ADTS bytes come in: d - 2 + 7.
    const uint32_t frameLen = d + 5;
    if (frameLen > maxAdtsFrame) {
        FLUMEN_LOG(logError, "[%p], aac frame too long for adts, datalen %d\n", static_cast<void*>(this),
                   static_cast<int>(d));
        return -1;
    }
    m_builder.SetFramePts(t);
    m_builder.SetFrameUtc(utc);
    m_builder.SetFrameSeq(m_sequence++);
    // Spreads the 13-bit length over three bytes. The mask keeps the channel bits and clears the
    // last frame's length bits. For d = 300 the length is 305, which puts 0 in the low bits of
    // byte 3, 0x26 in byte 4 and 0x3F in byte 5.
    m_adts[3] = static_cast<uint8_t>((m_adts[3] & 0xFC) | ((frameLen >> 11) & 3));
    m_adts[4] = static_cast<uint8_t>(frameLen >> 3);
    m_adts[5] = static_cast<uint8_t>(((frameLen & 7) << 5) | 0x1F);
    const uint8_t* raw = tag + 13;
    if (buildFrame(m_builder, m_frame, static_cast<int>(frameLen), [&](uint8_t* p) {
            std::memcpy(p, m_adts, sizeof m_adts);
            std::memcpy(p + sizeof m_adts, raw, d - 2);
        }) != 0)
        return -1;
    SetFrameInfo(m_frame);
    return 1;
}

// ---------------------------------------------------------------- video

CFLVParserH26X::CFLVParserH26X() : m_table(new (std::nothrow) FlvNalUnit[Flv_Video_Packet::tableStep]())
{
    if (!m_table)
        m_maxNum = 0;
}

CFLVParserH26X::~CFLVParserH26X() { delete[] m_table; }

Corsa::CMediaFrame CFLVParserH26X::GetFrame()
{
    Corsa::CMediaFrame out;
    // The picture comes first. If the tag held an assist record as well, it waits in m_assist for
    // the next call, and a newer record replaces it if it is not fetched by then.
    if (m_frame.valid()) {
        out = m_frame;
        m_frame.reset();
    } else {
        out = m_assist;
        m_assist.reset();
    }
    return out;
}

// Finds the first SPS and PPS in the AVC decoder configuration record behind the 5-byte tag
// header. The results point into body, so they have to be copied while the tag is still there. On
// failure out may already hold the SPS.
int CFLVParserH26X::GetSPSPPS(const uint8_t* body, int len, FlvParameterSets& out)
{
    if (!body || len < 12) {
        FLUMEN_LOG(logError, "[%p], buffer %p is NULL or len %d is not enough\n", static_cast<void*>(this),
                   static_cast<const void*>(body), len);
        return -1;
    }
    static const uint8_t head[] = {FlvVideoTag::avcKey, FlvPacketType::sequenceHeader, 0, 0, 0, 1};
    if (std::memcmp(body, head, sizeof head) != 0) {
        FLUMEN_LOG(logError, "[%p], no flv_video_start_tag\n", static_cast<void*>(this));
        return -1;
    }
    // The SPS length sits at 11 and its bytes start at 13; then come one count byte, the PPS
    // length and the PPS. With s = 25 the count is at 38, the length at 39 and the PPS at 41.
    const int s = len >= 14 ? readBe16(body + 11) : 0;
    if (len < 14 || 13 + s >= len) {
        FLUMEN_LOG(logError, "[%p], get SPS PPS failed, len: %d\n", static_cast<void*>(this), len);
        return -1;
    }
    out.sps = body + 13;
    out.sps_len = s;
    if (16 + s >= len || 16 + s + readBe16(body + 14 + s) > len) {
        FLUMEN_LOG(logError, "[%p], get PPS failed, len: %d\n", static_cast<void*>(this), len);
        return -1;
    }
    out.pps = body + 16 + s;
    out.pps_len = readBe16(body + 14 + s);
    return 0;
}

// The standard HEVC decoder configuration record behind the 5-byte tag
// header: 22 fixed bytes, the array count, then arrays of {type, count,
// units of {length, bytes}}. The first VPS, SPS and PPS are taken.
int CFLVParserH26X::GetVPSSPSPPS(const uint8_t* body, int len, FlvParameterSets& out)
{
    if (!body || len < 33) {
        FLUMEN_LOG(logError, "[%p], buffer %p is NULL or len %d is not enough\n", static_cast<void*>(this),
                   static_cast<const void*>(body), len);
        return -1;
    }
    static const uint8_t head[] = {FlvVideoTag::hevcKey, FlvPacketType::sequenceHeader, 0, 0, 0, 1};
    if (std::memcmp(body, head, sizeof head) != 0) {
        FLUMEN_LOG(logError, "[%p], no h265_flv_video_start_tag\n", static_cast<void*>(this));
        return -1;
    }
    out = FlvParameterSets{};
    const int arrays = body[27];
    int at = 28;
    for (int a = 0; a < arrays; ++a) {
        if (at + 3 > len) {
            FLUMEN_LOG(logError, "[%p], get VPS failed, len[%d] not enough \n", static_cast<void*>(this), len);
            return -1;
        }
        const int type = Corsa::H265Nal::arrayTypeOf(body[at]);
        const int count = readBe16(body + at + 1);
        at += 3;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > len) {
                FLUMEN_LOG(logError, "[%p], get SPS failed, len[%d] not enough \n", static_cast<void*>(this), len);
                return -1;
            }
            const int n = readBe16(body + at);
            at += 2;
            if (at + n > len) {
                FLUMEN_LOG(logError, "[%p], get PPS failed, data len[%d] not enough \n", static_cast<void*>(this),
                           len);
                return -1;
            }
            const uint8_t* nal = body + at;
            // Units that are not kept are stepped over too, or the next length would be read from
            // the wrong place.
            at += n;
            if (type == Corsa::H265Nal::vps && !out.vps) {
                out.vps = nal;
                out.vps_len = n;
            } else if (type == Corsa::H265Nal::sps && !out.sps) {
                out.sps = nal;
                out.sps_len = n;
            } else if (type == Corsa::H265Nal::pps && !out.pps) {
                out.pps = nal;
                out.pps_len = n;
            }
        }
    }
    if (!out.vps || !out.sps || !out.pps) {
        FLUMEN_LOG(logError, "[%p], get VPS failed, data len[%d] not enough \n", static_cast<void*>(this), len);
        return -1;
    }
    return 0;
}

// Keeps a unit in the form it takes in a frame, start code first, so a 25-byte SPS is stored with
// length 29. dst needs room for parameterSetRoom bytes, which are all cleared first. A length out
// of range returns false and leaves the old set in place.
bool CFLVParserH26X::storeSet(uint8_t* dst, int& dstLen, const uint8_t* nal, int n)
{
    if (n < 1 || n > maxParameterSet)
        return false;
    std::memset(dst, 0, parameterSetRoom);
    std::memcpy(dst, startCode, 4);
    std::memcpy(dst + 4, nal, static_cast<size_t>(n));
    dstLen = n + 4;
    return true;
}

// Reads size and rate from the stored SPS, skipping its start code. The H.265 analyser gets a copy
// run through emulated_prevention, the H.264 one the stored bytes. The callers fail on spsBroken
// alone; with no SPS stored the three values are zero.
int CFLVParserH26X::analyseSps(uint32_t& width, uint32_t& height, uint32_t& fps)
{
    width = height = fps = 0;
    if (m_spsLen <= 4)
        return spsUnreadable;
    if (m_codecKind == FlvParserVideo::h264)
        return Corsa::corsa_stmp_H264Analyse(m_sps + 4, m_spsLen - 4, &width, &height, &fps);
    uint8_t rbsp[parameterSetRoom];
    Corsa::NalBuffer buffer{rbsp, 0, sizeof rbsp};
    if (Corsa::emulated_prevention(m_sps + 4, m_spsLen - 4, buffer) != 0) {
        FLUMEN_LOG(logError, "[%p], emulated_prevention fail \n", static_cast<void*>(this));
        return spsBroken;
    }
    Corsa::H265SpsInfo info{};
    return Corsa::corsa_stmp_H265Analyse(rbsp, static_cast<int>(buffer.len), &width, &height, &info, &fps);
}

// Takes one tag without a file header. A sequence header replaces the stored sets, sets up the
// builder and returns 0; other tags go to ParserFrame. End-of-sequence tags are caught before
// that, because ParserFrame would refuse them.
int CFLVParserH26X::Input(const uint8_t* tag, int len)
{
    // The end-of-sequence tag (packet type 2) that publishers send last
    // carries nothing and is no error.
    if (tag && len >= 13 && ((tag[11] & 0x0F) == FlvVideoCodecId::avc || (tag[11] & 0x0F) == FlvVideoCodecId::hevc) &&
        tag[12] == FlvPacketType::endOfSequence)
        return 0;
    if (!tag || len < 12) {
        FLUMEN_LOG(logError, "[%p], buffer %p is NULL or len %d is not enough\n", static_cast<void*>(this),
                   static_cast<const void*>(tag), len);
        return -1;
    }
    // Short tags (a frame-type-5 command) are ParserFrame's to judge.
    if (len < 17)
        return ParserFrame(tag, len);
    const uint8_t* body = tag + tagHeaderSize;
    const int bodyLen = len - static_cast<int>(tagHeaderSize);
    if ((body[0] != FlvVideoTag::avcKey && body[0] != FlvVideoTag::hevcKey) || body[1] != FlvPacketType::sequenceHeader)
        return ParserFrame(tag, len);
    FlvParameterSets sets;
    if (body[0] == FlvVideoTag::avcKey) {
        if (GetSPSPPS(body, bodyLen, sets) != 0) {
            FLUMEN_LOG(logError, "[%p], GetSPSPPS failed\n", static_cast<void*>(this));
            return -1;
        }
        // Checked before anything is stored, so a bad header leaves the codec and the sets as they
        // were and storeSet below has no length to refuse.
        if (sets.sps_len < 1 || sets.sps_len > maxParameterSet || sets.pps_len < 1 || sets.pps_len > maxParameterSet) {
            FLUMEN_LOG(logError, "[%p], SPS or PPS len invalid\n", static_cast<void*>(this));
            return -1;
        }
        m_codecKind = FlvParserVideo::h264;
        // H.264 has no VPS. A length left from an earlier H.265 header would put that old unit in
        // front of each key frame.
        m_vpsLen = 0;
    } else {
        if (GetVPSSPSPPS(body, bodyLen, sets) != 0) {
            FLUMEN_LOG(logError, "[%p], GetVPSSPSPPS failed\n", static_cast<void*>(this));
            return -1;
        }
        if (sets.vps_len < 1 || sets.vps_len > maxParameterSet || sets.sps_len < 1 || sets.sps_len > maxParameterSet ||
            sets.pps_len < 1 || sets.pps_len > maxParameterSet) {
            FLUMEN_LOG(logError, "[%p],  VPS or SPS or PPS len invalid\n", static_cast<void*>(this));
            return -1;
        }
        m_codecKind = FlvParserVideo::h265;
        storeSet(m_vps, m_vpsLen, sets.vps, sets.vps_len);
    }
    storeSet(m_sps, m_spsLen, sets.sps, sets.sps_len);
    storeSet(m_ppsBuf, m_ppsLen, sets.pps, sets.pps_len);
    uint32_t w = 0, h = 0, fps = 0;
    if (analyseSps(w, h, fps) == spsBroken)
        return -1;
    const bool h264 = m_codecKind == FlvParserVideo::h264;
    m_builder.SetOXType(h264 ? Corsa::OXVideoEncode::h264 : Corsa::OXVideoEncode::h265);
    m_builder.SetFrameRes(static_cast<int>(w), static_cast<int>(h));
    if (fps) {
        m_builder.SetFrameRate(static_cast<int>(fps));
        m_frameRate = fps;
    }
    m_width = w;
    m_height = h;
    FLUMEN_LOG(logInfo, "[%p], Width:%d, Height:%d, FrameRate:%d \n", static_cast<void*>(this), static_cast<int>(w),
               static_cast<int>(h), static_cast<int>(fps));
    return 0;
}

// Sorts the length-prefixed units of one data tag: slices go into the table, parameter sets into
// their stores and SEI to ParserSEI, while other types are dropped. The frame is then written with
// start codes in place of the lengths. The table points into the tag, so that copy has to happen
// before this method returns.
int CFLVParserH26X::ParserFrame(const uint8_t* tag, int len)
{
    if (!tag || !m_table || m_codecKind == FlvParserVideo::none) {
        FLUMEN_LOG(logError, "[%p], invalid buffer:%p, m_nal_unit:%p, unsupport enc:%d\n", static_cast<void*>(this),
                   static_cast<const void*>(tag), static_cast<void*>(m_table), static_cast<int>(m_codecKind));
        return -1;
    }
    if (len <= 16) {
        if (len > 11 && (tag[11] >> 4) == FlvFrameKind::infoOrCommand)
            return 0;
        FLUMEN_LOG(logError, "[%p], invalid flv len:%d\n", static_cast<void*>(this), len);
        return -1;
    }
    for (uint32_t i = 0; i < m_maxNum && m_table[i].size; ++i)
        m_table[i] = FlvNalUnit{};
    const int frameKind = tag[11] >> 4;
    if ((frameKind != FlvFrameKind::key && frameKind != FlvFrameKind::inter) || tag[12] != FlvPacketType::data) {
        FLUMEN_LOG(logError, "[%p], invaild flv data\n", static_cast<void*>(this));
        return -1;
    }
    const bool key = frameKind == FlvFrameKind::key;
    const bool h264 = m_codecKind == FlvParserVideo::h264;
    uint32_t count = 0;
    int payload = 0;
    bool spsChanged = false;
    uint8_t assistType = noAssist;
    if (len >= 21) {
        int at = 16;
        while (at + 4 <= len) {
            if (count >= m_maxNum && ExpandNalUnit(&m_table, &m_maxNum) != 0) {
                FLUMEN_LOG(logError, "[%p], ExpandNalUnit failed, maxNum is %d, nalnum:%d is not enough\n",
                           static_cast<void*>(this), static_cast<int>(m_maxNum), static_cast<int>(count));
                return -1;
            }
            const uint32_t n = readBe32(tag + at);
            at += 4;
            // The loop condition keeps len - at from going below zero, and the unsigned comparison
            // also catches lengths of 2^31 and more. With len 100 and at 20, n may be 80 at most.
            if (n > static_cast<uint32_t>(len - at)) {
                FLUMEN_LOG(logError, "[%p], error nalu len %d\n", static_cast<void*>(this), static_cast<int>(n));
                return -1;
            }
            const uint8_t* nal = tag + at;
            at += static_cast<int>(n);
            // An empty unit has no header byte to read: nal[0] could lie past the end of the tag.
            if (n == 0)
                continue;
            const int type = h264 ? Corsa::H264Nal::typeOf(nal[0]) : Corsa::H265Nal::typeOf(nal[0]);
            bool slice = false;
            // H.265 key frames may be any random-access picture (BLA, IDR,
            // CRA) and other frames any non-random-access slice: dropping
            // them would break every picture that refers to them.
            if (h264)
                slice = key ? (type == Corsa::H264Nal::idrSlice || type == Corsa::H264Nal::nonIdrSlice)
                            : type == Corsa::H264Nal::nonIdrSlice;
            else
                slice = key ? (type >= Corsa::H265Nal::firstRapSlice && type <= Corsa::H265Nal::lastRapSlice)
                            : type <= Corsa::H265Nal::lastNonRapSlice;
            if (slice) {
                m_table[count].data = nal;
                // The 4-byte length becomes a 4-byte start code, counted in size and payload
                // alike. Slices of 1000 and 500 bytes make a payload of 1508.
                m_table[count].size = n + 4;
                ++count;
                payload += static_cast<int>(n) + 4;
                continue;
            }
            if ((h264 && type == Corsa::H264Nal::sei) || (!h264 && type == Corsa::H265Nal::seiPrefix)) {
                uint8_t rbsp[512];
                Corsa::NalBuffer buffer{rbsp, 0, sizeof rbsp};
                // ParserSEI reads at fixed offsets, so inserted emulation bytes have to be gone
                // first. A unit that cannot be converted is skipped, and the picture still goes
                // out.
                if (Corsa::emulated_prevention(nal, static_cast<int>(n), buffer) == 0)
                    ParserSEI(rbsp, static_cast<int>(buffer.len), assistType);
                continue;
            }
            uint8_t* set = nullptr;
            int* setLen = nullptr;
            if ((h264 && type == Corsa::H264Nal::sps) || (!h264 && type == Corsa::H265Nal::sps)) {
                set = m_sps;
                setLen = &m_spsLen;
                spsChanged = true;
            } else if ((h264 && type == Corsa::H264Nal::pps) || (!h264 && type == Corsa::H265Nal::pps)) {
                set = m_ppsBuf;
                setLen = &m_ppsLen;
            } else if (!h264 && type == Corsa::H265Nal::vps) {
                set = m_vps;
                setLen = &m_vpsLen;
            }
            if (set) {
                if (n + 4 > parameterSetRoom) {
                    FLUMEN_LOG(logError, "[%p], [%d]nal data over flow, data_len[%d] \n", static_cast<void*>(this),
                               type, static_cast<int>(n));
                    return -1;
                }
                // In-band sets replace the stored ones and stay out of payload; key frames take
                // them from the stores, so they would otherwise appear twice.
                storeSet(set, *setLen, nal, static_cast<int>(n));
            }
        }
    }
    if (spsChanged) {
        uint32_t w = 0, h = 0, fps = 0;
        const int analysed = analyseSps(w, h, fps);
        if (analysed == spsBroken)
            return -1;
        if (analysed == spsAnalysed && (w != m_width || h != m_height || (fps && fps != m_frameRate))) {
            FLUMEN_LOG(logInfo, "[%p], video format changed! [%u*%u, %u] --> [%u*%u, %u]\n", static_cast<void*>(this),
                       m_width, m_height, m_frameRate, w, h, fps);
            m_builder.SetFrameRes(static_cast<int>(w), static_cast<int>(h));
            m_width = w;
            m_height = h;
            if (fps) {
                m_builder.SetFrameRate(static_cast<int>(fps));
                m_frameRate = fps;
            }
        }
    }
    if (!payload && !m_assist.valid()) {
        FLUMEN_LOG(logError, "[%p], invaild nalu data\n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t t = tagTime(tag);
    const uint64_t utc = utcNow();
    // ParserSEI has built m_assist without this tag's time and sequence number, which are stamped
    // on here.
    if (MakeAssistFrame(assistType, utc, t) < 0)
        m_assist.reset();
    if (!payload)
        return 1;
    m_builder.SetFrameUtc(utc);
    m_builder.SetFramePts(t);
    m_builder.SetFrameType(key ? 'I' : 'P');
    m_builder.SetFrameSeq(m_sequence++);
    // Once a rate has been measured it replaces the SPS rate in the builder. m_frameRate keeps the
    // SPS value, so the format-change test above still compares SPS with SPS.
    if (m_statis.getFrameRate() > 0)
        m_builder.SetFrameRate(static_cast<int>(m_statis.getFrameRate()));
    // Key frames start with the stored sets so that decoding can begin there. A stored SPS of 29
    // bytes, a PPS of 8 and a 1000-byte slice give 29 + 8 + 1004 = 1041.
    const int sets = key ? m_vpsLen + m_spsLen + m_ppsLen : 0;
    if (buildFrame(m_builder, m_frame, sets + payload, [&](uint8_t* p) {
            if (key) {
                std::memcpy(p, m_vps, static_cast<size_t>(m_vpsLen));
                p += m_vpsLen;
                std::memcpy(p, m_sps, static_cast<size_t>(m_spsLen));
                p += m_spsLen;
                std::memcpy(p, m_ppsBuf, static_cast<size_t>(m_ppsLen));
                p += m_ppsLen;
            }
            for (uint32_t i = 0; i < count; ++i) {
                std::memcpy(p, startCode, 4);
                std::memcpy(p + 4, m_table[i].data, m_table[i].size - 4);
                p += m_table[i].size;
            }
        }) != 0)
        return -1;
    SetFrameInfo(m_frame);
    m_statis.DoStatis(m_frame, 0);
    return 1;
}

// Looks for an assist record in one SEI unit that is already free of emulation bytes. A match
// builds m_assist and sets assistType to 'G', which tells MakeAssistFrame to stamp it; otherwise
// both stay as they were.
void CFLVParserH26X::ParserSEI(const uint8_t* sei, int len, uint8_t& assistType)
{
    int at = m_codecKind == FlvParserVideo::h264 ? 1 : 2;
    // Both runs are bounded by the unit: a run of 0xFF that reaches the end
    // is no message.
    auto readRun = [&](int& value) {
        // SEI types and sizes add 255 for each 0xFF and then the first other byte: FF 05 is 260.
        value = 0;
        while (at < len && sei[at] == 0xFF) {
            value += 255;
            ++at;
        }
        if (at >= len)
            return false;
        value += sei[at++];
        return true;
    };
    int type = 0;
    int size = 0;
    if (!readRun(type) || !readRun(size))
        return;
    // Accepts just a single message followed by one trailing byte. In H.264 a type 5 message of
    // size 75 starts at 3, so len has to be 3 + 75 + 1 = 79.
    if (at + size + 1 != len)
        return;
    if ((type != seiUserDataUnregistered && type != seiPrivateAssist) || size <= 16)
        return;
    const uint8_t* u = sei + at;
    uint8_t record[assistRecordSize] = {};
    if (std::memcmp(u, assistUuidA, 16) == 0) {
        if (size < 75) {
            FLUMEN_LOG(logError, "[%p], invalid size [%d],less than 59\n", static_cast<void*>(this), size - 16);
            return;
        }
        // Both kinds fill the same record offsets from different places in the payload, and bytes
        // not written stay zero. The float fields arrive as integers a hundred times larger: 1234
        // becomes 12.34.
        putInt(record, 4, scaled(u + 37));
        putInt(record, 8, scaled(u + 41));
        putFloat(record, 24, static_cast<float>(le16(u + 67) + le16(u + 57)) / 100.0f);
        putFloat(record, 28, static_cast<float>(le16(u + 63)) / 100.0f);
        putFloat(record, 32, static_cast<float>(le16(u + 65)) / 100.0f);
        putFloat(record, 36, static_cast<float>(le32(u + 49)) / 100.0f);
    } else if (std::memcmp(u, assistUuidB, 16) == 0) {
        if (size < 73) {
            FLUMEN_LOG(logError, "[%p], invalid size [%d],less than 57\n", static_cast<void*>(this), size - 16);
            return;
        }
        putInt(record, 4, scaled(u + 38));
        putInt(record, 8, scaled(u + 42));
        putFloat(record, 24, static_cast<float>(le16(u + 62)) / 100.0f);
        putFloat(record, 28, static_cast<float>(le16(u + 58)) / 100.0f);
        putFloat(record, 32, static_cast<float>(le16(u + 60)) / 100.0f);
        putFloat(record, 36, static_cast<float>(le16(u + 48)) / 100.0f);
    } else {
        return;
    }
    assistType = 'G';
    putFloat(record, 40, 1.0f);
    m_assistBuilder.SetFrameType('G');
    buildFrame(m_assistBuilder, m_assist, assistRecordSize,
               [&](uint8_t* p) { std::memcpy(p, record, sizeof record); });
}

// Stamps the assist frame with the time of its tag. A type other than 'G' means this tag had no
// record, and m_assist is left alone.
int CFLVParserH26X::MakeAssistFrame(uint8_t type, uint64_t utc, uint32_t ts)
{
    if (type != 'G')
        return 0;
    m_assistBuilder.SetFrameUtc(utc);
    m_assistBuilder.SetFramePts(ts);
    m_assistBuilder.SetFrameType('G');
    // Assist frames have a counter of their own, so they leave no gaps in the numbering of the
    // pictures.
    m_assistBuilder.SetFrameSeq(m_assistSequence++);
    if (!m_assist.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    // Make runs a second time over the finished buffer, now with the time and sequence set above.
    // The payload written in ParserSEI has to survive this, as it does in buildFrame, where Make
    // also follows the fill.
    m_assistBuilder.Make(m_assist.getBuffer(), static_cast<int>(m_assist.size()));
    SetFrameInfo(m_assist);
    return 0;
}

} // namespace Ostrel::Flumen
