#pragma once
// Sample entries with their decoder configurations: avc1/avcC (H.264),
// hev1/hvcC (H.265), mp4a/esds (AAC) and the pixel aspect box.

#include "Http/Transformat/Mp4/Atom.h"
#include "Http/Transformat/Mp4/BoxParams.h"

namespace Corsa {
struct H265SpsInfo;
}

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CBox_pasp : public CBodyBox<8> {
public:
    CBox_pasp() : CBodyBox(Mp4Box::pasp) {}
    int init(int type, const void* param, uint32_t len) override;
};

// AVCDecoderConfigurationRecord with one SPS and one PPS.
class FLUMEN_INTERNAL CBox_avcC : public CBodyBox<11 + 2 * mp4MaxParameterSet> {
public:
    CBox_avcC() : CBodyBox(Mp4Box::avcC) {}
    int init(int type, const void* param, uint32_t len) override;
};

// HEVCDecoderConfigurationRecord with one VPS, SPS and PPS; the profile,
// tier, level and format fields come from the SPS itself.
class FLUMEN_INTERNAL CBox_hvcC : public CBodyBox<38 + 3 * mp4MaxParameterSet> {
public:
    CBox_hvcC() : CBodyBox(Mp4Box::hvcC) {}
    int init(int type, const void* param, uint32_t len) override;
    // Logs the record and the analysed SPS fields (diagnostics only).
    void dump(const HvcCParam* param, uint32_t width, uint32_t height, const Corsa::H265SpsInfo& info) const;
};

class FLUMEN_INTERNAL CBox_esds : public CBodyBox<41 + mp4MaxAudioConfig> {
public:
    CBox_esds() : CBodyBox(Mp4Box::esds) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;
};

// Visual sample entry with its decoder configuration and pixel aspect.
template <class Config, class Param>
class CVisualEntry : public CBox {
public:
    explicit CVisualEntry(int type) : CBox(type) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

protected:
    virtual const char* configInitFail() const = 0;
    virtual const char* configWriteFail() const = 0;
    virtual int configType() const = 0;
    virtual const void* configOf(const Param& p) const = 0;
    virtual uint32_t configLen() const = 0;

    static constexpr uint32_t bodyLen = 78;
    uint8_t m_body[bodyLen] = {};
    Config m_config;
    CBox_pasp m_pasp;
};

class FLUMEN_INTERNAL CBox_avc1 : public CVisualEntry<CBox_avcC, Avc1Param> {
public:
    CBox_avc1() : CVisualEntry(Mp4Box::avc1) {}

private:
    const char* configInitFail() const override { return "[%p], avccbox init fail \n"; }
    const char* configWriteFail() const override { return "[%p], avccbox write fail \n"; }
    int configType() const override { return Mp4Box::avcC; }
    const void* configOf(const Avc1Param& p) const override { return &p.avcC; }
    uint32_t configLen() const override { return sizeof(AvcCParam); }
};

class FLUMEN_INTERNAL CBox_hev1 : public CVisualEntry<CBox_hvcC, Hev1Param> {
public:
    CBox_hev1() : CVisualEntry(Mp4Box::hev1) {}

private:
    const char* configInitFail() const override { return "[%p], hvccbox init fail \n"; }
    const char* configWriteFail() const override { return "[%p], hvccbox write fail \n"; }
    int configType() const override { return Mp4Box::hvcC; }
    const void* configOf(const Hev1Param& p) const override { return &p.hvcC; }
    uint32_t configLen() const override { return sizeof(HvcCParam); }
};

class FLUMEN_INTERNAL CBox_mp4a : public CBox {
public:
    CBox_mp4a() : CBox(Mp4Box::mp4a) {}
    int init(int type, const void* param, uint32_t len) override;
    int Write(uint8_t** cursor, uint32_t* remaining) override;

private:
    static constexpr uint32_t bodyLen = 28;
    uint8_t m_body[bodyLen] = {};
    CBox_esds m_esds;
};

} // namespace Ostrel::Flumen
