/*
 * Turns the raw fields of a frame header and its extension records into usable values: date and
 * time, frame type, audio rate, encoding and picture size. Both record readers go through
 * walkExtension, which does not check the header, so a frame must first pass CheckFrameHeadFlag
 * with full set. GetFrameEnc and get_frame_video_info make that check themselves, while
 * GetCheckedFrameEnc leaves it to its caller. The date and rate conversions stand alone and keep
 * no state.
 */
#include "Corsa/OXFrame.h"

#include "Corsa/MediaFrame.h"

#include "ByteOrder.h"

#include <cstring>
#include <ctime>

namespace Corsa {

namespace {

int clampField(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Table order matters where a rate occurs twice: freq2freqcode returns the first match, so 8000
// gives 2 and not 64.
struct RateCode {
    int code;
    int rate;
};

// The codes writers put into the 0x83 record. 64 is the G.711 form some
// writers pass for 8000 Hz.
constexpr RateCode rateCodes[] = {
    {2, 8000}, {3, 11025}, {4, 16000}, {6, 22050}, {7, 32000}, {8, 44100},
    {9, 48000}, {10, 96000}, {13, 64000}, {64, 8000},
};

// Walks the extension of a checked header; calls f(record, length) per record
// and stops early when f returns false. -1 when a record is malformed.
template <class F>
int walkExtension(const uint8_t* buf, F&& f)
{
    const uint8_t* ext = buf + OXLayout::headerSize;
    const size_t extLen = buf[OXLayout::offExtLength];
    size_t offset = 0;
    while (offset < extLen) {
        const int n = extRecordLength(ext + offset, extLen - offset);
        if (n < 0)
            return -1;
        // Stopping early counts as success, so records after the stop are never checked for being
        // well formed.
        if (!f(ext + offset, static_cast<size_t>(n)))
            return 0;
        offset += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

// Packs from the top bit down: year since 2000 in 6 bits, month 4, day 5, hour 5, minute 6, second
// 6. 2024-03-05 10:20:30 gives 0x60CAA51E. Values are clamped to the width of their field, not to
// the calendar, so that none spills into its neighbour; years outside 2000 to 2063 become the
// nearest end.
uint32_t packDateTime(const OXDateTime& t)
{
    const uint32_t year = static_cast<uint32_t>(clampField(t.year - 2000, 0, 63));
    return (year << 26) | (static_cast<uint32_t>(clampField(t.month, 0, 15)) << 22) |
           (static_cast<uint32_t>(clampField(t.day, 0, 31)) << 17) |
           (static_cast<uint32_t>(clampField(t.hour, 0, 31)) << 12) |
           (static_cast<uint32_t>(clampField(t.minute, 0, 63)) << 6) |
           static_cast<uint32_t>(clampField(t.second, 0, 63));
}

// Does not check the calendar: a packed 0 comes back as year 2000 with month 0 and day 0.
OXDateTime unpackDateTime(uint32_t packed)
{
    OXDateTime t;
    t.year = 2000 + static_cast<int>(packed >> 26);
    t.month = static_cast<int>((packed >> 22) & 0xF);
    t.day = static_cast<int>((packed >> 17) & 0x1F);
    t.hour = static_cast<int>((packed >> 12) & 0x1F);
    t.minute = static_cast<int>((packed >> 6) & 0x3F);
    t.second = static_cast<int>(packed & 0x3F);
    return t;
}

// Reads the fields as UTC. timegm normalises odd dates instead of refusing them, so a packed 0
// counts as 1999-11-30 and gives 943920000.
uint64_t dateTimeToSeconds(uint32_t packed)
{
    const OXDateTime t = unpackDateTime(packed);
    struct tm fields {};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    const time_t seconds = timegm(&fields);
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// The subtype can override the type: a P frame with subTypeKeyInfoAlt is reported as keyAlt4. For
// an unknown type or assist subtype the caller gets back the value it passed as unchanged.
int COXFrame::MediaFrameType(uint8_t type, uint8_t subType, int unchanged)
{
    switch (type) {
    case OXLayout::typeAudio:
        return FrameType::audio;
    case OXLayout::typePVideo:
        return subType == OXLayout::subTypeKeyInfo      ? FrameType::pAlt2
               : subType == OXLayout::subTypeKeyInfoAlt ? FrameType::keyAlt4
                                                        : FrameType::videoP;
    case OXLayout::typeKeyVideo:
        return subType == OXLayout::subTypeKeyInfo ? FrameType::keyAlt1 : FrameType::videoI;
    case OXLayout::typeBVideo:
        return FrameType::videoB;
    case OXLayout::typeKeyVideoAlt:
        return FrameType::videoI;
    case OXLayout::typeAssist:
        switch (subType) {
        case OXLayout::assistSubM: return FrameType::assistM;
        case OXLayout::assistSubX: return FrameType::assistX;
        case OXLayout::assistSubW: return FrameType::assistW;
        case OXLayout::assistSubD: return FrameType::assistD;
        case OXLayout::assistGps: return FrameType::assistG;
        case OXLayout::assistSubL: return FrameType::assistL;
        default: return unchanged;
        }
    default:
        return unchanged;
    }
}

int freqcode2freq(int code)
{
    for (const RateCode& r : rateCodes)
        if (r.code == code)
            return r.rate;
    return 0;
}

// An unlisted rate falls back to 2, the code for 8000 Hz, whereas freqcode2freq answers 0 for an
// unlisted code.
int freq2freqcode(int rate)
{
    for (const RateCode& r : rateCodes)
        if (r.rate == rate)
            return r.code;
    return 2;
}

int COXFrame::GetFrameEnc(const uint8_t* buf, uint32_t len)
{
    if (CheckFrameHeadFlag(buf, len, true) < 0)
        return -1;
    return GetCheckedFrameEnc(buf);
}

int COXFrame::GetCheckedFrameEnc(const uint8_t* buf)
{
    int enc = -1;
    const int rc = walkExtension(buf, [&](const uint8_t* rec, size_t n) {
        // The first format record decides. A malformed record before it makes the result -1; one
        // after it goes unnoticed.
        if (rec[0] == OXLayout::extVideoFormat || rec[0] == OXLayout::extAudioFormat) {
            enc = rec[2];
            return false;
        }
        // The long form keeps the encoding in byte 3, so a record under 4 bytes is passed over and
        // the walk goes on.
        if (rec[0] == OXLayout::extAudioFormatLong && n >= 4) {
            enc = rec[3];
            return false;
        }
        return true;
    });
    return rc < 0 ? -1 : enc;
}

int COXFrame::get_frame_video_info(const uint8_t* buf, uint32_t len, PVVideoInfo& info)
{
    info = PVVideoInfo{};
    if (CheckFrameHeadFlag(buf, len, true) < 0 || !OXLayout::isVideoType(buf[OXLayout::offType]))
        return -1;

    // Collected apart from info, so a malformed record late in the extension leaves the caller
    // with defaults and not a half-filled result.
    PVVideoInfo found;
    int descriptions = 0;
    const int rc = walkExtension(buf, [&](const uint8_t* rec, size_t) {
        switch (rec[0]) {
        case OXLayout::extPictureSize8:
            // Sizes here are in units of 8 pixels: 240 and 135 mean 1920 x 1080. If a frame also
            // has an extPictureSize record, the later of the two wins.
            found.width = static_cast<uint16_t>(rec[2] * 8);
            found.height = static_cast<uint16_t>(rec[3] * 8);
            ++descriptions;
            break;
        case OXLayout::extVideoFormat:
            found.gop = rec[1];
            found.encodeType = rec[2];
            found.frameRate = rec[3];
            ++descriptions;
            break;
        case OXLayout::extPictureSize:
            found.width = Detail::readLe16(rec + 4);
            found.height = Detail::readLe16(rec + 6);
            ++descriptions;
            break;
        default:
            break;
        }
        return true;
    });
    // A video frame with none of the three records is a failure too, since there is nothing to
    // report.
    if (rc < 0 || descriptions == 0)
        return -1;
    info = found;
    return 0;
}

} // namespace Corsa
