/*
 * Builds the start of a fragmented MP4 stream, ftyp and the moov tree, in two passes. In init a
 * leaf lays out its fields in m_body and a container inits its children, so sizes settle from the
 * leaves up. In Write the same children go out in the same order behind their container's header,
 * while cursor and remaining advance through the caller's buffer. Init must succeed before Write,
 * because a header states the box's size ahead of its content. The parameter records nest as the
 * boxes do, from MoovParam through TrakParam, MdiaParam and MinfParam to StblParam.
 */
#include "Http/Transformat/Mp4/InitSegmentBoxes.h"

#include "FlumenLog.h"
#include "Http/Transformat/Mp4/SampleEntryBoxes.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// The track header keeps a side in 16.16 fixed point, so its whole part has 16 bits and 65535 is
// the largest side accepted.
constexpr uint32_t maxPictureSide = 65536;
// One less than the 32 bytes CBox_hdlr reserves for the name, which leaves room for the closing
// zero.
constexpr size_t maxHandlerName = 31;

} // namespace

// Major brand iso5, minor version 512, then the compatible brands iso6 and mp41: four fields of 4
// bytes give the 16. One more brand would also need a larger CBodyBox size in the class
// declaration.
int CBox_ftyp::init(int, const void*, uint32_t)
{
    BeWriter(m_body).text4("iso5").u32(512).text4("iso6").text4("mp41");
    return finishBody(16);
}

// The record is a bare uint32_t, the next free track id. The movie clock runs at 1000 ticks a
// second, and the duration stays 0 because the samples come later in fragments. 0x10000 is rate
// 1.0 in 16.16 and 0x0100 is volume 1.0 in 8.8 fixed point. With a 36-byte matrix the body adds up
// to 24 + 2 + 10 + 36 + 24 + 4 = 100 bytes.
int CBox_mvhd::init(int, const void* param, uint32_t len)
{
    const uint32_t* nextTrackId = recordOf<uint32_t>(param, len);
    if (nextTrackId == nullptr)
        return -1;
    BeWriter w(m_body);
    w.u32(0).u32(0).u32(0).u32(1000).u32(0).u32(0x10000).u16(0x0100).zeros(10).unityMatrix().zeros(24);
    w.u32(*nextTrackId);
    return finishBody(100);
}

int CBox_tkhd::init(int, const void* param, uint32_t len)
{
    const TkhdParam* p = recordOf<TkhdParam>(param, len);
    if (p == nullptr)
        return -1;
    // Has to come before the shifts below: 65536 << 16 does not fit 32 bits, while 1920 << 16
    // gives 0x07800000, which a player reads as 1920.0.
    if (p->width >= maxPictureSide || p->height >= maxPictureSide) {
        logArgsInvalid(len, false);
        return -1;
    }
    BeWriter w(m_body);
    // Flags 3 mark the track as enabled and used in the movie. The track id must be the one the
    // track's trex and its fragments carry, or a player cannot match them up.
    w.u32(3).u32(0).u32(0).u32(p->trackId).u32(0).u32(0).zeros(8).u16(0).u16(p->alternateGroup).u16(p->volume);
    w.u16(0).unityMatrix().u32(p->width << 16).u32(p->height << 16);
    return finishBody(84);
}

// One edit with duration 0, media time 0 and rate 1.0: the track's presentation starts at the
// start of its media, with no offset.
int CBox_elst::init(int, const void*, uint32_t)
{
    BeWriter(m_body).u32(0).u32(1).u32(0).u32(0).u16(1).u16(0);
    return finishBody(20);
}

int CBox_mdhd::init(int, const void* param, uint32_t len)
{
    const uint32_t* timeScale = recordOf<uint32_t>(param, len);
    if (timeScale == nullptr)
        return -1;
    // 0x55C4 is the language "und" packed as three 5-bit letters counted from a = 1: 21 << 10 | 14
    // << 5 | 4. The time scale here is the track's own and may differ from the 1000 in mvhd; it is
    // the unit of the track's decode times and sample durations.
    BeWriter(m_body).u32(0).u32(0).u32(0).u32(*timeScale).u32(0).u16(0x55C4).u16(0);
    return finishBody(24);
}

// The one leaf here whose length depends on its input: 24 fixed bytes, the name and a zero. A
// 12-character name gives 37 bytes, and the longest, 31 characters, gives 56, exactly the size of
// m_body.
int CBox_hdlr::init(int, const void* param, uint32_t len)
{
    const HdlrParam* p = recordOf<HdlrParam>(param, len);
    if (p == nullptr)
        return -1;
    if (p->name == nullptr) {
        logArgsInvalid(len, false);
        return -1;
    }
    // A longer name is cut: the body has room for 31 characters.
    const uint32_t nameLen = static_cast<uint32_t>(strnlen(p->name, maxHandlerName));
    BeWriter w(m_body);
    // handlerType is copied as 4 raw bytes, so it needs no terminator. The zero after the name is
    // written separately because the copy stops before the name's own, or at the cut.
    w.u32(0).u32(0).bytes(p->handlerType, 4).zeros(12).bytes(p->name, nameLen).u8(0);
    return finishBody(w.written(m_body));
}

int CBox_vmhd::init(int, const void*, uint32_t)
{
    // The format fixes flags at 1 for this box; the zeros after it are the plain copy mode and its
    // colour.
    BeWriter(m_body).u32(1).u16(0).u16(0).u16(0).u16(0);
    return finishBody(12);
}

int CBox_smhd::init(int, const void*, uint32_t)
{
    // The first zero after the version and flags is the balance, here centred.
    BeWriter(m_body).u32(0).u16(0).u16(0);
    return finishBody(8);
}

// Flag 1 says the media are in the same file as this box, which is why no location string follows.
int CBox_url::init(int, const void*, uint32_t)
{
    BeWriter(m_body).u32(1);
    return finishBody(4);
}

int CBox_trex::init(int, const void* param, uint32_t len)
{
    const uint32_t* trackId = recordOf<uint32_t>(param, len);
    if (trackId == nullptr)
        return -1;
    // The 1 points at the first entry of stsd, the only one CBox_stsd writes. Default duration,
    // size and flags are 0, so the fragments have to bring their own values.
    BeWriter(m_body).u32(0).u32(*trackId).u32(1).u32(0).u32(0).u32(0);
    return finishBody(24);
}

int CEmptyTableBox::init(int, const void*, uint32_t)
{
    // stsz has a sample_size field before its (zero) sample count.
    const uint32_t n = type() == Mp4Box::stsz ? 12 : 8;
    BeWriter(m_body).zeros(n);
    return finishBody(n);
}

// The body is version and flags, then an entry count of 1 that has to agree with the single url
// child. resetSize comes first so that a repeated init does not add to the earlier size. The
// finished box takes 8 + 8 + 12 = 28 bytes.
int CBox_dref::init(int, const void*, uint32_t)
{
    m_atom.resetSize();
    BeWriter(m_body).u32(0).u32(1);
    m_atom.addSize(8);
    return initChild(m_url, Mp4Box::url, nullptr, 0, "[%p], urlbox init fail \n");
}

int CBox_dref::Write(uint8_t** cursor, uint32_t* remaining)
{
    // The room for the body and the child is checked together, before copyOut moves the 8 body
    // bytes.
    if (writeHeader(cursor, remaining) < 0 || !hasRoom(8 + m_url.size(), *remaining))
        return -1;
    copyOut(m_body, 8, cursor, remaining);
    return writeChild(m_url, cursor, remaining, "[%p], urlbox write fail \n");
}

// Picks the sample entry from the codec and passes it only its own part of StblParam. The entry is
// built in a local and moved into m_entry once its init has succeeded, so m_entry never holds an
// entry whose init failed.
int CBox_stsd::init(int, const void* param, uint32_t len)
{
    const StblParam* p = recordOf<StblParam>(param, len);
    if (p == nullptr)
        return -1;
    std::unique_ptr<CBox> entry;
    const void* entryParam = nullptr;
    uint32_t entryLen = 0;
    int entryType = 0;
    switch (p->codec) {
    case Mp4Codec::h264:
        entry.reset(new (std::nothrow) CBox_avc1());
        entryType = Mp4Box::avc1;
        entryParam = &p->avc1;
        entryLen = sizeof(Avc1Param);
        break;
    case Mp4Codec::h265:
        entry.reset(new (std::nothrow) CBox_hev1());
        entryType = Mp4Box::hev1;
        entryParam = &p->hev1;
        entryLen = sizeof(Hev1Param);
        break;
    case Mp4Codec::aac:
        entry.reset(new (std::nothrow) CBox_mp4a());
        entryType = Mp4Box::mp4a;
        entryParam = &p->mp4a;
        entryLen = sizeof(Mp4aParam);
        break;
    default:
        FLUMEN_LOG(logError, "[%p], avbox invalid, enctype:%u \n", static_cast<void*>(this), p->codec);
        return -1;
    }
    // From here on a failure leaves no entry behind, and Write then refuses instead of sending one
    // from an earlier init.
    m_entry.reset();
    if (!entry) {
        FLUMEN_LOG(logError, "[%p], avbox init fail, boxType:%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(entryType));
        return -1;
    }
    m_atom.resetSize();
    // Version and flags, then the entry count, which is 1 to match the single m_entry.
    BeWriter(m_body).u32(0).u32(1);
    m_atom.addSize(8);
    if (entry->init(entryType, entryParam, entryLen) < 0) {
        FLUMEN_LOG(logError, "[%p], avbox init fail, boxType:%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(entryType));
        return -1;
    }
    // The entry's size is known only after its own init, so it is added here by hand, as the entry
    // does not go through initChild.
    m_atom.addSize(entry->size());
    m_entry = std::move(entry);
    return 0;
}

int CBox_stsd::Write(uint8_t** cursor, uint32_t* remaining)
{
    // Tested before the header goes out, so a box without an entry writes nothing at all.
    if (!m_entry) {
        FLUMEN_LOG(logError, "[%p], avbox invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (writeHeader(cursor, remaining) < 0 || !hasRoom(8 + m_entry->size(), *remaining))
        return -1;
    copyOut(m_body, 8, cursor, remaining);
    return writeChild(*m_entry, cursor, remaining, "[%p], avbox write fail \n");
}

// No body of its own: the size is the header plus the elst child.
int CBox_edts::init(int, const void*, uint32_t)
{
    m_atom.resetSize();
    return initChild(m_elst, Mp4Box::elst, nullptr, 0, "[%p], elstbox init fail \n");
}

int CBox_edts::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    return writeChild(m_elst, cursor, remaining, "[%p], elstbox write fail \n");
}

int CBox_dinf::init(int, const void*, uint32_t)
{
    m_atom.resetSize();
    return initChild(m_dref, Mp4Box::dref, nullptr, 0, "[%p], drefbox init fail \n");
}

int CBox_dinf::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    return writeChild(m_dref, cursor, remaining, "[%p], drefbox write fail \n");
}

// The whole StblParam goes on to stsd, which selects the codec part. The other four tables need no
// input. The || chain stops at the first failure, and the size then covers only the children done
// so far, so the tree must not be written.
int CBox_stbl::init(int, const void* param, uint32_t len)
{
    const StblParam* p = recordOf<StblParam>(param, len, true);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    if (initChild(m_stsd, Mp4Box::stsd, p, sizeof(StblParam), "[%p], stsdbox init fail \n") < 0 ||
        initChild(m_stts, Mp4Box::stts, nullptr, 0, "[%p], sttsbox init fail \n") < 0 ||
        initChild(m_stsc, Mp4Box::stsc, nullptr, 0, "[%p], stscbox init fail \n") < 0 ||
        initChild(m_stsz, Mp4Box::stsz, nullptr, 0, "[%p], stszbox init fail \n") < 0 ||
        initChild(m_stco, Mp4Box::stco, nullptr, 0, "[%p], stcobox init fail \n") < 0)
        return -1;
    return 0;
}

// Writes exactly the five children that init counted. Adding or dropping one in only one of the
// two methods would make the stated size disagree with the bytes that follow.
int CBox_stbl::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_stsd, cursor, remaining, "[%p], stsdbox write fail \n") < 0 ||
        writeChild(m_stts, cursor, remaining, "[%p], sttsbox write fail \n") < 0 ||
        writeChild(m_stsc, cursor, remaining, "[%p], stscbox write fail \n") < 0 ||
        writeChild(m_stsz, cursor, remaining, "[%p], stszbox write fail \n") < 0 ||
        writeChild(m_stco, cursor, remaining, "[%p], stcobox write fail \n") < 0)
        return -1;
    return 0;
}

int CBox_minf::init(int, const void* param, uint32_t len)
{
    const MinfParam* p = recordOf<MinfParam>(param, len, true);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    // Kept for Write, which must choose the same media header that is counted into the size here.
    m_mediaKind = p->mediaKind;
    int rc = 0;
    if (m_mediaKind == Mp4MediaKind::video) {
        rc = initChild(m_vmhd, Mp4Box::vmhd, nullptr, 0, "[%p], vmhdbox init fail \n");
    } else if (m_mediaKind == Mp4MediaKind::audio) {
        rc = initChild(m_smhd, Mp4Box::smhd, nullptr, 0, "[%p], smhdbox init fail \n");
    } else {
        FLUMEN_LOG(logError, "[%p], invalid mediatype:%u \n", static_cast<void*>(this), m_mediaKind);
        return -1;
    }
    // rc is tested first, so a failed media header stops the rest.
    if (rc < 0 || initChild(m_dinf, Mp4Box::dinf, nullptr, 0, "[%p], dinfbox init fail \n") < 0 ||
        initChild(m_stbl, Mp4Box::stbl, &p->stbl, sizeof(StblParam), "[%p], stblbox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_minf::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    int rc = 0;
    if (m_mediaKind == Mp4MediaKind::video) {
        rc = writeChild(m_vmhd, cursor, remaining, "[%p], vmhdbox write fail \n");
    } else if (m_mediaKind == Mp4MediaKind::audio) {
        rc = writeChild(m_smhd, cursor, remaining, "[%p], smhdbox write fail \n");
    } else {
        FLUMEN_LOG(logError, "[%p], invalid mediatype:%u \n", static_cast<void*>(this), m_mediaKind);
        return -1;
    }
    if (rc < 0 || writeChild(m_dinf, cursor, remaining, "[%p], dinfbox write fail \n") < 0 ||
        writeChild(m_stbl, cursor, remaining, "[%p], stblbox write fail \n") < 0)
        return -1;
    return 0;
}

// Hands each child its own piece of MdiaParam; the time scale is passed by address as the bare
// uint32_t that CBox_mdhd expects.
int CBox_mdia::init(int, const void* param, uint32_t len)
{
    const MdiaParam* p = recordOf<MdiaParam>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    if (initChild(m_mdhd, Mp4Box::mdhd, &p->timeScale, sizeof(uint32_t), "[%p], mdhdbox init fail \n") < 0 ||
        initChild(m_hdlr, Mp4Box::hdlr, &p->hdlr, sizeof(HdlrParam), "[%p], hdlrbox init fail \n") < 0 ||
        initChild(m_minf, Mp4Box::minf, &p->minf, sizeof(MinfParam), "[%p], minfbox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_mdia::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_mdhd, cursor, remaining, "[%p], mdhdbox write fail \n") < 0 ||
        writeChild(m_hdlr, cursor, remaining, "[%p], hdlrbox write fail \n") < 0 ||
        writeChild(m_minf, cursor, remaining, "[%p], minfbox write fail \n") < 0)
        return -1;
    return 0;
}

// Takes the same path for video and audio: the difference lies in the TrakParam, down to the media
// kind and codec.
int CBox_trak::init(int, const void* param, uint32_t len)
{
    const TrakParam* p = recordOf<TrakParam>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    if (initChild(m_tkhd, Mp4Box::tkhd, &p->tkhd, sizeof(TkhdParam), "[%p], tkhdbox init fail \n") < 0 ||
        initChild(m_edts, Mp4Box::edts, nullptr, 0, "[%p], edtsbox init fail \n") < 0 ||
        initChild(m_mdia, Mp4Box::mdia, &p->mdia, sizeof(MdiaParam), "[%p], mdiabox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_trak::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_tkhd, cursor, remaining, "[%p], tkhdbox write fail \n") < 0 ||
        writeChild(m_edts, cursor, remaining, "[%p], edtsbox write fail \n") < 0 ||
        writeChild(m_mdia, cursor, remaining, "[%p], mdiabox write fail \n") < 0)
        return -1;
    return 0;
}

// One trex for each enabled track. With both tracks the box takes 8 + 32 + 32 = 72 bytes; with
// neither it is a bare header.
int CBox_mvex::init(int, const void* param, uint32_t len)
{
    const MvexParam* p = recordOf<MvexParam>(param, len, true);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    // The flags are copied so that Write skips the same children, even if the caller's record is
    // gone by then.
    m_videoEnable = p->videoEnable;
    m_audioEnable = p->audioEnable;
    if (m_videoEnable && initChild(m_videoTrex, Mp4Box::trex, &p->videoTrackId, sizeof(uint32_t),
                                   "[%p], video trexbox init fail \n") < 0)
        return -1;
    if (m_audioEnable && initChild(m_audioTrex, Mp4Box::trex, &p->audioTrackId, sizeof(uint32_t),
                                   "[%p], audio trexbox init fail \n") < 0)
        return -1;
    return 0;
}

int CBox_mvex::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (m_videoEnable && writeChild(m_videoTrex, cursor, remaining, "[%p], video trexbox write fail \n") < 0)
        return -1;
    if (m_audioEnable && writeChild(m_audioTrex, cursor, remaining, "[%p], audio trexbox write fail \n") < 0)
        return -1;
    return 0;
}

// The track flags here and those inside p->mvex are read separately and never compared, so the
// caller has to set both pairs alike. Otherwise a track would lack its trex, or a trex would name
// a track that is not there.
int CBox_moov::init(int, const void* param, uint32_t len)
{
    const MoovParam* p = recordOf<MoovParam>(param, len, true);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    m_videoEnable = p->videoEnable;
    m_audioEnable = p->audioEnable;
    if (initChild(m_mvhd, Mp4Box::mvhd, &p->nextTrackId, sizeof(uint32_t), "[%p], mvhdbox init fail \n") < 0)
        return -1;
    if (m_videoEnable &&
        initChild(m_videoTrak, Mp4Box::trak, &p->video, sizeof(TrakParam), "[%p], video trakbox init fail \n") < 0)
        return -1;
    if (m_audioEnable &&
        initChild(m_audioTrak, Mp4Box::trak, &p->audio, sizeof(TrakParam), "[%p], audio trakbox init fail \n") < 0)
        return -1;
    if (initChild(m_mvex, Mp4Box::mvex, &p->mvex, sizeof(MvexParam), "[%p], mvexbox init fail \n") < 0)
        return -1;
    FLUMEN_LOG(logInfo, "[%p], moov init, vtrackenable:%d, atrackenable:%d \n", static_cast<void*>(this),
               m_videoEnable, m_audioEnable);
    return 0;
}

// A failure part of the way leaves cursor and remaining advanced past what was already written, so
// the caller has to drop the output rather than carry on from it.
int CBox_moov::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (writeChild(m_mvhd, cursor, remaining, "[%p], mvhdbox write fail \n") < 0)
        return -1;
    if (m_videoEnable && writeChild(m_videoTrak, cursor, remaining, "[%p], video trakbox write fail \n") < 0)
        return -1;
    if (m_audioEnable && writeChild(m_audioTrak, cursor, remaining, "[%p], audio trakbox write fail \n") < 0)
        return -1;
    return writeChild(m_mvex, cursor, remaining, "[%p], mvexbox write fail \n");
}

} // namespace Ostrel::Flumen
