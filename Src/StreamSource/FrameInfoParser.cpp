/*
 * Reads what a private frame tells about its media: the tagged records in the header extension,
 * and the codec's parameter sets in the payload behind it. The video and audio parsers walk the
 * records one by one, with recordLength giving the distance to the next, and refuse the whole
 * frame at the first unknown tag or a record that runs past the extension. The remaining parsers
 * skip the header and search the payload. Results are collected in locals and reach the caller's
 * output only on success, so a failed call leaves it as it was.
 */
#include "StreamSource/FrameInfoParser.h"

#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/ParameterSets.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// The fixed part of the header. Its byte 22 holds the extension's length, and the records start
// right behind it.
constexpr int headerSize = 24;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Length of the record at rec from its tag, or -1 for a tag the readers do
// not know. Needs the record's first bytes to be inside avail; a length that
// cannot be told from what is there, or that is 0, also gives -1.
int recordLength(const uint8_t* rec, int avail)
{
    const uint8_t tag = rec[0];
    auto need = [&](int n) { return avail >= n; };
    switch (tag) {
    case 0x80: case 0x81: case 0x83: case 0x94: case 0x96:
    case 0x85: case 0x89: case 0x8B: case 0x98:
        return 4;
    case 0x82: case 0x91: case 0x95: case 0x9A:
    case 0x88: case 0x8A: case 0x90: case 0x92: case 0x93: case 0x9B:
        return 8;
    // Here and for 0xB0 to 0xFE, the second byte is the length of the whole record, tag included.
    // 0 is refused because the walk would never move on.
    case 0x8C:
        return need(2) && rec[1] > 0 ? rec[1] : -1;
    // This length has its high byte first, unlike the one of 0x9C, and counts its own four leading
    // bytes, so less than 4 cannot be right.
    case 0x84:
        if (!need(4))
            return -1;
        return ((rec[2] << 8) | rec[3]) >= 4 ? ((rec[2] << 8) | rec[3]) : -1;
    // Eight bytes, then 16 for each entry: a count of 3 gives 56.
    case 0x97:
        return need(2) ? 8 + 16 * rec[1] : -1;
    // The entry count is the product of two bytes: 2 and 3 give 8 + 16 * 6 = 104.
    case 0x99:
        return need(3) ? 8 + 16 * rec[1] * rec[2] : -1;
    case 0x9C:
        return need(6) ? 8 + le16(rec + 4) : -1;
    default:
        break;
    }
    if (tag >= 0xA0 && tag <= 0xAF)
        return 4;
    if (tag >= 0xB0 && tag <= 0xFE)
        return need(2) && rec[1] > 0 ? rec[1] : -1;
    return -1;
}

// Must agree with recordLength: a tag let through here but not handled there is refused all the
// same, only logged as a length error.
bool isKnownTag(uint8_t tag)
{
    switch (tag) {
    case 0x86: case 0x87: case 0x8D: case 0x8E: case 0x8F: case 0x9D: case 0x9E: case 0x9F: case 0xFF:
        return false;
    default:
        return tag >= 0x80;
    }
}

// The extension's length when frame holds the whole extension within len,
// -1 otherwise: records are read only inside it, whatever follows.
int extensionLength(const uint8_t* frame, int len)
{
    // The first test has to come first, since the header's length can only be read once the fixed
    // part is there.
    if (len < headerSize || len < privateHeaderLength(frame))
        return -1;
    return frame[22];
}

// Any value other than the custom cipher's mark counts as plain.
int32_t encryptTypeOf(const uint8_t* encryptRecord)
{
    return encryptRecord[1] == Corsa::OXLayout::encryptCustomCipher ? FrameEncryptType::custom : FrameEncryptType::plain;
}

// Trailing zero bytes belong to the next start code, never to a parameter set.
int32_t trimZeros(const uint8_t* p, int32_t n)
{
    // Stops at one byte, so a unit of zeros does not become empty: 67 42 00 00 is cut to length 2.
    while (p && n > 1 && p[n - 1] == 0)
        --n;
    return n;
}

} // namespace

int check_valid_frame(const uint8_t* frame, int len)
{
    if (!frame) {
        FLUMEN_LOG(logError, "invalid param!\n");
        return -1;
    }
    if (len < headerSize || len < privateHeaderLength(frame)) {
        // Byte 22 is logged only when the frame reaches that far; -1 stands for a shorter one.
        FLUMEN_LOG(logError, "len is to short!,len=%d, frame_head->ext_data_len=%d \n", len,
                   len >= headerSize ? frame[22] : -1);
        return -1;
    }
    if (Corsa::COXFrame::CheckFrameHeadFlag(frame, static_cast<uint32_t>(len), true) < 0) {
        FLUMEN_LOG(logError, "invalid private frame header tag \n");
        return -1;
    }
    return 0;
}

int CFrameInfoParser::parseVideoInfo(const uint8_t* frame, int len, VideoFrameInfo* out, FisheyeInfo* fisheye)
{
    if (!frame || !out || len < headerSize) {
        FLUMEN_LOG(logError, "invalid param!\n");
        return -1;
    }
    const uint8_t type = frame[4];
    if (!Corsa::OXLayout::isVideoType(type)) {
        FLUMEN_LOG(logError, "[%p], parseVideoInfo not supported frame type:%d \n", static_cast<const void*>(frame), type);
        return -1;
    }
    const int extLen = extensionLength(frame, len);
    if (extLen < 0) {
        FLUMEN_LOG(logError, "[%p], parseVideoInfo extension past len:%d\n", static_cast<const void*>(frame), len);
        return -1;
    }
    if (extLen == 0) {
        FLUMEN_LOG(logError, "[%p], invalid count:%d\n", static_cast<const void*>(frame), 0);
        return -1;
    }
    // Starts from the caller's values, so whatever no record sets keeps its old content. svcFlag
    // and keyInfoFlag2 are set below but not cleared, so the caller must pass an initialised
    // record.
    VideoFrameInfo info = *out;
    FisheyeInfo fish = fisheye ? *fisheye : FisheyeInfo{};
    int described = 0;
    int offset = 0;
    while (offset < extLen) {
        const uint8_t* rec = frame + headerSize + offset;
        const int avail = extLen - offset; // at least 1: the loop's condition
        const uint8_t tag = rec[0];
        // The long audio format and the audio track record are known tags but have no place in a
        // video frame, so they refuse it too.
        if (!isKnownTag(tag) || tag == Corsa::OXLayout::extAudioFormatLong || tag == Corsa::OXLayout::extAudioTrack) {
            FLUMEN_LOG(logError, "[%p], parseVideoInfo error ext_type:0x%x\n", static_cast<const void*>(frame), tag);
            return -1;
        }
        const int recLen = recordLength(rec, avail);
        // The record must lie wholly inside the extension before the switch reads its fields.
        if (recLen < 0 || recLen > avail) {
            FLUMEN_LOG(logError, "[%p], parseVideoInfo error len:%d\n", static_cast<const void*>(frame), len);
            return -1;
        }
        switch (tag) {
        case Corsa::OXLayout::extPictureSize8:
            // This short form counts in units of 8 pixels: 88 gives a width of 704.
            info.width = rec[2] * 8u;
            info.height = rec[3] * 8u;
            ++described;
            break;
        case Corsa::OXLayout::extVideoFormat:
            info.gop = rec[1];
            info.encodeType = rec[2];
            info.frameRate = rec[3];
            ++described;
            break;
        case Corsa::OXLayout::extPictureSize:
            // The full form holds the pixels themselves, low byte first: 80 07 gives 1920.
            info.width = le16(rec + 4);
            info.height = le16(rec + 6);
            ++described;
            break;
        case Corsa::OXLayout::extFisheyeMount:
            fish.mountMode = rec[3];
            break;
        case Corsa::OXLayout::extFisheyeLens:
            fish.lensDirection = rec[1];
            fish.x = le16(rec + 2);
            fish.y = le16(rec + 4);
            fish.radius = le16(rec + 6);
            break;
        case Corsa::OXLayout::extSvc:
            info.svcFlag = 1;
            break;
        case Corsa::OXLayout::extEncrypt:
            info.encryptType = encryptTypeOf(rec);
            break;
        default:
            break;
        }
        // recordLength gives at least 1 on success, so the walk ends.
        offset += recLen;
    }
    // A size record and a format record make 2. With just one of them the picture is not fully
    // described, and the frame is refused.
    if (described < 2) {
        FLUMEN_LOG(logError, "[%p], invalid count:%d\n", static_cast<const void*>(frame), described);
        return -1;
    }
    // Folds the alternative numbers of a codec into one, so callers need to compare with a single
    // value.
    if (info.encodeType == Corsa::OXVideoEncode::mpeg4Alt)
        info.encodeType = Corsa::OXVideoEncode::mpeg4;
    else if (info.encodeType == Corsa::OXVideoEncode::h264Alt4 || info.encodeType == Corsa::OXVideoEncode::h264Alt)
        info.encodeType = Corsa::OXVideoEncode::h264;
    if (frame[5] == Corsa::OXLayout::subTypeKeyInfo || frame[5] == Corsa::OXLayout::subTypeKeyInfoAlt)
        info.keyInfoFlag2 = 1;
    *out = info;
    if (fisheye)
        *fisheye = fish;
    return 0;
}

int CFrameInfoParser::parseAudioInfo(const uint8_t* frame, int len, AudioFrameInfo* out)
{
    if (!frame || !out || len < headerSize) {
        FLUMEN_LOG(logError, "invalid param!\n");
        return -1;
    }
    if (frame[4] != Corsa::OXLayout::typeAudio) {
        FLUMEN_LOG(logError, "[%p], frame type:%d is not equal 0xF0(AUDIO)\n", static_cast<const void*>(frame), frame[4]);
        return -1;
    }
    const int extLen = extensionLength(frame, len);
    if (extLen < 0) {
        FLUMEN_LOG(logError, "[%p], parseAudioInfo extension past len:%d\n", static_cast<const void*>(frame), len);
        return -1;
    }
    bool haveFormat = false;
    int channels = 0, encodeType = 0, rate = 0, encrypt = FrameEncryptType::plain;
    // Without a track record the frame describes track 0 of one.
    int trackCount = 1, trackIndex = 0;
    int offset = 0;
    while (offset < extLen) {
        const uint8_t* rec = frame + headerSize + offset;
        const int avail = extLen - offset; // at least 1: the loop's condition
        const uint8_t tag = rec[0];
        if (!isKnownTag(tag)) {
            FLUMEN_LOG(logError, "[%p], parseAudioInfo error ext_type:0x%x\n", static_cast<const void*>(frame), tag);
            return -1;
        }
        const int recLen = recordLength(rec, avail);
        // The long format is read up to its fifth byte, hence the extra minimum.
        if (recLen < 0 || recLen > avail || (tag == Corsa::OXLayout::extAudioFormatLong && recLen < 5)) {
            FLUMEN_LOG(logError, "[%p], parseAudioInfo error len:%d\n", static_cast<const void*>(frame), len);
            return -1;
        }
        if (tag == Corsa::OXLayout::extAudioFormat || tag == Corsa::OXLayout::extAudioFormatLong) {
            // Both forms hold channels, encode type and rate code in this order, at bytes 1 to 3
            // in the short form and 2 to 4 in the long one.
            const uint8_t* f = tag == Corsa::OXLayout::extAudioFormat ? rec + 1 : rec + 2;
            rate = Corsa::freqcode2freq(f[2]);
            // A rate code that maps to 0 refuses the frame, since no usable sample rate would come
            // out of it.
            if (rate == 0) {
                FLUMEN_LOG(logError, "[%p], invalid audio frequency!\n", static_cast<const void*>(frame));
                return -1;
            }
            channels = f[0];
            encodeType = f[1];
            haveFormat = true;
        } else if (tag == Corsa::OXLayout::extAudioTrack) {
            // The index selects the entry of info.tracks filled in below, so it is checked here.
            if (rec[2] >= maxAudioTracks) {
                FLUMEN_LOG(logError, "[%p], parseAudioInfo error channel:%d\n", static_cast<const void*>(frame), rec[2]);
                return -1;
            }
            trackCount = rec[1];
            trackIndex = rec[2];
        } else if (tag == Corsa::OXLayout::extEncrypt) {
            encrypt = encryptTypeOf(rec);
        }
        offset += recLen;
    }
    if (!haveFormat) {
        FLUMEN_LOG(logError, "[%p], parseAudioInfo no audio format record\n", static_cast<const void*>(frame));
        return -1;
    }
    // Unlike the video parser, this one starts from a new record and fills one track. The
    // assignment to *out replaces everything, tracks taken from earlier frames included, so a
    // caller that collects several tracks has to merge them itself.
    AudioFrameInfo info;
    info.trackCount = trackCount;
    AudioTrackInfo& t = info.tracks[trackIndex];
    t.configured = 1;
    t.initialised = 1;
    t.channelNo = trackIndex;
    t.encodeType = static_cast<uint32_t>(encodeType);
    t.sampleRate = static_cast<uint32_t>(rate);
    t.audioChannels = static_cast<uint32_t>(channels);
    t.encryptType = encrypt;
    *out = info;
    return 0;
}

int CFrameInfoParser::getH264Specific(const uint8_t* frame, int len, ParameterSets& sets, bool* svc)
{
    if (!frame || len < 1) {
        FLUMEN_LOG(logError, "[%p], invalid input para P(%p), len(%d)\n", static_cast<const void*>(frame),
                   static_cast<const void*>(frame), len);
        return -1;
    }
    // A buffer shorter than the fixed header gets hdr = len, so the test below refuses it without
    // reading header fields that are not there.
    const int hdr = len >= headerSize ? privateHeaderLength(frame) : len;
    Corsa::H264KeyInfo key;
    int svcMark = 0;
    if (hdr >= len || Corsa::getH264Specific(frame + hdr, len - hdr, key, &svcMark) < 0) {
        FLUMEN_LOG(logError, "[%p], getH264Specific failed\n", static_cast<const void*>(frame));
        return -1;
    }
    sets.sps = key.sps;
    sets.spsLen = trimZeros(key.sps, key.sps_len);
    sets.pps = key.pps;
    sets.ppsLen = trimZeros(key.pps, key.pps_len);
    // H.264 has no VPS; clearing it keeps a reused sets from showing one left by an H.265 frame.
    sets.vps = nullptr;
    sets.vpsLen = 0;
    if (svc)
        *svc = svcMark != 0;
    return 0;
}

int CFrameInfoParser::getH265Specific(const uint8_t* frame, int len, ParameterSets& sets)
{
    if (!frame || len < 1) {
        FLUMEN_LOG(logError, "[%p], invalid input para P(%p), len(%d)\n", static_cast<const void*>(frame),
                   static_cast<const void*>(frame), len);
        return -1;
    }
    const int hdr = len >= headerSize ? privateHeaderLength(frame) : len;
    Corsa::H265KeyInfo key;
    if (hdr >= len || Corsa::getH265Specific(frame + hdr, len - hdr, key) < 0) {
        FLUMEN_LOG(logError, "[%p], getH265Specific failed\n", static_cast<const void*>(frame));
        return -1;
    }
    sets.sps = key.sps;
    sets.spsLen = trimZeros(key.sps, key.sps_len);
    sets.pps = key.pps;
    sets.ppsLen = trimZeros(key.pps, key.pps_len);
    sets.vps = key.vps;
    // A missing VPS is no failure: the call succeeds with a null pointer and length 0.
    sets.vpsLen = key.vps ? trimZeros(key.vps, key.vps_len) : 0;
    return 0;
}

// Locates the bytes from the first 00 00 01 B0 up to the next 00 00 01 B6. With these at 24 and
// 60, *offset is 24, counted from the start of the private header, and *length is 36, the leading
// start code included.
int CFrameInfoParser::getMpeg4Specific(const uint8_t* frame, int len, int* offset, int* length)
{
    if (!frame || len < headerSize || !offset || !length) {
        FLUMEN_LOG(logError, "[%p], invalid input para P(%p), len(%d)\n", static_cast<const void*>(frame),
                   static_cast<const void*>(frame), len);
        return -1;
    }
    const int hdr = privateHeaderLength(frame);
    int start = -1;
    // The bound keeps all four compared bytes inside the frame; a header longer than len means no
    // pass at all and ends in the error below.
    for (int i = hdr; i + 4 <= len; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB0) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        FLUMEN_LOG(logError, "[%p], cannot find vos!\n", static_cast<const void*>(frame));
        return -1;
    }
    // Without a B6 start code the data runs to the end of the frame.
    int end = len;
    for (int i = start + 4; i + 4 <= len; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6) {
            end = i;
            break;
        }
    }
    const int vosLen = end - start;
    // 1023 bytes is the longest result a caller can get.
    if (vosLen >= 1024) {
        FLUMEN_LOG(logError, "[%p], voslen is too large! len: %d\n", static_cast<const void*>(frame), vosLen);
        return -1;
    }
    *offset = start;
    *length = vosLen;
    return 0;
}

// The pointers handed back lead into frame itself, so they last only as long as the caller's
// buffer.
int CFrameInfoParser::GetSVACSpecific(const uint8_t* frame, int len, ParameterSets& sets)
{
    if (!frame || len < headerSize) {
        FLUMEN_LOG(logError, "[%p], invalid input para P(%p), len(%d)\n", static_cast<const void*>(frame),
                   static_cast<const void*>(frame), len);
        return -1;
    }
    // A start code is 00 00 00 01 or 80 00 00 01. The length test comes first, so the lambda may
    // be called with any position up to the end.
    auto isStart = [&](int i) {
        return i + 4 <= len && (frame[i] == 0 || frame[i] == 0x80) && frame[i + 1] == 0 && frame[i + 2] == 0 &&
               frame[i + 3] == 1;
    };
    ParameterSets found;
    int i = privateHeaderLength(frame);
    // The strict comparison leaves at least one byte behind a start code, the one the unit type is
    // read from. The search ends as soon as both sets are found, without scanning the picture data
    // that follows.
    while (i + 4 < len && !(found.sps && found.pps)) {
        if (!isStart(i)) {
            ++i;
            continue;
        }
        const int unitStart = i + 4;
        // The unit ends at the next start code or at the end of the frame.
        int next = unitStart;
        while (next < len && !isStart(next))
            ++next;
        const int unitType = Corsa::SvacNal::typeOf(frame[unitStart]);
        // The first unit of each type wins; later repeats are skipped. The start code is not part
        // of the reported set.
        if (unitType == Corsa::SvacNal::sps && !found.sps) {
            found.sps = frame + unitStart;
            found.spsLen = next - unitStart;
        } else if (unitType == Corsa::SvacNal::pps && !found.pps) {
            found.pps = frame + unitStart;
            found.ppsLen = next - unitStart;
        }
        // next lies at least four bytes past i, so the search moves on and resumes exactly at the
        // next start code.
        i = next;
    }
    if (!found.sps || !found.pps) {
        FLUMEN_LOG(logError, "[%p], GetSVACSpecific failed\n", static_cast<const void*>(frame));
        return -1;
    }
    // Replaces the whole structure, so a VPS from an earlier use does not survive.
    sets = found;
    return 0;
}

} // namespace Ostrel::Flumen
