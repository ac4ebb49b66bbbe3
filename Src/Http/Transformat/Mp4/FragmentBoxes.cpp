/*
 * Builds and writes the boxes that describe a fragment ahead of its media data. Init checks the
 * record where one is needed, turns milliseconds into track units and fixes the box size; Write
 * then copies the prepared bytes, with children in the order init counted them. The moof takes a
 * second pass after its children are built, because the data offsets in its trun boxes depend on
 * its own finished size. A box whose init failed must not be written.
 */
#include "Http/Transformat/Mp4/FragmentBoxes.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// tfhd flags: default-base-is-moof, default flags, size and duration present.
constexpr uint32_t tfhdFlags = 0x020038;
// trun flags: data offset, and per sample duration, size, flags and
// composition offset.
constexpr uint32_t trunFlags = 0x000F01;
// Same bit patterns as Mp4SampleFlags::nonSync for video and, below, Mp4SampleFlags::sync for
// audio.
constexpr uint32_t tfhdVideoDefaultFlags = 0x01010000;
constexpr uint32_t tfhdAudioDefaultFlags = 0x02000000;
constexpr uint32_t mdatHeaderSize = 8;

} // namespace

int CBox_styp::init(int, const void*, uint32_t)
{
    // Major brand, minor version, then two compatible brands: four fields of 4 bytes make the 16
    // below, and 24 with the header.
    BeWriter(m_body).text4("msdh").u32(0).text4("msdh").text4("msix");
    return finishBody(16);
}

int CBox_sidx::init(int, const void* param, uint32_t len)
{
    const SidxParam* p = recordOf<SidxParam>(param, len);
    uint32_t duration = 0;
    if (p == nullptr)
        return -1;
    // The duration field has 32 bits, so a value that does not fit refuses the box before the body
    // is touched.
    if (!msToUnits32(p->duration, p->timeScale, duration)) {
        logArgsInvalid(len, false);
        return -1;
    }
    BeWriter w(m_body);
    // The leading byte 1 is the box version, which makes the two time and offset fields that
    // follow 64 bits wide.
    w.u32(0x01000000).u32(p->referenceId).u32(p->timeScale);
    w.u64(msToUnits64(p->earliestPresentationTime, p->timeScale)).u64(p->firstOffset);
    // One reference entry. The mask keeps the top bit of the size word clear, which marks the
    // reference as media rather than another index; the top bit of the last word says the segment
    // starts with a stream access point.
    w.u16(0).u16(1).u32(p->referencedSize & 0x7FFFFFFFu).u32(duration).u32(0x80000000u);
    return finishBody(44);
}

int CBox_mfhd::init(int, const void* param, uint32_t len)
{
    const uint32_t* sequence = recordOf<uint32_t>(param, len);
    if (sequence == nullptr)
        return -1;
    BeWriter(m_body).u32(0).u32(*sequence);
    return finishBody(8);
}

int CBox_tfhd::init(int, const void* param, uint32_t len)
{
    const TfhdParam* p = recordOf<TfhdParam>(param, len);
    uint32_t duration = 0;
    if (p == nullptr)
        return -1;
    if (!msToUnits32(p->defaultDuration, p->timeScale, duration)) {
        logArgsInvalid(len, false);
        return -1;
    }
    // These defaults yield to the trun, whose flags announce a duration, size and flags for each
    // sample.
    BeWriter(m_body).u32(tfhdFlags).u32(p->trackId).u32(duration).u32(p->defaultSize).u32(
        p->isVideo ? tfhdVideoDefaultFlags : tfhdAudioDefaultFlags);
    return finishBody(20);
}

int CBox_tfdt::init(int, const void* param, uint32_t len)
{
    const TfdtParam* p = recordOf<TfdtParam>(param, len);
    if (p == nullptr)
        return -1;
    // Version 1 again, for a 64-bit decode time: 4 + 8 bytes make the 12 below.
    BeWriter(m_body).u32(0x01000000).u64(msToUnits64(p->baseMediaDecodeTime, p->timeScale));
    return finishBody(12);
}

int CBox_trun::init(int, const void* param, uint32_t len)
{
    const TrunParam* p = recordOf<TrunParam>(param, len);
    if (p == nullptr)
        return -1;
    // The table keeps its storage from fragment to fragment; a refused
    // record leaves a box of no samples.
    m_samples.resize(p->samples.size() * 16);
    uint8_t* out = m_samples.data();
    bool refused = false;
    // Each sample takes one 16-byte row of four 32-bit fields, matching the resize above. The rows
    // come from the vector but the count written below comes from sampleCount, so the caller must
    // keep the two equal.
    for (const TrunSample& s : p->samples) {
        uint32_t duration = 0;
        if (!msToUnits32(s.duration, p->timeScale, duration)) {
            refused = true;
            break;
        }
        BeWriter(out).u32(duration).u32(s.size).u32(s.flags).u32(s.compositionOffset);
        out += 16;
    }
    // Rows, sample count and box size must agree, so a refusal empties the table, writes a count
    // of 0 and leaves a 12-byte body.
    if (refused)
        m_samples.clear();
    BeWriter(m_head).u32(trunFlags).u32(refused ? 0 : p->sampleCount).u32(static_cast<uint32_t>(p->dataOffset));
    m_atom.resetSize();
    m_atom.addSize(12 + static_cast<uint32_t>(m_samples.size()));
    if (refused) {
        logArgsInvalid(len, false);
        return -1;
    }
    return 0;
}

// Bytes 8 to 11 of the head follow the flags word and the sample count. Patching them in place
// keeps the box size, so no parent needs to be rebuilt.
void CBox_trun::setDataOffset(int32_t offset) { BeWriter(m_head + 8).u32(static_cast<uint32_t>(offset)); }

int CBox_trun::Write(uint8_t** cursor, uint32_t* remaining)
{
    const uint32_t body = 12 + static_cast<uint32_t>(m_samples.size());
    if (writeHeader(cursor, remaining) < 0 || !hasRoom(body, *remaining))
        return -1;
    copyOut(m_head, 12, cursor, remaining);
    copyOut(m_samples.data(), static_cast<uint32_t>(m_samples.size()), cursor, remaining);
    return 0;
}

int CBox_traf::init(int, const void* param, uint32_t len)
{
    const TrafParam* p = recordOf<TrafParam>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    // Stops at the first child that fails, leaving the size without the remaining children; the -1
    // travels up and the tree has to be initialised again before use.
    if (initChild(m_tfhd, Mp4Box::tfhd, &p->tfhd, sizeof(TfhdParam), "[%p], tfhdbox init fail \n") < 0 ||
        initChild(m_tfdt, Mp4Box::tfdt, &p->tfdt, sizeof(TfdtParam), "[%p], tfdtbox init fail \n") < 0 ||
        initChild(m_trun, Mp4Box::trun, &p->trun, sizeof(TrunParam), "[%p], trunbox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_traf::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_tfhd, cursor, remaining, "[%p], tfhdbox write fail \n") < 0 ||
        writeChild(m_tfdt, cursor, remaining, "[%p], tfdtbox write fail \n") < 0 ||
        writeChild(m_trun, cursor, remaining, "[%p], trunbox write fail \n") < 0)
        return -1;
    return 0;
}

int CBox_moof::init(int type, const void* param, uint32_t len)
{
    if (param == nullptr || len != sizeof(MoofParam)) {
        logArgsInvalid(len, false);
        return -1;
    }
    if (initMoofInternal(type, param, len) < 0) {
        FLUMEN_LOG(logError, "[%p], initMoofInternal fail \n", static_cast<void*>(this));
        return -1;
    }
    // The record is the caller's and is written on purpose: it learns the
    // offsets the trun boxes carry. The offsets change no size, so the tree
    // built above only takes them in.
    MoofParam* p = const_cast<MoofParam*>(static_cast<const MoofParam*>(param));
    // Offsets count from the first byte of the moof, as the tfhd flags declare, so the first
    // sample lies behind the whole moof and the mdat header. With one video and one audio sample
    // the moof is 8 + 16 + 92 + 92 = 208 bytes: video starts at 216 and, with 5000 video bytes,
    // audio at 5216. This holds only if the mdat carries all video samples before the audio ones
    // and videoBytes is their exact sum.
    uint32_t offset = size() + mdatHeaderSize;
    if (p->videoPresent) {
        p->video.trun.dataOffset = static_cast<int32_t>(offset);
        m_videoTraf.setDataOffset(p->video.trun.dataOffset);
        offset += p->videoBytes;
    }
    if (p->audioPresent) {
        p->audio.trun.dataOffset = static_cast<int32_t>(offset);
        m_audioTraf.setDataOffset(p->audio.trun.dataOffset);
    }
    return 0;
}

int CBox_moof::initMoofInternal(int, const void* param, uint32_t len)
{
    const MoofParam* p = recordOf<MoofParam>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    // Kept because Write sees no record. An absent track's traf may still hold an earlier
    // fragment's content, so it must be neither counted here nor written later.
    m_videoPresent = p->videoPresent;
    m_audioPresent = p->audioPresent;
    if (initChild(m_mfhd, Mp4Box::mfhd, &p->sequenceNumber, sizeof(uint32_t), "[%p], mfhdbox init fail \n") < 0)
        return -1;
    if (m_videoPresent &&
        initChild(m_videoTraf, Mp4Box::traf, &p->video, sizeof(TrafParam), "[%p], video trafbox init fail \n") < 0)
        return -1;
    if (m_audioPresent &&
        initChild(m_audioTraf, Mp4Box::traf, &p->audio, sizeof(TrafParam), "[%p], audio trafbox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_moof::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_mfhd, cursor, remaining, "[%p], mfhdbox write fail \n") < 0)
        return -1;
    // Tests the same flags as init, so the bytes written match the size already in the header.
    if (m_videoPresent && writeChild(m_videoTraf, cursor, remaining, "[%p], video trafbox write fail \n") < 0)
        return -1;
    if (m_audioPresent && writeChild(m_audioTraf, cursor, remaining, "[%p], audio trafbox write fail \n") < 0)
        return -1;
    return 0;
}

} // namespace Ostrel::Flumen
