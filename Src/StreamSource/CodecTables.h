#pragma once

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

struct AudioPayloadRow {
    int encodeType;
    int sampleRate;
    int payloadType;
    const char* name;
};

struct VideoEncodeNameRow {
    int encodeType;
    int payloadType;
    const char* name;
};

// The row of (encodeType, sampleRate), else the first row of the type; null when none.
FLUMEN_INTERNAL const AudioPayloadRow* findAudioPayload(int encodeType, int sampleRate);

// Names and payload types of the private audio and video encode types.
class FLUMEN_INTERNAL COXAudioHeader {
public:
    static int getEncodeTypeByName(const char* name, int* type, int mode);
    // AAC-LC AudioSpecificConfig as four hexadecimal digits.
    static int makeAacConfigString(char* out, int size, int sampleRate, int channels);
    static int getAudioEncodeType(const char* name, int payloadType);
    static int getEncodeTypeByRate(const char* name, int sampleRate, int* type);
    static bool checkAudioEncode(const char* name, int type);
    static bool isKnownEncodeType(int type);
    static int getNameByPayload(int payloadType, char* name, int size, int* rate);
};

class FLUMEN_INTERNAL COXVideoHeader {
public:
    static int getVideoEncodeType(const char* name);
    // The default payload type of a video encode type, -1 when unknown.
    static int getPayloadType(int encodeType);
};

} // namespace Ostrel::Flumen
