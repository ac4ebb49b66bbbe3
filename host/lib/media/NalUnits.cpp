/*
 * Cuts H.264 and H.265 access units into NAL units and writes them back as Annex-B, with the
 * parameter sets in front of key pictures. init() reads the track's codec record once, which fixes
 * how samples are cut and fills the cache of parameter sets. convert() relies on both for each
 * access unit and refreshes the cache from sets it meets in-band, so a later key frame gets the
 * newest ones. The spans passed between the functions point into the caller's buffer; the cache
 * and the output hold copies.
 */
#include "media/NalUnits.h"

#include "Corsa/Codec/NalUnits.h"

namespace Host {

namespace {

constexpr int h264Sps = 7, h264Pps = 8, h264Idr = 5, h264Aud = 9;
constexpr int h265Vps = 32, h265Sps = 33, h265Pps = 34, h265Aud = 35;
// The range covers the BLA, IDR and CRA pictures, at each of which decoding can start.
constexpr int h265IrapFirst = 16, h265IrapLast = 21;

// The caller makes sure that n bytes are there. The bytes 01 02 give 1 * 256 + 2 = 258.
uint32_t readBigEndian(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool splitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize, std::vector<NalSpan>& out)
{
    out.clear();
    if (!data || (lengthSize != 1 && lengthSize != 2 && lengthSize != 4))
        return false;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < static_cast<size_t>(lengthSize))
            return false;
        size_t len = readBigEndian(data + pos, lengthSize);
        pos += lengthSize;
        // Compared with the bytes left, not as pos + len, a sum that a huge length could wrap. A
        // length of 5 with 4 bytes left is refused; `out` then still holds the units found before
        // it.
        if (len > size - pos)
            return false;
        // Empty units are skipped, so a buffer of nothing but zero lengths succeeds with an empty
        // `out`, which convert() refuses.
        if (len > 0)
            out.push_back(NalSpan(data + pos, len));
        pos += len;
    }
    return true;
}

int nalUnitType(MediaCodec codec, const NalSpan& nal)
{
    if (nal.empty())
        return -1;
    // The low five bits: a header byte of 0x65 gives 5, an IDR slice.
    if (codec == MediaCodec::h264)
        return nal[0] & 0x1F;
    // The six bits below the top one: 0x40 gives 32, a VPS.
    if (codec == MediaCodec::h265)
        return (nal[0] >> 1) & 0x3F;
    return -1;
}

bool isParameterSetNal(MediaCodec codec, int type)
{
    if (codec == MediaCodec::h264)
        return type == h264Sps || type == h264Pps;
    if (codec == MediaCodec::h265)
        return type == h265Vps || type == h265Sps || type == h265Pps;
    return false;
}

bool isKeyPictureNal(MediaCodec codec, int type)
{
    if (codec == MediaCodec::h264)
        return type == h264Idr;
    if (codec == MediaCodec::h265)
        return type >= h265IrapFirst && type <= h265IrapLast;
    return false;
}

bool isAccessUnitDelimiter(MediaCodec codec, int type)
{
    return (codec == MediaCodec::h264 && type == h264Aud) || (codec == MediaCodec::h265 && type == h265Aud);
}

void appendAnnexB(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
{
    static const uint8_t startCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), data, data + size);
}

// The slot numbers follow decoder order, which the loops over m_sets rely on to write the sets in
// that order. H.264 leaves slot 0 empty.
int CAnnexBConverter::slotOf(int type) const
{
    if (m_codec == MediaCodec::h264)
        return type == h264Sps ? 1 : type == h264Pps ? 2 : -1;
    if (m_codec == MediaCodec::h265)
        return type == h265Vps ? 0 : type == h265Sps ? 1 : type == h265Pps ? 2 : -1;
    return -1;
}

// Copies the set, since the span ends with the caller's buffer. A slot holds one set: of two PPS
// in a row the second stays.
void CAnnexBConverter::remember(int type, const NalSpan& nal)
{
    int slot = slotOf(type);
    if (slot >= 0)
        m_sets[slot].assign(nal.begin(), nal.end());
}

// Leaves pos behind the last set read, where the caller goes on. On false, the sets read so far
// remain in the cache.
bool CAnnexBConverter::rememberSets(const uint8_t* data, size_t size, size_t& pos, int count)
{
    // Both records list each set as a 2-byte length and the unit.
    for (int i = 0; i < count; ++i) {
        if (size - pos < 2)
            return false;
        size_t len = readBigEndian(data + pos, 2);
        pos += 2;
        if (len > size - pos)
            return false;
        NalSpan nal(data + pos, len);
        // The slot comes from the unit's own header byte, not from its list in the record. An
        // empty unit has type -1 and is ignored.
        remember(nalUnitType(m_codec, nal), nal);
        pos += len;
    }
    return true;
}

bool CAnnexBConverter::parseAvcC(const uint8_t* data, size_t size)
{
    // version, profile, compatibility, level, lengthSizeMinusOne, numSps ...
    if (size < 7 || data[0] != 1)
        return false;
    // Stored as size minus one: a byte of 0xFF gives 3 + 1 = 4. A value of 2 would mean 3-byte
    // lengths, which splitLengthPrefixed() does not read.
    m_lengthSize = (data[4] & 3) + 1;
    if (m_lengthSize == 3)
        return false;
    size_t pos = 5;
    for (int list = 0; list < 2; ++list) {
        if (pos >= size)
            return list == 1; // some writers omit the PPS count when there is none
        // The SPS count shares its byte with three reserved bits, so 0xE1 means one set; the PPS
        // count uses the whole byte.
        int count = list == 0 ? (data[pos] & 0x1F) : data[pos];
        ++pos;
        if (!rememberSets(data, size, pos, count))
            return false;
    }
    return true;
}

bool CAnnexBConverter::parseHvcC(const uint8_t* data, size_t size)
{
    // The fixed part takes 23 bytes: the length size sits in byte 21 and the number of arrays in
    // byte 22.
    if (size < 23 || data[0] != 1)
        return false;
    m_lengthSize = (data[21] & 3) + 1;
    if (m_lengthSize == 3)
        return false;
    int arrays = data[22];
    size_t pos = 23;
    for (int a = 0; a < arrays; ++a) {
        if (size - pos < 3)
            return false;
        // Each array opens with a type byte, skipped here, and a 2-byte count. Arrays of other
        // units, such as SEI, are walked too but end in no slot.
        int count = static_cast<int>(readBigEndian(data + pos + 1, 2));
        pos += 3;
        if (!rememberSets(data, size, pos, count))
            return false;
    }
    return true;
}

bool CAnnexBConverter::init(MediaCodec codec, const uint8_t* extradata, size_t size)
{
    // Everything is set back first, so a converter can be started again for another stream. The
    // codec must be in place before any set is read, because slotOf() depends on it.
    m_codec = codec;
    m_lengthSize = 0;
    for (auto& set : m_sets)
        set.clear();
    if (codec != MediaCodec::h264 && codec != MediaCodec::h265)
        return false;
    // Without a record the length size stays 0: convert() expects Annex-B and learns the sets
    // in-band.
    if (!extradata || size == 0)
        return true;
    // A codec record begins with version byte 1 and a start code with 0, so the first bytes tell
    // the two apart.
    if (Corsa::startsWithStartCode({extradata, size})) {
        for (const NalSpan& nal : Corsa::splitAnnexBStrict({extradata, size}))
            remember(nalUnitType(codec, nal), nal);
        return true;
    }
    return codec == MediaCodec::h264 ? parseAvcC(extradata, size) : parseHvcC(extradata, size);
}

bool CAnnexBConverter::hasParameterSets() const
{
    bool needVps = m_codec == MediaCodec::h265;
    return (!needVps || !m_sets[0].empty()) && !m_sets[1].empty() && !m_sets[2].empty();
}

std::vector<uint8_t> CAnnexBConverter::parameterSetsAnnexB() const
{
    std::vector<uint8_t> out;
    for (const auto& set : m_sets)
        if (!set.empty())
            appendAnnexB(out, set.data(), set.size());
    return out;
}

// `key` goes in and out: a key picture raises it, and nothing here clears it.
bool CAnnexBConverter::convert(const uint8_t* data, size_t size, bool& key, std::vector<uint8_t>& out)
{
    out.clear();
    if (!data)
        return false;
    std::vector<NalSpan> units;
    // The track's codec record alone says how its samples are cut: the bytes
    // cannot, since a 4-byte length of 1 or of 256 to 511 reads as a start code.
    if (m_lengthSize == 0) {
        units = Corsa::splitAnnexBStrict({data, size});
    } else if (!splitLengthPrefixed(data, size, m_lengthSize, units)) {
        return false;
    }
    if (units.empty())
        return false;

    // The whole unit is scanned before a byte is written, because what goes in front depends on
    // units that may come later.
    bool present[3] = {false, false, false};
    for (const NalSpan& nal : units) {
        int type = nalUnitType(m_codec, nal);
        if (isKeyPictureNal(m_codec, type))
            key = true;
        int slot = slotOf(type);
        if (slot >= 0) {
            present[slot] = true;
            remember(type, nal);
        }
    }

    bool needVps = m_codec == MediaCodec::h265;
    // A key frame with a new SPS but no PPS is not complete. It gets the cached sets, which by now
    // include that new SPS next to the earlier PPS.
    bool complete = (!needVps || present[0]) && present[1] && present[2];
    out.reserve(size + 64 + (key ? 256 : 0));
    if (key) {
        // Parameter sets go first: the unit's own when it carries them all (in
        // their order), else all cached sets in decoder order.
        if (complete) {
            for (const NalSpan& nal : units)
                if (slotOf(nalUnitType(m_codec, nal)) >= 0)
                    appendAnnexB(out, nal.data(), nal.size());
        } else {
            for (const auto& set : m_sets)
                if (!set.empty())
                    appendAnnexB(out, set.data(), set.size());
        }
    }
    for (const NalSpan& nal : units) {
        int type = nalUnitType(m_codec, nal);
        // Delimiters would have to stay first; the private frame needs none.
        if (isAccessUnitDelimiter(m_codec, type))
            continue;
        // These were written in front already. In a frame that is not key, the sets stay where
        // they stand.
        if (key && slotOf(type) >= 0)
            continue;
        appendAnnexB(out, nal.data(), nal.size());
    }
    // A unit holding nothing but delimiters ends up empty and counts as a failure.
    return !out.empty();
}

} // namespace Host
