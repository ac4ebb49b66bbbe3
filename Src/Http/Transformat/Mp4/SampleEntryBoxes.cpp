#include "Http/Transformat/Mp4/SampleEntryBoxes.h"

#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/SpsAnalyse.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// Every descriptor length in the four-byte form ISO/IEC 14496-1 allows.
BeWriter& descriptorLength(BeWriter& w, uint32_t n) { return w.u8(0x80).u8(0x80).u8(0x80).u8(n); }

bool setIsUsable(const uint8_t* p, uint16_t len) { return p != nullptr && len <= mp4MaxParameterSet; }

} // namespace

int CBox_pasp::init(int, const void*, uint32_t)
{
    BeWriter(m_body).u32(1).u32(1);
    return finishBody(8);
}

int CBox_avcC::init(int, const void* param, uint32_t len)
{
    const AvcCParam* p = recordOf<AvcCParam>(param, len);
    // Bytes 1 to 3 of the SPS are its profile, compatibility and level.
    if (p == nullptr || !setIsUsable(p->sps, p->spsLen) || !setIsUsable(p->pps, p->ppsLen) || p->spsLen < 4) {
        if (p != nullptr)
            logArgsInvalid(len, false);
        return -1;
    }
    BeWriter w(m_body);
    w.u8(1).u8(p->sps[1]).u8(p->sps[2]).u8(p->sps[3]).u8(0xFF).u8(0xE1);
    w.u16(p->spsLen).bytes(p->sps, p->spsLen).u8(1).u16(p->ppsLen).bytes(p->pps, p->ppsLen);
    return finishBody(w.written(m_body));
}

int CBox_hvcC::init(int, const void* param, uint32_t len)
{
    const HvcCParam* p = recordOf<HvcCParam>(param, len);
    if (p == nullptr || !setIsUsable(p->vps, p->vpsLen) || !setIsUsable(p->sps, p->spsLen) ||
        !setIsUsable(p->pps, p->ppsLen) || p->spsLen < 3) {
        if (p != nullptr)
            logArgsInvalid(len, false);
        return -1;
    }
    uint8_t scratch[mp4MaxParameterSet];
    Corsa::NalBuffer rbsp{scratch, 0, sizeof(scratch)};
    if (Corsa::emulated_prevention(p->sps, p->spsLen, rbsp) < 0) {
        FLUMEN_LOG(logError, "[%p], emulated_prevention fail \n", static_cast<void*>(this));
        return -1;
    }
    uint32_t width = 0, height = 0;
    Corsa::H265SpsInfo info{};
    if (Corsa::corsa_stmp_H265Analyse(rbsp.data, static_cast<int>(rbsp.len), &width, &height, &info, nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], h265analyse fail \n", static_cast<void*>(this));
        return -1;
    }
    const uint64_t constraints = info.general_constraint_indicator_flags & 0xFFFFFFFFFFFFull;
    BeWriter w(m_body);
    w.u8(1)
        .u8(((info.general_profile_space & 3u) << 6) | ((info.general_tier_flag & 1u) << 5) |
            (info.general_profile_idc & 0x1Fu))
        .u32(info.general_profile_compatibility_flags)
        .u16(static_cast<uint32_t>(constraints >> 32))
        .u32(static_cast<uint32_t>(constraints))
        .u8(info.general_level_idc)
        .u16(0xF000)
        .u8(0xFC)
        .u8(0xFC | (info.chromaFormat & 3u))
        .u8(0xF8 | (info.bitDepthLumaMinus8 & 7u))
        .u8(0xF8 | (info.bitDepthChromaMinus8 & 7u))
        .u16(0)
        .u8(0x0B | ((info.temporalIdNested & 1u) << 2))
        .u8(3);
    struct Array {
        uint8_t nalType;
        const uint8_t* p;
        uint16_t len;
    };
    for (const Array& a : {Array{0x20, p->vps, p->vpsLen}, Array{0x21, p->sps, p->spsLen},
                           Array{0x22, p->pps, p->ppsLen}})
        w.u8(a.nalType).u16(1).u16(a.len).bytes(a.p, a.len);
    return finishBody(w.written(m_body));
}

void CBox_hvcC::dump(const HvcCParam* p, uint32_t width, uint32_t height, const Corsa::H265SpsInfo& info) const
{
    const void* self = this;
    if (p == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", self);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], spslen:%u \n", self, p->spsLen);
    FLUMEN_LOG(logInfo, "[%p], ppslen:%u \n", self, p->ppsLen);
    FLUMEN_LOG(logInfo, "[%p], vpslen:%u \n", self, p->vpsLen);
    struct Set {
        const char* name;
        const uint8_t* p;
        uint16_t len;
    };
    for (const Set& s : {Set{"sps", p->sps, p->spsLen}, Set{"pps", p->pps, p->ppsLen}, Set{"vps", p->vps, p->vpsLen}}) {
        if (s.p == nullptr)
            continue;
        uint16_t i = 0;
        for (; i + 4 <= s.len; i += 4)
            FLUMEN_LOG(logInfo, "[%p], %s: %2x-%2x-%2x-%2x \n", self, s.name, s.p[i], s.p[i + 1], s.p[i + 2],
                       s.p[i + 3]);
        for (; i < s.len; ++i)
            FLUMEN_LOG(logInfo, "[%p], %s: %2x \n", self, s.name, s.p[i]);
    }
    if (p->sps != nullptr && p->spsLen <= mp4MaxParameterSet) {
        uint8_t scratch[mp4MaxParameterSet];
        Corsa::NalBuffer rbsp{scratch, 0, sizeof(scratch)};
        if (Corsa::emulated_prevention(p->sps, p->spsLen, rbsp) < 0)
            FLUMEN_LOG(logError, "[%p], emulated_prevention fail \n", self);
        else
            FLUMEN_LOG(logInfo, "[%p], real sps data_len: %u \n", self, rbsp.len);
    }
    FLUMEN_LOG(logInfo, "[%p], width:%d, height:%d \n", self, static_cast<int>(width), static_cast<int>(height));
    FLUMEN_LOG(logInfo,
               "[%p], general_profile_space:%u\n general_tier_flag:%u\n general_profile_idc:%u\n "
               "general_profile_compatibility_flags:%u\n general_constraint_indicator_flags:%llu\n "
               "general_level_idc:%u\n chromaFormat:%u\n bitDepthLumaMinus8:%u\n bitDepthChromaMinus8:%u\n "
               "temporalIdNested:%u \n",
               self, info.general_profile_space, info.general_tier_flag, info.general_profile_idc,
               info.general_profile_compatibility_flags,
               static_cast<unsigned long long>(info.general_constraint_indicator_flags), info.general_level_idc,
               info.chromaFormat, info.bitDepthLumaMinus8, info.bitDepthChromaMinus8, info.temporalIdNested);
}

int CBox_esds::init(int, const void* param, uint32_t len)
{
    const EsdsParam* p = recordOf<EsdsParam>(param, len);
    if (p == nullptr || p->config == nullptr || p->configLen > mp4MaxAudioConfig) {
        if (p != nullptr)
            logArgsInvalid(len, false);
        return -1;
    }
    if (p->encodeType != mp4EsdsEncodeAac) {
        FLUMEN_LOG(logError, "[%p], args invalid, encode_type:%d \n", static_cast<void*>(this),
                   static_cast<int>(p->encodeType));
        return -1;
    }
    const uint32_t l = p->configLen;
    BeWriter w(m_body);
    w.u32(0).u8(0x03);
    descriptorLength(w, 32 + l).u16(p->esId).u8(0).u8(0x04);
    descriptorLength(w, 18 + l).u8(0x40).u8(0x15).u24(0).u32(0).u32(0).u8(0x05);
    descriptorLength(w, l).bytes(p->config, l).u8(0x06);
    descriptorLength(w, 1).u8(2);
    return finishBody(w.written(m_body));
}

int CBox_esds::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0)
        return -1;
    if (*remaining < m_bodyLen) {
        FLUMEN_LOG(logError, "[%p], args valid, size:%u, decoderconfiglen:%u \n", static_cast<void*>(this),
                   *remaining, m_bodyLen - 41);
        return -1;
    }
    copyOut(m_body, m_bodyLen, cursor, remaining);
    return 0;
}

template <class Config, class Param>
int CVisualEntry<Config, Param>::init(int, const void* param, uint32_t len)
{
    const Param* p = recordOf<Param>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    BeWriter w(m_body);
    w.zeros(6).u16(1).u16(0).u16(0).zeros(12).u16(p->width).u16(p->height).u32(0x480000).u32(0x480000).u32(0);
    w.u16(1).zeros(32).u16(0x18).u16(0xFFFF);
    m_atom.addSize(bodyLen);
    if (initChild(m_config, configType(), configOf(*p), configLen(), configInitFail()) < 0 ||
        initChild(m_pasp, Mp4Box::pasp, nullptr, 0, "[%p], paspbox init fail \n") < 0)
        return -1;
    return 0;
}

template <class Config, class Param>
int CVisualEntry<Config, Param>::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0 || !hasRoom(bodyLen + m_config.size() + m_pasp.size(), *remaining))
        return -1;
    copyOut(m_body, bodyLen, cursor, remaining);
    if (writeChild(m_config, cursor, remaining, configWriteFail()) < 0 ||
        writeChild(m_pasp, cursor, remaining, "[%p], paspbox write fail \n") < 0)
        return -1;
    return 0;
}

template class CVisualEntry<CBox_avcC, Avc1Param>;
template class CVisualEntry<CBox_hvcC, Hev1Param>;

int CBox_mp4a::init(int, const void* param, uint32_t len)
{
    const Mp4aParam* p = recordOf<Mp4aParam>(param, len);
    if (p == nullptr)
        return -1;
    m_atom.resetSize();
    BeWriter(m_body).zeros(6).u16(1).zeros(8).u16(p->channels).u16(p->sampleSize).u16(0).u16(0).u32(
        static_cast<uint32_t>(p->sampleRate) << 16);
    m_atom.addSize(bodyLen);
    return initChild(m_esds, Mp4Box::esds, &p->esds, sizeof(EsdsParam), "[%p], esdsbox init fail \n");
}

int CBox_mp4a::Write(uint8_t** cursor, uint32_t* remaining)
{
    if (writeHeader(cursor, remaining) < 0 || !hasRoom(bodyLen + m_esds.size(), *remaining))
        return -1;
    copyOut(m_body, bodyLen, cursor, remaining);
    return writeChild(m_esds, cursor, remaining, "[%p], esdsbox write fail \n");
}

} // namespace Ostrel::Flumen
