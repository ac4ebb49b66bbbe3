/*
 * Tests the OX frame format from both ends: frames made by the builder are read back, and headers
 * put together by hand are given to the readers. A frame is a 24-byte header, an extension of
 * tagged records, the payload and an 8-byte trailer. Byte 22 of the header gives the extension
 * length and byte 23 the checksum of the bytes before it. The builder is used in a fixed order:
 * setters, SetLength, payload copied in, then Make. Hand-made headers need their checksum redone
 * after each edit, or they are refused for that and not for the fault under test.
 */
#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

using Corsa::COXFrame;
namespace L = Corsa::OXLayout;

namespace {

// The top byte is cast before the shift because 0x80 or more shifted by 24 does not fit a signed
// int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Builds a frame with the given payload through the public builder steps.
std::vector<uint8_t> build(COXFrame& f, const std::vector<uint8_t>& payload)
{
    int hdr = 0;
    // SetLength returns the size of the whole frame and reports through hdr where the payload
    // starts, so it has to run before the buffer can be sized.
    const int total = f.SetLength(static_cast<int>(payload.size()), hdr);
    EXPECT_GT(total, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(total));
    std::memcpy(buf.data() + hdr, payload.data(), payload.size());
    // Make fills in the header and trailer around the payload already in place, and returns the
    // payload offset that SetLength gave.
    EXPECT_EQ(f.Make(buf.data(), total), hdr);
    return buf;
}

// A header with a given extension and a correct checksum.
std::vector<uint8_t> rawHeader(const std::vector<uint8_t>& ext, uint8_t type = L::typeKeyVideo)
{
    std::vector<uint8_t> b;
    // Reserving the full size up front avoids spare room behind the last byte, which helps a
    // sanitizer notice a read past the end.
    b.reserve(L::headerSize + ext.size());
    b.resize(L::headerSize);
    std::memcpy(b.data(), "OXAV", 4);
    b[4] = type;
    // The length has a single byte, so an extension of more than 255 bytes would be recorded
    // modulo 256.
    b[22] = static_cast<uint8_t>(ext.size());
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += b[i];
    b[23] = static_cast<uint8_t>(sum);
    b.insert(b.end(), ext.begin(), ext.end());
    return b;
}

// Recomputes byte 23 after a test has changed a header. The sum runs over bytes 0 to 22 and keeps
// the low 8 bits, leaving out the checksum byte itself.
void fixChecksum(std::vector<uint8_t>& b)
{
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += b[i];
    b[23] = static_cast<uint8_t>(sum);
}

} // namespace

TEST(CoreOXFrame, VideoFrameFieldsReadBack)
{
    COXFrame f;
    f.SetFrameType('I');
    f.SetOXType(Corsa::OXVideoEncode::h265);
    f.SetFrameSeq(0x01020304);
    f.SetFramePts(0x12345);           // only the low 16 bits are kept
    f.SetFrameUtc(1773145815);        // 2026-03-10 12:30:15 UTC
    f.SetFrameRate(25);
    f.SetFrameGop(50);
    f.SetFrameRes(1920, 1080);
    const std::vector<uint8_t> payload = {0, 0, 0, 1, 0x40, 0x01, 0xAA};
    const std::vector<uint8_t> buf = build(f, payload);

    // Header, extension, payload and trailer: 24 + 12 + 7 + 8 = 51 bytes.
    ASSERT_EQ(buf.size(), 24u + 12u + payload.size() + 8u);
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(buf.data(), static_cast<uint32_t>(buf.size()), true), 0);

    Corsa::OXFrameHeader h;
    ASSERT_EQ(COXFrame::ReadHeader(buf.data(), buf.size(), h), 0);
    EXPECT_EQ(h.type, L::typeKeyVideo);
    EXPECT_EQ(h.subType, 0);
    EXPECT_EQ(h.sequence, 0x01020304u);
    EXPECT_EQ(h.totalLength, buf.size());
    EXPECT_EQ(h.msCounter, 0x2345);
    EXPECT_EQ(h.extLength, 12);
    EXPECT_EQ(buf[6], 0);
    EXPECT_EQ(buf[7], 0);

    const Corsa::OXDateTime dt = Corsa::unpackDateTime(h.dateTime);
    EXPECT_EQ(dt.year, 2026);
    EXPECT_EQ(dt.month, 3);
    EXPECT_EQ(dt.day, 10);
    EXPECT_EQ(dt.hour, 12);
    EXPECT_EQ(dt.minute, 30);
    EXPECT_EQ(dt.second, 15);

    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += buf[i];
    EXPECT_EQ(buf[23], sum & 0xFF);

    // Payload untouched behind the header, trailer "VAXO" + total length.
    EXPECT_EQ(0, std::memcmp(buf.data() + h.headerLength(), payload.data(), payload.size()));
    const uint8_t* trailer = buf.data() + buf.size() - 8;
    EXPECT_EQ(0, std::memcmp(trailer, "VAXO", 4));
    EXPECT_EQ(le32(trailer + 4), buf.size());

    EXPECT_EQ(COXFrame::GetFrameEnc(buf.data(), static_cast<uint32_t>(buf.size())), Corsa::OXVideoEncode::h265);
    Corsa::PVVideoInfo info;
    ASSERT_EQ(COXFrame::get_frame_video_info(buf.data(), static_cast<uint32_t>(buf.size()), info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.gop, 50);
    EXPECT_EQ(info.frameRate, 25);
}

TEST(CoreOXFrame, AudioFrameCarriesFormatRecord)
{
    COXFrame f;
    f.SetFrameType('A');
    f.SetOXType(Corsa::OXAudioEncode::aac);
    f.SetAudioParams(0, 8); // channel value 0 is mono
    const std::vector<uint8_t> buf = build(f, {1, 2, 3});
    ASSERT_EQ(buf[4], L::typeAudio);
    ASSERT_EQ(buf[22], 4);
    const uint8_t* ext = buf.data() + 24;
    EXPECT_EQ(ext[0], 0x83);
    EXPECT_EQ(ext[1], 1);
    EXPECT_EQ(ext[2], 26);
    EXPECT_EQ(Corsa::freqcode2freq(ext[3]), 44100);
    EXPECT_EQ(COXFrame::GetFrameEnc(buf.data(), static_cast<uint32_t>(buf.size())), 26);
    Corsa::PVVideoInfo info;
    // An audio frame has no picture, so the reader reports failure and the info stays at its zero
    // defaults.
    EXPECT_EQ(COXFrame::get_frame_video_info(buf.data(), static_cast<uint32_t>(buf.size()), info), -1);
    EXPECT_EQ(info.width, 0);
}

TEST(CoreOXFrame, SdpFrameHasNoExtension)
{
    COXFrame f;
    f.SetFrameType(L::typeSdp);
    int hdr = 0;
    // Without an extension the payload starts right behind the header, at 24, and the whole frame
    // takes 42 bytes.
    EXPECT_EQ(f.SetLength(10, hdr), 24 + 10 + 8);
    EXPECT_EQ(hdr, 24);
    EXPECT_EQ(f.SetLength(-1, hdr), -1);
    // Header and trailer alone need 24 + 8 = 32 bytes, so 31 is the largest buffer that must be
    // refused.
    uint8_t small[31];
    EXPECT_EQ(f.Make(small, sizeof(small)), -1); // no room for header and trailer
    EXPECT_EQ(f.Make(nullptr, 42), -1);
}

TEST(CoreOXFrame, FrameTypeLettersMapToHeaderBytes)
{
    struct Case {
        int type;
        uint8_t byte4;
        uint8_t byte5;
    };
    const Case cases[] = {
        {'I', 0xFD, 0}, {1, 0xFD, 1}, {'P', 0xFC, 0}, {2, 0xFC, 1}, {4, 0xFC, 2}, {'B', 0xFE, 0},
        {'A', 0xF0, 0}, {'M', 0xF1, 0}, {'X', 0xF1, 5}, {'W', 0xF1, 6}, {'D', 0xF1, 9}, {'G', 0xF1, 10},
        {'L', 0xF1, 28}, {0xFB, 0xFB, 0},
    };
    for (const Case& c : cases) {
        // A new frame for each case keeps the subtype of one case from showing up in the next.
        COXFrame f;
        f.SetFrameType(c.type);
        EXPECT_EQ(f.GetType(), c.byte4) << c.type;
        EXPECT_EQ(f.GetSubType(), c.byte5) << c.type;
        // Readers stamp the same type back from the header bytes.
        const int expected = c.type == 0xFB ? 'I' : c.type;
        EXPECT_EQ(COXFrame::MediaFrameType(c.byte4, c.byte5, -7), expected) << c.type;
    }
    // The third argument is the type to keep when the header bytes map to none. -7 is no real
    // result, so getting it back shows the fallback was taken.
    EXPECT_EQ(COXFrame::MediaFrameType(0xF1, 13, -7), -7); // ONVIF metadata keeps its type
    EXPECT_EQ(COXFrame::MediaFrameType(0x73, 0, -7), -7);
}

TEST(CoreOXFrame, MalformedHeadersAreRefused)
{
    COXFrame f;
    f.SetFrameType('P');
    const std::vector<uint8_t> good = build(f, {9, 9});
    const uint32_t n = static_cast<uint32_t>(good.size());
    ASSERT_EQ(COXFrame::CheckFrameHeadFlag(good.data(), n, true), 0);

    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(nullptr, n, false), -1);
    // One byte less than a header.
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(good.data(), 23, false), -1);

    std::vector<uint8_t> badMagic = good;
    badMagic[1] = 'Y';
    // With the checksum made right again, the changed magic is the only reason left to refuse the
    // header.
    fixChecksum(badMagic);
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(badMagic.data(), n, false), -1);

    std::vector<uint8_t> badSum = good;
    badSum[23] ^= 0x01;
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(badSum.data(), n, false), -1);
    std::vector<uint8_t> changedField = good;
    changedField[8] ^= 0x10; // a field changed without its checksum
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(changedField.data(), n, false), -1);

    // The extension must fit the bytes vouched for only in the full check.
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(good.data(), 24, false), 0);
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(good.data(), 24 + 11, true), -1);
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(good.data(), 24 + 12, true), 0);

    // An unknown extension tag makes the readers fail.
    std::vector<uint8_t> unknown = rawHeader({0x81, 1, 2, 25, 0x8D, 0, 0, 0});
    // The header check measures the extension but does not look at its tags, so a bad record shows
    // up only when a reader walks the records.
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(unknown.data(), static_cast<uint32_t>(unknown.size()), true), 0);
    Corsa::PVVideoInfo info;
    EXPECT_EQ(COXFrame::get_frame_video_info(unknown.data(), static_cast<uint32_t>(unknown.size()), info), -1);
    // The 0x81 record in front of the unknown tag is well formed and holds a rate of 25, yet the
    // failed call leaves nothing of it in info.
    EXPECT_EQ(info.frameRate, 0);
}

TEST(CoreOXFrame, ChecksumCoversExactlyTheFirst23Bytes)
{
    // A fixed seed gives the same headers on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> headers;
    headers.push_back(rawHeader({}));
    std::vector<uint8_t> high = rawHeader({});
    std::memset(high.data() + 4, 0xFF, 19); // the largest sums the lanes hold
    headers.push_back(high);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b = rawHeader({});
        for (size_t k = 4; k < 22; ++k)
            b[k] = static_cast<uint8_t>(rng());
        headers.push_back(b);
    }
    for (std::vector<uint8_t>& b : headers) {
        // An extension length of zero lets a bare 24-byte buffer pass the full check. For the 0xFF
        // header the sum is then 318 for the magic plus 18 * 255, or 4908, which leaves 44 in the
        // checksum byte.
        b[22] = 0;
        fixChecksum(b);
        ASSERT_EQ(COXFrame::CheckFrameHeadFlag(b.data(), 24, true), 0);
        std::vector<uint8_t> wrong = b;
        // The cast makes 255 wrap to 0, so the result differs from the right checksum in every
        // case.
        wrong[23] = static_cast<uint8_t>(wrong[23] + 1);
        EXPECT_EQ(COXFrame::CheckFrameHeadFlag(wrong.data(), 24, true), -1);
        for (size_t k : {4u, 21u}) { // a changed byte at either end of the sum
            std::vector<uint8_t> changed = b;
            // Flipping the top bit moves the sum by 128, which is never 0 modulo 256, so the
            // change cannot go unnoticed.
            changed[k] ^= 0x80;
            EXPECT_EQ(COXFrame::CheckFrameHeadFlag(changed.data(), 24, true), -1);
        }
    }
}

TEST(CoreOXFrame, ExtraMagicIsAccepted)
{
    std::vector<uint8_t> b = rawHeader({});
    std::memcpy(b.data(), "QZ9K", 4);
    fixChecksum(b);
    // The refusal has to be seen first: the magic is added through a static call, and from then on
    // header checks accept it.
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(b.data(), 24, true), -1);
    EXPECT_EQ(COXFrame::SetFrameHeadFlag("QZ9K", 4), 0);
    EXPECT_EQ(COXFrame::CheckFrameHeadFlag(b.data(), 24, true), 0);
    EXPECT_EQ(COXFrame::ExtendStreamHead("QZ9K", 4), 0); // again: still fine
    // A magic is four bytes long, so a shorter one is refused, as is a null pointer.
    EXPECT_EQ(COXFrame::SetFrameHeadFlag("QZ9", 3), -1);
    EXPECT_EQ(COXFrame::SetFrameHeadFlag(nullptr, 4), -1);
}

TEST(CoreOXFrame, ExtensionWalkUsesRecordLengths)
{
    // 0x84 (BE length 6), 0x97 (8 + 16*1), 0xB3 (byte 1 = 3), 0x9C (8 + 2), then 0x82.
    std::vector<uint8_t> ext = {0x84, 0, 0, 6, 0, 0};
    std::vector<uint8_t> r97(24, 0);
    r97[0] = 0x97;
    r97[1] = 1;
    ext.insert(ext.end(), r97.begin(), r97.end());
    ext.insert(ext.end(), {0xB3, 3, 0});
    ext.insert(ext.end(), {0x9C, 0, 0, 0, 2, 0, 0, 0, 7, 7});
    // The records before this point take 6, 24, 3 and 10 bytes, so they start at 0, 6, 30 and 33,
    // and the 0x82 record starts at 43.
    const int at82 = static_cast<int>(ext.size());
    // Width and height are little-endian in the last four bytes: 0x0500 is 1280 and 0x02D0 is 720.
    ext.insert(ext.end(), {0x82, 0, 0, 0, 0x00, 0x05, 0xD0, 0x02});

    const int n = static_cast<int>(ext.size());
    EXPECT_EQ(Corsa::FindExtFlagLocate(ext.data(), n, 0x84), 0);
    EXPECT_EQ(Corsa::FindExtFlagLocate(ext.data(), n, 0xB3), 30);
    EXPECT_EQ(Corsa::FindExtFlagLocate(ext.data(), n, 0x82), at82);
    EXPECT_EQ(COXFrame::FindExtFlagLocate(ext.data(), n, 0x81), -1);

    // A record running past the area, and an unknown tag before the wanted one.
    EXPECT_EQ(Corsa::FindExtFlagLocate(ext.data(), at82 + 7, 0x82), -1);
    const uint8_t unknownFirst[] = {0x86, 0, 0, 0, 0x81, 1, 2, 3};
    EXPECT_EQ(Corsa::FindExtFlagLocate(unknownFirst, 8, 0x81), -1);
    // Self-sized records that cannot advance are malformed.
    const uint8_t zeroLength[] = {0xB0, 0, 0x81, 1, 2, 3};
    EXPECT_EQ(Corsa::FindExtFlagLocate(zeroLength, 6, 0x81), -1);
    EXPECT_EQ(Corsa::FindExtFlagLocate(nullptr, 4, 0x81), -1);

    std::vector<uint8_t> frame = rawHeader(ext);
    Corsa::PVVideoInfo info;
    ASSERT_EQ(COXFrame::get_frame_video_info(frame.data(), static_cast<uint32_t>(frame.size()), info), 0);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
}

TEST(CoreOXFrame, PictureSizeRecordsAndEncodeLookup)
{
    // 0x80 in units of 8 pixels, then 0x81; no 0x82.
    std::vector<uint8_t> frame = rawHeader({0x80, 0, 160, 90, 0x81, 25, 2, 30});
    Corsa::PVVideoInfo info;
    ASSERT_EQ(COXFrame::get_frame_video_info(frame.data(), static_cast<uint32_t>(frame.size()), info), 0);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.gop, 25);
    EXPECT_EQ(info.frameRate, 30);
    EXPECT_EQ(COXFrame::GetFrameEnc(frame.data(), static_cast<uint32_t>(frame.size())), 2);

    std::vector<uint8_t> none = rawHeader({0x85, 0, 0, 0});
    // There is no 0x81 record to take an encode value from, and -1 says so.
    EXPECT_EQ(COXFrame::GetFrameEnc(none.data(), static_cast<uint32_t>(none.size())), -1);
    // The extension claims more than the buffer holds.
    EXPECT_EQ(COXFrame::GetFrameEnc(frame.data(), 24 + 4), -1);
}

TEST(CoreOXFrame, RateCodesAndDateTime)
{
    // Codes with no rate, negative ones included, give 0. Two codes, 2 and 64, both stand for
    // 8000.
    const int codes[][2] = {{2, 8000}, {3, 11025}, {4, 16000}, {6, 22050}, {7, 32000}, {8, 44100},
                            {9, 48000}, {10, 96000}, {13, 64000}, {64, 8000}, {5, 0}, {0, 0}, {-1, 0}};
    for (const auto& c : codes)
        EXPECT_EQ(Corsa::freqcode2freq(c[0]), c[1]) << c[0];
    EXPECT_EQ(Corsa::freq2freqcode(44100), 8);
    // 24000 turns into code 2, which reads back as 8000, so the two lookups do not undo each other
    // for every rate.
    EXPECT_EQ(Corsa::freq2freqcode(24000), 2);

    const Corsa::OXDateTime t{2026, 3, 10, 12, 30, 15};
    const uint32_t packed = Corsa::packDateTime(t);
    // The top six bits hold the years since 2000, here 26, and the lowest six hold the seconds.
    EXPECT_EQ(packed >> 26, 26u);
    EXPECT_EQ(packed & 0x3F, 15u);
    EXPECT_EQ(Corsa::dateTimeToSeconds(packed), 1773145815u);
    const Corsa::OXDateTime back = Corsa::unpackDateTime(packed);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 10);
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.minute, 30);
}

TEST(CoreOXFrame, ArbitraryExtensionsNeverReadPastTheBuffer)
{
    // Headers that pass the check but carry random extensions, in buffers of
    // exactly the vouched length (the sanitizer build catches any over-read).
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        // At most 255 bytes, so the length still fits in byte 22 and the header tells the truth
        // about the extension.
        std::vector<uint8_t> ext(rng() % 256);
        // Values from 0x80 up look like tags, which lets more walks get past the first record than
        // fully random bytes would.
        for (uint8_t& b : ext)
            b = static_cast<uint8_t>(0x80 + rng() % 0x80);
        std::vector<uint8_t> frame = rawHeader(ext);
        const uint32_t len = static_cast<uint32_t>(frame.size());
        Corsa::PVVideoInfo info;
        (void)COXFrame::get_frame_video_info(frame.data(), len, info);
        (void)COXFrame::GetFrameEnc(frame.data(), len);
        const int at = Corsa::FindExtFlagLocate(frame.data() + 24, static_cast<int>(ext.size()), 0x82);
        if (at >= 0) {
            // A position is returned only if the whole 8-byte record lies inside the area, so
            // callers may read its fields without another check.
            EXPECT_LE(static_cast<size_t>(at) + 8, ext.size());
        }
    }
}

// The stamped date-time of a frame's wall-clock second, against the C
// library's calendar: month and year ends, leap days (2000 is one, 2100 is
// not), the format's last year and the clamped years on either side, and
// seconds far beyond any calendar the stamp could use.
TEST(CoreOXFrame, UtcStampMatchesTheCalendar)
{
    // 946684799 is the last second of 1999 and 2966371199 the last of 2063, the highest year six
    // bits can hold when counting from 2000. Both are followed by the next second, to test each
    // side of the limit.
    const uint64_t seconds[] = {0,          946684799,  946684800,  951782400,  951868800,
                                1709164800, 1709251199, 1773145815, 1798761599, 2966371199,
                                2966371200, 4107542400, 4107628799, 253402300799, 253402300800,
                                1ull << 40, 1ull << 62, ~0ull};
    for (uint64_t s : seconds) {
        COXFrame f;
        f.SetFrameType('P');
        f.SetFrameUtc(s);
        const std::vector<uint8_t> buf = build(f, {1, 2, 3});
        const uint32_t stamped = le32(buf.data() + 16);

        uint32_t expected = 0;
        // With a signed 64-bit time_t the all-ones value turns into -1, one second before 1970.
        const time_t t = static_cast<time_t>(s);
        struct tm tm {};
        // When the year is too large for struct tm, as for 1 << 62, gmtime_r fails and the
        // expected stamp stays 0. Otherwise packDateTime gets a full year and a month counted from
        // 1, while the C library counts from 1900 and from 0.
        if (gmtime_r(&t, &tm))
            expected = Corsa::packDateTime(
                {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
        EXPECT_EQ(stamped, expected) << s;
    }
}
