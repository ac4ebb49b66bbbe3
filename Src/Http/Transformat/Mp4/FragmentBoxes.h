#pragma once
// The boxes of an fMP4 media fragment besides mdat: styp, sidx and the moof
// tree (mfhd, traf with tfhd, tfdt and trun). The moof works out the sample
// data offsets for the layout the mdat follows: its 8-byte header, all video
// samples, then all audio samples.

#include "Http/Transformat/Mp4/Atom.h"
#include "Http/Transformat/Mp4/BoxParams.h"

#include <vector>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CBox_styp : public CBodyBox<16> {
public:
    CBox_styp() : CBodyBox(Mp4Box::styp) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_sidx : public CBodyBox<44> {
public:
    CBox_sidx() : CBodyBox(Mp4Box::sidx) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_mfhd : public CBodyBox<8> {
public:
    CBox_mfhd() : CBodyBox(Mp4Box::mfhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_tfhd : public CBodyBox<20> {
public:
    CBox_tfhd() : CBodyBox(Mp4Box::tfhd) {}
    int init(int type, const void* param, uint32_t len) override;
};

class FLUMEN_INTERNAL CBox_tfdt : public CBodyBox<12> {
public:
    CBox_tfdt() : CBodyBox(Mp4Box::tfdt) {}
    int init(int type, const void* param, uint32_t len) override;
};

// Keeps its own copy of the samples, already in wire form.
class FLUMEN_INTERNAL CBox_trun : public CBox {
public:
    CBox_trun() : CBox(Mp4Box::trun) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;
    // Replaces the data offset of the last init (the size stays).
    void setDataOffset(int32_t offset);

private:
    uint8_t m_head[12] = {};
    std::vector<uint8_t> m_samples; // 16 bytes a sample
};

class FLUMEN_INTERNAL CBox_traf : public CBox {
public:
    CBox_traf() : CBox(Mp4Box::traf) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;
    void setDataOffset(int32_t offset) { m_trun.setDataOffset(offset); }

private:
    CBox_tfhd m_tfhd;
    CBox_tfdt m_tfdt;
    CBox_trun m_trun;
};

class FLUMEN_INTERNAL CBox_moof : public CBox {
public:
    CBox_moof() : CBox(Mp4Box::moof) {}
    // Also writes the data offsets of the present trun records into the
    // record (MoofParam, updated in place).
    int init(int type, const void* param, uint32_t len) override;
    // Builds the tree and size without touching the offsets.
    int initMoofInternal(int type, const void* param, uint32_t len);
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    uint8_t m_videoPresent = 0;
    uint8_t m_audioPresent = 0;
    CBox_mfhd m_mfhd;
    CBox_traf m_videoTraf;
    CBox_traf m_audioTraf;
};

} // namespace Ostrel::Flumen
