/*
 * Translates between encode type numbers, codec names, payload types and sample rates by scanning
 * small constant tables from the top. Row order is part of the behaviour: the lookups that prefer
 * an exact rate or payload type fall back to the first row of the type or name, so a new row
 * placed earlier changes that default. Audio has two tables, one with rates and payload types and
 * one with the spellings getEncodeTypeByName accepts. Names compare case-sensitively, and nothing
 * here keeps state between calls.
 */
#include "StreamSource/CodecTables.h"

#include "Corsa/Codec/Aac.h"
#include "FlumenLog.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// PCMA stands under types 7, 14 and 47, so a lookup by name needs more to tell them apart: at
// 25600 getEncodeTypeByRate gives 47, at 8000 it gives 7, the first match.
const AudioPayloadRow audioPayloadTable[] = {
    {7, 8000, 8, "PCMA"},        {8, 8000, 18, "G729"},     {9, 8000, 5, "DVI4"},
    {9, 16000, 6, "DVI4"},       {10, 8000, 0, "PCMU"},     {11, 8000, 2, "G721"},
    {12, 8000, 0, "PCM8_VWIS"},  {13, 8000, 5, "MS_ADPCM"}, {14, 8000, 8, "PCMA"},
    {15, 8000, 97, "AMR-NB"},    {16, 8000, 97, "L16"},     {25, 8000, 97, "G723.1"},
    {26, 8000, 97, "MPEG4-GENERIC"}, {26, 8000, 97, "AAC"}, {27, 8000, 97, "G726-40"},
    {28, 8000, 97, "G726-32"},   {29, 8000, 97, "G726-24"}, {30, 8000, 97, "G726-16"},
    {31, 16000, 14, "MPA"},      {33, 16000, 14, "MPA"},    {34, 16000, 97, "G7221"},
    {35, 8000, 9, "G722"},       {38, 8000, 32, "opus"},    {41, 16000, 97, "G7221"},
    {42, 16000, 97, "G7221"},    {47, 25600, 8, "PCMA"},
};

// H264 stands under types 2 and 8. The name gives 2, whose row comes first, while type 8 still
// finds its payload type.
const VideoEncodeNameRow videoEncodeNameTable[] = {
    {1, 96, "MP4V-ES"}, {11, 96, "SVAC"}, {15, 96, "SVAC2"}, {17, 96, "SVAC3"}, {2, 96, "H264"}, {5, 26, "JPEG"},
    {12, 98, "H265"},   {14, 96, "H26L"}, {9, 32, "MPV"},    {16, 96, "AVS3"},  {8, 96, "H264"},
};

struct AudioNameRow {
    int type;
    const char* name;
};

// Several spellings lead to one type. They need not match the payload table: type 34 is G.722.1 or
// G722.1 here but G7221 there.
const AudioNameRow audioNameTable[] = {
    {7, "G711"},       {8, "G729"},     {8, "G.729"},      {9, "ADPCM"},    {10, "G.711"},    {10, "G.711U"},
    {10, "G.711Mu"},   {10, "PCMU"},    {11, "G721"},      {12, "PCM8_VWIS"}, {13, "MS_ADPCM"}, {14, "G.711A"},
    {14, "PCMA"},      {16, "PCM16"},   {16, "PCM"},       {16, "L16"},     {25, "G723.1"},   {25, "G.723"},
    {26, "AAC"},       {26, "MPEG4-GENERIC"}, {27, "G.726-40"}, {27, "G726-40"}, {28, "G.726-32"}, {28, "G726-32"},
    {29, "G.726-24"},  {29, "G726-24"}, {30, "G.726-16"},  {30, "G726-16"}, {31, "MPEG2-Layer2"}, {31, "MP2L2"},
    {34, "G.722.1"},   {34, "G722.1"},  {35, "G722"},      {38, "opus"},
};

} // namespace

// Finds the exact row and the fallback in one pass: (9, 16000) gives the DVI4 row with payload
// type 6, (9, 44100) the one with 5. The row's own sampleRate can thus differ from the rate asked
// for. The pointer leads into the constant table and is not to be freed.
const AudioPayloadRow* findAudioPayload(int encodeType, int sampleRate)
{
    const AudioPayloadRow* firstOfType = nullptr;
    for (const AudioPayloadRow& row : audioPayloadTable) {
        if (row.encodeType != encodeType)
            continue;
        if (row.sampleRate == sampleRate)
            return &row;
        if (!firstOfType)
            firstOfType = &row;
    }
    return firstOfType;
}

// Leaves *type unchanged on failure.
int COXAudioHeader::getEncodeTypeByName(const char* name, int* type, int mode)
{
    if (!name || !type) {
        FLUMEN_LOG(logError, "param input err, name: %p \n", static_cast<const void*>(name));
        return -1;
    }
    // The bare name does not tell the bit rate, so mode picks the full one: mode 1 gives G.726-16
    // and so type 30, a mode outside 0 to 3 gives G.726-40 and type 27. The substitutes must stay
    // in audioNameTable for the search below to find them.
    if (std::strcmp(name, "G.726") == 0 || std::strcmp(name, "G726") == 0) {
        static const char* const byMode[] = {"G.726-40", "G.726-16", "G.726-24", "G.726-32"};
        name = (mode >= 0 && mode <= 3) ? byMode[mode] : "G.726-40";
    }
    for (const AudioNameRow& row : audioNameTable) {
        if (std::strcmp(row.name, name) == 0) {
            *type = row.type;
            return 0;
        }
    }
    FLUMEN_LOG(logError, "unknown audio encode name: %s\n", name);
    return -1;
}

int COXAudioHeader::makeAacConfigString(char* out, int size, int sampleRate, int channels)
{
    // Four digits and the terminating zero need five bytes.
    if (!out || size < 5) {
        FLUMEN_LOG(logError, "param input err, out: %p \n", static_cast<void*>(out));
        return -1;
    }
    // Corsa's index table sends every rate without an index (8000 included) to 11.
    const int index = Corsa::getAAcSampleType(sampleRate);
    const int objectType = 2; // AAC LC
    // The bits run 5 for the object type, 4 for the index, 4 for the channels, so the index
    // straddles both bytes: its upper three bits end b0, its lowest starts b1. Index 4 with 2
    // channels gives 0x12 and 0x10, written as 1210.
    const uint8_t b0 = static_cast<uint8_t>((objectType << 3) | ((index >> 1) & 0x07));
    const uint8_t b1 = static_cast<uint8_t>(((index & 0x01) << 7) | ((channels & 0x0F) << 3));
    std::snprintf(out, static_cast<size_t>(size), "%02X%02X", b0, b1);
    return 0;
}

// An unlisted payload type does not fail a known name: G722 with payload type 100 still gives 35.
// Only an unknown or null name gives -1.
int COXAudioHeader::getAudioEncodeType(const char* name, int payloadType)
{
    if (!name) {
        FLUMEN_LOG(logError, "param input err, name: %p \n", static_cast<const void*>(name));
        return -1;
    }
    int first = -1;
    for (const AudioPayloadRow& row : audioPayloadTable) {
        if (std::strcmp(row.name, name) != 0)
            continue;
        if (row.payloadType == payloadType)
            return row.encodeType;
        if (first < 0)
            first = row.encodeType;
    }
    return first;
}

// An unlisted rate falls back to the name's first row, so G7221 at 32000 gives 34. For an unknown
// name *type stays as it was.
int COXAudioHeader::getEncodeTypeByRate(const char* name, int sampleRate, int* type)
{
    if (!name || !type) {
        FLUMEN_LOG(logError, "param input err, name: %p \n", static_cast<const void*>(name));
        return -1;
    }
    const AudioPayloadRow* first = nullptr;
    for (const AudioPayloadRow& row : audioPayloadTable) {
        if (std::strcmp(row.name, name) != 0)
            continue;
        if (row.sampleRate == sampleRate) {
            *type = row.encodeType;
            return 0;
        }
        if (!first)
            first = &row;
    }
    if (!first)
        return -1;
    *type = first->encodeType;
    return 0;
}

bool COXAudioHeader::checkAudioEncode(const char* name, int type)
{
    if (!name) {
        FLUMEN_LOG(logError, "param input err, name: %p\n", static_cast<const void*>(name));
        return false;
    }
    // Both values must match in the same row: PCMA with 14 is true, PCMA with 10 is false.
    for (const AudioPayloadRow& row : audioPayloadTable)
        if (row.encodeType == type && std::strcmp(row.name, name) == 0)
            return true;
    return false;
}

bool COXAudioHeader::isKnownEncodeType(int type)
{
    for (const AudioPayloadRow& row : audioPayloadTable)
        if (row.encodeType == type)
            return true;
    return false;
}

int COXAudioHeader::getNameByPayload(int payloadType, char* name, int size, int* rate)
{
    if (!name || size < 1) {
        FLUMEN_LOG(logError, "param input err, name: %p \n", static_cast<void*>(name));
        return -1;
    }
    // Many codecs share payload type 97, for which the first row answers: AMR-NB. A name too long
    // for the buffer is cut, still terminated, and reported as success.
    for (const AudioPayloadRow& row : audioPayloadTable) {
        if (row.payloadType == payloadType) {
            std::snprintf(name, static_cast<size_t>(size), "%s", row.name);
            if (rate)
                *rate = row.sampleRate;
            return 0;
        }
    }
    return -1;
}

int COXVideoHeader::getVideoEncodeType(const char* name)
{
    if (!name) {
        FLUMEN_LOG(logError, "param input err, name: %p \n", static_cast<const void*>(name));
        return -1;
    }
    for (const VideoEncodeNameRow& row : videoEncodeNameTable)
        if (std::strcmp(row.name, name) == 0)
            return row.encodeType;
    return -1;
}

int COXVideoHeader::getPayloadType(int encodeType)
{
    for (const VideoEncodeNameRow& row : videoEncodeNameTable)
        if (row.encodeType == encodeType)
            return row.payloadType;
    return -1;
}

} // namespace Ostrel::Flumen
