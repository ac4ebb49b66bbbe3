#include "Rtmp/Transformat/Flv/FlvTagWriter.h"

#include "Corsa/Codec/ParameterSets.h"
#include "Corsa/MediaFrame.h"
#include "Flv/FlvCodes.h"
#include "Flv/FlvMeta.h"
#include "FlumenLog.h"

#include <cstring>
#include <limits>
#include <new>

namespace Ostrel::Flumen {

Flv_Video_Packet::Flv_Video_Packet() : head{}, metasize(0), maxNum(tableStep), video_nal_unit(nullptr), tag{}
{
    video_nal_unit = new (std::nothrow) FlvNalUnit[tableStep]();
    if (!video_nal_unit) {
        FLUMEN_LOG(logError, "[%p], video_nal_unit buffer invalid\n", static_cast<void*>(this));
        maxNum = 0;
    }
}

Flv_Video_Packet::~Flv_Video_Packet() { delete[] video_nal_unit; }

void Flv_Video_Packet::clearFrame()
{
    metasize = 0;
    std::memset(tag, 0, sizeof tag);
    for (uint32_t i = 0; video_nal_unit && i < maxNum && video_nal_unit[i].size; ++i)
        video_nal_unit[i] = FlvNalUnit{};
}

uint32_t Flv_Video_Packet::bodyLength() const
{
    uint32_t total = sizeof tag;
    for (uint32_t i = 0; video_nal_unit && i < maxNum && video_nal_unit[i].size; ++i)
        total += video_nal_unit[i].size;
    return total;
}

int GetAudioStartTag(uint8_t* start_tag, uint32_t len, uint32_t sampleRate, uint32_t)
{
    if (!start_tag) {
        FLUMEN_LOG(logError, "args invaild, start_tag:%p, len:%d \n", static_cast<void*>(start_tag), len);
        return -1;
    }
    uint32_t room = 4;
    return AudioFlvMeta(start_tag, room, sampleRate) == 4 ? 0 : -1;
}

int ExpandNalUnit(FlvNalUnit** table, uint32_t* maxNum)
{
    if (!table || !maxNum) {
        FLUMEN_LOG(logError, "invalid dest, dest:%p\n", static_cast<void*>(table));
        return -1;
    }
    if (*maxNum > std::numeric_limits<uint32_t>::max() - Flv_Video_Packet::tableStep) {
        FLUMEN_LOG(logError, "invalid maxNum:%u\n", *maxNum);
        return -1;
    }
    const uint32_t grown = *maxNum + Flv_Video_Packet::tableStep;
    FlvNalUnit* bigger = new (std::nothrow) FlvNalUnit[grown]();
    if (!bigger) {
        FLUMEN_LOG(logError, "ExpandNalUnit num:%u failed\n", grown);
        return -1;
    }
    if (*table && *maxNum)
        std::memcpy(bigger, *table, sizeof(FlvNalUnit) * *maxNum);
    delete[] *table;
    *table = bigger;
    *maxNum = grown;
    FLUMEN_LOG(logInfo, "Expand NalUnit num to %u\n", grown);
    return 0;
}

namespace {

int closeUnit(const uint8_t* frame, uint32_t start, uint32_t end, FlvNalUnit** table, uint32_t* maxNum,
              uint32_t& count)
{
    if (count >= *maxNum && ExpandNalUnit(table, maxNum) != 0) {
        FLUMEN_LOG(logError, "ExpandNalUnit failed, maxNum is %u, nalnum:%u is not enough\n", *maxNum, count);
        return -1;
    }
    const uint32_t n = end - start;
    FlvNalUnit& unit = (*table)[count++];
    unit.length[0] = static_cast<uint8_t>(n >> 24);
    unit.length[1] = static_cast<uint8_t>(n >> 16);
    unit.length[2] = static_cast<uint8_t>(n >> 8);
    unit.length[3] = static_cast<uint8_t>(n);
    unit.data = frame + start;
    unit.size = n + 4;
    return 0;
}

} // namespace

int VideoWrite_FlvTag(const uint8_t* frame, uint32_t len, FlvNalUnit** table, uint32_t* maxNum, int)
{
    if (!frame || !table || !maxNum) {
        FLUMEN_LOG(logError, "args invaild, src: %p, dest: %p \n", static_cast<const void*>(frame),
                   static_cast<void*>(table));
        return -1;
    }
    if (len < 3)
        return 0;
    uint32_t start = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i + 2 < len; ++i) {
        // Start codes begin with a zero byte: jump to the next one.
        if (frame[i] != 0) {
            const void* zero = std::memchr(frame + i, 0, len - 2 - i);
            if (!zero)
                break;
            i = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - frame);
        }
        if (frame[i + 1] != 0)
            continue;
        if (frame[i + 2] == 1) {
            if (start && closeUnit(frame, start, i, table, maxNum, count) != 0)
                return -1;
            start = i + 3;
            i += 2;
        } else if (frame[i + 2] == 0 && start) {
            if (closeUnit(frame, start, i, table, maxNum, count) != 0)
                return -1;
            start = 0;
        }
    }
    // An empty unit (start code at the very end) carries nothing.
    if (start && start < len && closeUnit(frame, start, len, table, maxNum, count) != 0)
        return -1;
    return 0;
}

int Video2FlvHead(const uint8_t* frame, uint32_t len, Flv_Video_Packet* packet, int start, int frameType,
                  uint32_t videoCodec, int extendedHeader)
{
    if (!frame || !packet) {
        FLUMEN_LOG(logError, "args invaild, src: %p, packet: %p \n", static_cast<const void*>(frame),
                   static_cast<void*>(packet));
        return -1;
    }
    const bool key = Corsa::FrameType::isKey(frameType);
    if (start) {
        if (!key) {
            FLUMEN_LOG(logError, "fist_video frame frame_type:%#x is not I frame  \n", frameType);
            return -1;
        }
        if (videoCodec == FlvVideoCodec::h264) {
            Corsa::H264KeyInfo info;
            if (Corsa::getH264Specific(frame, static_cast<int>(len), info) != 0) {
                FLUMEN_LOG(logError, "getH264Specific failed\n");
                return -1;
            }
            packet->metasize = Flv_Video_Packet::headCapacity;
            if (H264FlvMeta(packet->head, packet->metasize, {info.sps, info.sps_len, info.pps, info.pps_len}) != 0) {
                FLUMEN_LOG(logError, "fill H264 Flv MetaData failed\n");
                return -1;
            }
        } else if (videoCodec == FlvVideoCodec::h265) {
            Corsa::H265KeyInfo info;
            if (Corsa::getH265Specific(frame, static_cast<int>(len), info) != 0) {
                FLUMEN_LOG(logError, "getH265Specific failed\n");
                return -1;
            }
            packet->metasize = Flv_Video_Packet::headCapacity;
            if (H265FlvMeta(packet->head, packet->metasize,
                            {info.sps, info.sps_len, info.pps, info.pps_len, info.vps, info.vps_len},
                            extendedHeader) != 0) {
                FLUMEN_LOG(logError, "fill H265 Flv MetaData failed\n");
                return -1;
            }
        }
    }
    std::memset(packet->tag, 0, sizeof packet->tag);
    if (videoCodec == FlvVideoCodec::h264) {
        packet->tag[0] = key ? FlvVideoTag::avcKey : FlvVideoTag::avcInter;
        packet->tag[1] = 0x01;
    } else if (videoCodec == FlvVideoCodec::h265 && !extendedHeader) {
        packet->tag[0] = key ? FlvVideoTag::hevcKey : FlvVideoTag::hevcInter;
        packet->tag[1] = 0x01;
    } else if (videoCodec == FlvVideoCodec::h265) {
        const uint8_t tag[] = {static_cast<uint8_t>(key ? 0x93 : 0xA3), 'h', 'v', 'c', '1'};
        std::memcpy(packet->tag, tag, sizeof tag);
    } else {
        FLUMEN_LOG(logError, "unsupport videoEncType:%d\n", static_cast<int>(videoCodec));
        return -1;
    }
    return 0;
}

int Video2FlvStream(const uint8_t* frame, uint32_t len, Flv_Video_Packet* packet, int start, int frameType,
                    uint32_t videoCodec, int extendedHeader)
{
    if (Video2FlvHead(frame, len, packet, start, frameType, videoCodec, extendedHeader) != 0)
        return -1;
    if (VideoWrite_FlvTag(frame, len, &packet->video_nal_unit, &packet->maxNum, frameType) != 0) {
        FLUMEN_LOG(logError, "VideoWrite_FlvTag convert to flvstream failed \n");
        return -1;
    }
    return 0;
}

namespace {

// The ADTS header in front of an AAC frame: 7 bytes, or 9 with a CRC. 0
// when the frame does not start with one.
uint32_t adtsHeaderLength(const uint8_t* frame, uint32_t len)
{
    if (len < 7 || frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0)
        return 0;
    const uint32_t header = (frame[1] & 0x01) ? 7 : 9;
    return len >= header ? header : 0;
}

} // namespace

int Audio2FlvStream(const uint8_t* frame, uint32_t len, Flv_Audio_Packet* packet, int start, uint32_t sampleRate,
                    uint32_t audioCodec)
{
    if (!frame || !packet) {
        FLUMEN_LOG(logError, " args invalid src: %p, packet: %p \n", static_cast<const void*>(frame),
                   static_cast<void*>(packet));
        return -1;
    }
    switch (audioCodec) {
    case FlvAudioCodec::aac: {
        const uint32_t header = adtsHeaderLength(frame, len);
        if (!header) {
            FLUMEN_LOG(logError, "aac frame without adts header, len:%u \n", len);
            return -1;
        }
        if (start && GetAudioStartTag(packet->start, sizeof packet->start, sampleRate, 1) != 0) {
            FLUMEN_LOG(logError, "GetAudioStartTag failed \n");
            return -1;
        }
        packet->tag[0] = 0xAF;
        packet->tag[1] = 0x01;
        packet->data = frame + header;
        packet->len = len - header;
        return 0;
    }
    case FlvAudioCodec::pcma:
    case FlvAudioCodec::pcmu:
        if (sampleRate != 8000) {
            FLUMEN_LOG(logError, audioCodec == FlvAudioCodec::pcma ? "PCMA unsupported %u samples! \n"
                                                                   : "PCMU unsupported %u samples! \n",
                       sampleRate);
            return -1;
        }
        if (len == 0) {
            FLUMEN_LOG(logError, "empty g711 frame \n");
            return -1;
        }
        packet->tag[0] = audioCodec == FlvAudioCodec::pcma ? 0x70 : 0x80;
        packet->tag[1] = frame[0];
        packet->data = frame + 1;
        packet->len = len - 1;
        return 0;
    default:
        return 0;
    }
}

} // namespace Ostrel::Flumen
