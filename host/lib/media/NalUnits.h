#pragma once

#include "media/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Host {

// A NAL unit inside a buffer, without its start code or length prefix.
// Annex-B buffers are split with Corsa::splitAnnexBStrict.
using NalSpan = std::span<const uint8_t>;

// Splits a buffer of NAL units each preceded by a big-endian length of
// lengthSize bytes (1, 2 or 4). False when a length runs past the end.
bool splitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize, std::vector<NalSpan>& out);

// The NAL unit type of a unit of this codec (first header byte), -1 if none.
int nalUnitType(MediaCodec codec, const NalSpan& nal);
bool isParameterSetNal(MediaCodec codec, int type);
bool isKeyPictureNal(MediaCodec codec, int type);
bool isAccessUnitDelimiter(MediaCodec codec, int type);

// Turns the access units of one H.264 or H.265 track into Annex-B with 4-byte
// start codes, whatever the container stored: length-prefixed units when the
// track has an avcC/hvcC record (the record gives the length size), Annex-B
// otherwise. The parameter sets last seen (in the
// codec record or in-band) are put in front of every key frame that does not
// carry them itself, so that any key frame can start a decoder.
class CAnnexBConverter {
public:
    // extradata may be an avcC/hvcC record, Annex-B parameter sets, or empty.
    // False when the record is malformed.
    bool init(MediaCodec codec, const uint8_t* extradata, size_t size);

    // Replaces `out` with the Annex-B form of one access unit. `key` is the
    // container's key mark; a unit holding an IDR/IRAP picture counts as key
    // too. False when the unit is malformed or holds no NAL unit.
    bool convert(const uint8_t* data, size_t size, bool& key, std::vector<uint8_t>& out);

    // Whether every parameter set a key frame needs has been seen.
    bool hasParameterSets() const;
    // The cached parameter sets in decoder order (VPS, SPS, PPS), Annex-B.
    std::vector<uint8_t> parameterSetsAnnexB() const;

private:
    void remember(int type, const NalSpan& nal);
    // Reads count length-prefixed sets of a codec record from pos on.
    bool rememberSets(const uint8_t* data, size_t size, size_t& pos, int count);
    bool parseAvcC(const uint8_t* data, size_t size);
    bool parseHvcC(const uint8_t* data, size_t size);
    int slotOf(int type) const; // 0 VPS, 1 SPS, 2 PPS, -1 other

    MediaCodec m_codec = MediaCodec::unknown;
    int m_lengthSize = 0; // 0: the track stores Annex-B
    std::vector<uint8_t> m_sets[3];
};

// Appends a 4-byte start code and the unit.
void appendAnnexB(std::vector<uint8_t>& out, const uint8_t* data, size_t size);

} // namespace Host
