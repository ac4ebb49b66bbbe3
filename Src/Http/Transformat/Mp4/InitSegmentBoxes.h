/*
 * Declares a tree of boxes that one CBox_moov owns completely, next to a separate CBox_ftyp.
 * Leaves derive from CBodyBox, whose template argument is the body's capacity in bytes, and
 * override only init. Containers derive from CBox, hold their children as members and override
 * Write too, to send them out in order. What init stores in a box, such as its size, body and
 * track flags, is what Write later relies on, so init comes first and may be repeated with new
 * parameters.
 */
#pragma once
// The boxes of an fMP4 initialisation segment: ftyp and the moov tree. The
// movie has no samples of its own: every sample table is empty and the media
// follow in fragments.

#include "Http/Transformat/Mp4/Atom.h"
#include "Http/Transformat/Mp4/BoxParams.h"

#include <memory>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CBox_ftyp : public CBodyBox<16> {
public:
    CBox_ftyp() : CBodyBox(Mp4Box::ftyp) {}
    int init(int type, const void* param, uint32_t len) override;
};

// Init reads a single uint32_t, the next track id, not a record type of its own.
class FLUMEN_INTERNAL CBox_mvhd : public CBodyBox<100> {
public:
    CBox_mvhd() : CBodyBox(Mp4Box::mvhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

// Init refuses a width or height of 65536 or more.
class FLUMEN_INTERNAL CBox_tkhd : public CBodyBox<84> {
public:
    CBox_tkhd() : CBodyBox(Mp4Box::tkhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_elst : public CBodyBox<20> {
public:
    CBox_elst() : CBodyBox(Mp4Box::elst) {}
    int init(int type, const void* param, uint32_t len) override;
};

// Init reads a single uint32_t, the track's time scale.
class FLUMEN_INTERNAL CBox_mdhd : public CBodyBox<24> {
public:
    CBox_mdhd() : CBodyBox(Mp4Box::mdhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

// 24 fixed bytes, then up to 31 characters of name and a zero. The capacity is an upper bound: the
// size written follows the actual name.
class FLUMEN_INTERNAL CBox_hdlr : public CBodyBox<24 + 32> {
public:
    CBox_hdlr() : CBodyBox(Mp4Box::hdlr) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_vmhd : public CBodyBox<12> {
public:
    CBox_vmhd() : CBodyBox(Mp4Box::vmhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_smhd : public CBodyBox<8> {
public:
    CBox_smhd() : CBodyBox(Mp4Box::smhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_url : public CBodyBox<4> {
public:
    CBox_url() : CBodyBox(Mp4Box::url) {}
    int init(int type, const void* param, uint32_t len) override;
};

// Init reads a single uint32_t, the track id. CBox_mvex holds two of these, one for video and one
// for audio.
class FLUMEN_INTERNAL CBox_trex : public CBodyBox<24> {
public:
    CBox_trex() : CBodyBox(Mp4Box::trex) {}
    int init(int type, const void* param, uint32_t len) override;
};

// The four empty sample tables (stts, stsc, stco: no entries; stsz: no
// samples).
class FLUMEN_INTERNAL CEmptyTableBox : public CBodyBox<12> {
public:
    // The type decides the body length in init: stsz fills all 12 bytes, the other three types use
    // 8.
    explicit CEmptyTableBox(int type) : CBodyBox(type) {}
    int init(int type, const void* param, uint32_t len) override;
};
// This class and the three after it only fix the type, so that CBox_stbl can hold them as plain
// default-constructed members.
class FLUMEN_INTERNAL CBox_stts : public CEmptyTableBox {
public:
    CBox_stts() : CEmptyTableBox(Mp4Box::stts) {}
};
class FLUMEN_INTERNAL CBox_stsc : public CEmptyTableBox {
public:
    CBox_stsc() : CEmptyTableBox(Mp4Box::stsc) {}
};
class FLUMEN_INTERNAL CBox_stsz : public CEmptyTableBox {
public:
    CBox_stsz() : CEmptyTableBox(Mp4Box::stsz) {}
};
class FLUMEN_INTERNAL CBox_stco : public CEmptyTableBox {
public:
    CBox_stco() : CEmptyTableBox(Mp4Box::stco) {}
};

// Derives from CBox rather than CBodyBox because it has both fixed fields and a child, so it needs
// its own Write.
class FLUMEN_INTERNAL CBox_dref : public CBox {
public:
    CBox_dref() : CBox(Mp4Box::dref) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    // Version and flags, then the entry count, filled by init.
    uint8_t m_body[8] = {};
    CBox_url m_url;
};

// Holds the one sample entry its init creates for the codec.
class FLUMEN_INTERNAL CBox_stsd : public CBox {
public:
    CBox_stsd() : CBox(Mp4Box::stsd) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    uint8_t m_body[8] = {};
    // Null until an init succeeds, and Write fails while it is null. Held by pointer because the
    // entry's class depends on the codec. It also makes this box, and so each box that contains
    // it, impossible to copy.
    std::unique_ptr<CBox> m_entry;
};

class FLUMEN_INTERNAL CBox_edts : public CBox {
public:
    CBox_edts() : CBox(Mp4Box::edts) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    CBox_elst m_elst;
};

class FLUMEN_INTERNAL CBox_dinf : public CBox {
public:
    CBox_dinf() : CBox(Mp4Box::dinf) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    CBox_dref m_dref;
};

// The members stand in the order in which init counts them and Write sends them.
class FLUMEN_INTERNAL CBox_stbl : public CBox {
public:
    CBox_stbl() : CBox(Mp4Box::stbl) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    CBox_stsd m_stsd;
    CBox_stts m_stts;
    CBox_stsc m_stsc;
    CBox_stsz m_stsz;
    CBox_stco m_stco;
};

// Holds both kinds of media header, but only the one that matches m_mediaKind is set up and
// written.
class FLUMEN_INTERNAL CBox_minf : public CBox {
public:
    CBox_minf() : CBox(Mp4Box::minf) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    // Starts as none, so a Write without an init before it is refused as an invalid media type.
    uint32_t m_mediaKind = Mp4MediaKind::none;
    CBox_vmhd m_vmhd;
    CBox_smhd m_smhd;
    CBox_dinf m_dinf;
    CBox_stbl m_stbl;
};

class FLUMEN_INTERNAL CBox_mdia : public CBox {
public:
    CBox_mdia() : CBox(Mp4Box::mdia) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    CBox_mdhd m_mdhd;
    CBox_hdlr m_hdlr;
    CBox_minf m_minf;
};

// Used for video and audio alike; the TrakParam given to init makes the difference.
class FLUMEN_INTERNAL CBox_trak : public CBox {
public:
    CBox_trak() : CBox(Mp4Box::trak) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    CBox_tkhd m_tkhd;
    CBox_edts m_edts;
    CBox_mdia m_mdia;
};

class FLUMEN_INTERNAL CBox_mvex : public CBox {
public:
    CBox_mvex() : CBox(Mp4Box::mvex) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    // Set by init from the MvexParam. A trex whose flag is 0 is neither set up nor counted nor
    // written.
    uint8_t m_videoEnable = 0;
    uint8_t m_audioEnable = 0;
    CBox_trex m_videoTrex;
    CBox_trex m_audioTrex;
};

// The root of the tree: its init and Write drive those of the boxes below it.
class FLUMEN_INTERNAL CBox_moov : public CBox {
public:
    CBox_moov() : CBox(Mp4Box::moov) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    // Zero leaves the matching track out of both size and output. CBox_mvex keeps its own pair,
    // which has to agree with this one.
    uint8_t m_videoEnable = 0;
    uint8_t m_audioEnable = 0;
    CBox_mvhd m_mvhd;
    // Both tracks exist as members even when disabled; a disabled one is simply passed over, and
    // may still hold the state of an earlier init.
    CBox_trak m_videoTrak;
    CBox_trak m_audioTrak;
    CBox_mvex m_mvex;
};

} // namespace Ostrel::Flumen
