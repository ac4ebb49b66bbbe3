#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Utils/Variant.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// AMF0 type markers.
namespace Amf0Marker {
inline constexpr uint8_t number = 0x00;
inline constexpr uint8_t boolean = 0x01;
inline constexpr uint8_t string = 0x02;
inline constexpr uint8_t object = 0x03;
inline constexpr uint8_t null = 0x05;
inline constexpr uint8_t undefined = 0x06;
inline constexpr uint8_t ecmaArray = 0x08;
inline constexpr uint8_t objectEnd = 0x09;
inline constexpr uint8_t strictArray = 0x0A;
inline constexpr uint8_t longString = 0x0C;
} // namespace Amf0Marker

// AMF0 between a caller's buffer and Variant trees. Every operation works on
// a cursor and a remaining count (both advanced past what was handled) and
// never goes past the remaining count. Object properties go out with the
// well-known RTMP names first, in a fixed order, then the rest by key.
// Stateless apart from the nesting count of one Read call.
class FLUMEN_INTERNAL CAMF0Serializer {
public:
    // Objects and arrays nested deeper than this fail the read: a peer's
    // message must not drive the reader's recursion.
    static constexpr uint32_t maxNestingDepth = 32;

    CAMF0Serializer();
    virtual ~CAMF0Serializer();

    bool Read(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool Write(uint8_t*& cursor, uint32_t& remaining, const Variant& value);

    bool ReadShortString(const uint8_t*& cursor, uint32_t& remaining, Variant& target, bool withMarker = true);
    bool ReadLongString(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadDouble(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadBoolean(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadNull(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadUndefined(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadObject(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadMixedArray(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool ReadStrictArray(const uint8_t*& cursor, uint32_t& remaining, Variant& target);

    bool WriteShortString(uint8_t*& cursor, uint32_t& remaining, const std::string& text, bool withMarker = true);
    bool WriteLongString(uint8_t*& cursor, uint32_t& remaining, const std::string& text);
    bool WriteDouble(uint8_t*& cursor, uint32_t& remaining, double value);
    bool WriteBoolean(uint8_t*& cursor, uint32_t& remaining, bool value);
    bool WriteNull(uint8_t*& cursor, uint32_t& remaining);
    bool WriteUndefined(uint8_t*& cursor, uint32_t& remaining);
    bool WriteObject(uint8_t*& cursor, uint32_t& remaining, const Variant& map);
    bool WriteMixedArray(uint8_t*& cursor, uint32_t& remaining, const Variant& map);
    bool WriteStrictArray(uint8_t*& cursor, uint32_t& remaining, const Variant& map, bool withMarker = true);
    bool WriteUInt8(uint8_t*& cursor, uint32_t& remaining, uint8_t value);
    bool WriteUInt16(uint8_t*& cursor, uint32_t& remaining, uint16_t value);
    bool WriteUInt32(uint8_t*& cursor, uint32_t& remaining, uint32_t value);

    static bool IsStrictArray(const Variant& map);

private:
    bool checkMarker(const uint8_t*& cursor, uint32_t& remaining, uint8_t marker);
    bool writeMarker(uint8_t*& cursor, uint32_t& remaining, uint8_t marker);
    bool readString(const uint8_t*& cursor, uint32_t& remaining, Variant& target, uint32_t lengthBytes);
    bool writeString(uint8_t*& cursor, uint32_t& remaining, const std::string& text, uint32_t lengthBytes);
    bool readPair(const uint8_t*& cursor, uint32_t& remaining, std::string& key, Variant& value);
    bool readPairsUntilEnd(const uint8_t*& cursor, uint32_t& remaining, Variant& target);
    bool writeUnsigned(uint8_t*& cursor, uint32_t& remaining, uint32_t value, uint32_t bytes);
    bool writeProperties(uint8_t*& cursor, uint32_t& remaining, const Variant& map);
    // Nesting of the current Read, checked by the containers.
    bool enterContainer();
    uint32_t m_depth = 0;
};

} // namespace Ostrel::Flumen
