/*
 * Converts between AMF0 bytes and Variant trees. Reading peeks at the type marker, hands over to
 * the reader for that type, and comes back to itself for the values inside objects and arrays;
 * writing mirrors this from the Variant's type. Both directions move the caller's cursor and
 * remaining count along together, and neither puts them back on failure, so after a false the
 * position and any partial result or output should be dropped. Reading also keeps a nesting depth
 * in the serializer, so one instance cannot read on two threads at once.
 */
#include "Rtmp/Utils/AMF0Serializer.h"

#include "FlumenLog.h"
#include "Rtmp/Utils/VariantLogText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// Names that go first in every object, in this order; built once, read-only.
const std::vector<std::string>& keyOrder()
{
    static const std::vector<std::string> names = {
        "app",          "flashVer",      "fmsVer",      "swfUrl",       "tcUrl",    "fpad",      "capabilities",
        "audioCodecs",  "videoCodecs",   "videoFunction", "pageUrl",    "level",    "code",      "description",
        "details",      "clientid",      "duration",    "width",        "height",   "videorate", "framerate",
        "videocodecid", "audiorate",     "audiodelay",  "audiocodecid", "canSeekToEnd", "creationdate"};
    return names;
}

// An exact, case-sensitive comparison; writeProperties uses it to leave out of its second pass
// what the first has written.
bool isListedKey(const std::string& key)
{
    for (const std::string& name : keyOrder())
        if (name == key)
            return true;
    return false;
}

// "0", "17" and "-3" qualify; "007", "+1", "1.0" and "" do not.
bool isIntegerString(const std::string& text, int32_t& value)
{
    // Eleven characters are the most an int32 needs: "-2147483648".
    if (text.empty() || text.size() > 11)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise count against this text.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    char printed[16];
    std::snprintf(printed, sizeof printed, "%d", static_cast<int>(parsed));
    // Printing the number back and comparing turns away what strtoll accepts but a plain index
    // would not look like: leading blanks, a plus sign, leading zeros and "-0".
    if (text != printed)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// Big-endian, at most 4 bytes, as the result has 32 bits: the bytes 01 02 give 1 * 256 + 2 = 258.
// The caller must have checked that n bytes are there.
uint32_t readBig(const uint8_t* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The highest of the n bytes goes first: 258 in 2 bytes is 258 >> 8 = 1, then 258 >> 0 = 2. Bits
// of v above the n bytes are dropped.
void writeBig(uint8_t* p, uint64_t v, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Takes both by reference so that the caller's position moves. There is no check here: remaining
// is unsigned and would wrap to a huge count, so each caller compares it with n beforehand.
void advance(const uint8_t*& cursor, uint32_t& remaining, uint32_t n)
{
    cursor += n;
    remaining -= n;
}

void advance(uint8_t*& cursor, uint32_t& remaining, uint32_t n)
{
    cursor += n;
    remaining -= n;
}

// Counts one open container for as long as it lives. The destructor runs on the error returns too,
// so a failed read leaves the depth as it was and the serializer can be used again.
struct DepthGuard {
    explicit DepthGuard(uint32_t& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    uint32_t& m_depth;
};

} // namespace

// Builds the key list up front, so that later calls only read it.
CAMF0Serializer::CAMF0Serializer() { keyOrder(); }

CAMF0Serializer::~CAMF0Serializer() = default;

// Bounds the recursion from Read through a container's reader back to Read, which the input would
// otherwise control, and with it the stack used. It only tests the depth; the caller's DepthGuard
// raises it, so the test has to come first.
bool CAMF0Serializer::enterContainer()
{
    if (m_depth >= maxNestingDepth) {
        FLUMEN_LOG(logError, "[%p], amf0 nesting deeper than %u \n", static_cast<void*>(this), maxNestingDepth);
        return false;
    }
    return true;
}

// Consumes the marker only when it matches; on a mismatch the cursor still points at it.
bool CAMF0Serializer::checkMarker(const uint8_t*& cursor, uint32_t& remaining, uint8_t marker)
{
    if (remaining < 1) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    if (*cursor != marker) {
        FLUMEN_LOG(logError, "[%p], AMF type:%#x not valid \n", static_cast<void*>(this), *cursor);
        return false;
    }
    advance(cursor, remaining, 1);
    return true;
}

bool CAMF0Serializer::writeMarker(uint8_t*& cursor, uint32_t& remaining, uint8_t marker)
{
    if (remaining < 1) {
        FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), remaining);
        return false;
    }
    *cursor = marker;
    advance(cursor, remaining, 1);
    return true;
}

// Looks at the marker without consuming it. The reader chosen checks it again and steps over it,
// which lets that reader be called directly as well.
bool CAMF0Serializer::Read(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (remaining < 1 || !cursor) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    switch (*cursor) {
    case Amf0Marker::number:
        return ReadDouble(cursor, remaining, target);
    case Amf0Marker::boolean:
        return ReadBoolean(cursor, remaining, target);
    case Amf0Marker::string:
        return ReadShortString(cursor, remaining, target, true);
    case Amf0Marker::object:
        return ReadObject(cursor, remaining, target);
    case Amf0Marker::null:
        return ReadNull(cursor, remaining, target);
    case Amf0Marker::undefined:
        return ReadUndefined(cursor, remaining, target);
    case Amf0Marker::ecmaArray:
        return ReadMixedArray(cursor, remaining, target);
    case Amf0Marker::strictArray:
        return ReadStrictArray(cursor, remaining, target);
    case Amf0Marker::longString:
        return ReadLongString(cursor, remaining, target);
    default:
        FLUMEN_LOG(logError, "[%p], unable to de-serialize amf0 data type %#x \n", static_cast<void*>(this), *cursor);
        return false;
    }
}

// Shared by short strings (2 length bytes) and long ones (4). The length is compared with what is
// left behind the length field: 00 03 61 62 63 passes with exactly 3 bytes left and gives "abc". A
// length of 0 is valid and gives an empty string.
bool CAMF0Serializer::readString(const uint8_t*& cursor, uint32_t& remaining, Variant& target, uint32_t lengthBytes)
{
    if (remaining < lengthBytes) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    uint32_t length = readBig(cursor, lengthBytes);
    advance(cursor, remaining, lengthBytes);
    if (remaining < length) {
        FLUMEN_LOG(logError, "[%p], data len:%u is less than length:%u \n", static_cast<void*>(this), remaining,
                   length);
        return false;
    }
    // Built from pointer and length, so zero bytes inside the text are kept.
    target = std::string(reinterpret_cast<const char*>(cursor), length);
    advance(cursor, remaining, length);
    return true;
}

// Property names in objects and arrays carry no marker, so readPair passes withMarker as false;
// string values have one.
bool CAMF0Serializer::ReadShortString(const uint8_t*& cursor, uint32_t& remaining, Variant& target, bool withMarker)
{
    if (withMarker && !checkMarker(cursor, remaining, Amf0Marker::string))
        return false;
    return readString(cursor, remaining, target, 2);
}

bool CAMF0Serializer::ReadLongString(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    return checkMarker(cursor, remaining, Amf0Marker::longString) && readString(cursor, remaining, target, 4);
}

bool CAMF0Serializer::ReadDouble(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::number))
        return false;
    if (remaining < 8) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    // readBig yields 32 bits at most, so the eight bytes are joined from two halves, high half
    // first.
    uint64_t bits = (static_cast<uint64_t>(readBig(cursor, 4)) << 32) | readBig(cursor + 4, 4);
    double value;
    // Copies the bit pattern rather than converting the integer: 3F F0 followed by six zero bytes
    // becomes 1.0. This relies on double being the 64-bit IEEE format, which is what AMF0 sends.
    std::memcpy(&value, &bits, sizeof value);
    target = value;
    advance(cursor, remaining, 8);
    return true;
}

bool CAMF0Serializer::ReadBoolean(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::boolean))
        return false;
    if (remaining < 1) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    // Any nonzero byte counts as true, not just 1.
    target = *cursor != 0;
    advance(cursor, remaining, 1);
    return true;
}

bool CAMF0Serializer::ReadNull(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::null))
        return false;
    target.Clear();
    return true;
}

bool CAMF0Serializer::ReadUndefined(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::undefined))
        return false;
    // The argument is what sets this apart from ReadNull; both values consist of the marker alone.
    target.Clear(true);
    return true;
}

// A property is a name without a marker followed by a full value with one, which can itself be a
// container, so this is where nested reads come from.
bool CAMF0Serializer::readPair(const uint8_t*& cursor, uint32_t& remaining, std::string& key, Variant& value)
{
    Variant keyText;
    if (!ReadShortString(cursor, remaining, keyText, false)) {
        FLUMEN_LOG(logError, "[%p], unable to read key \n", static_cast<void*>(this));
        return false;
    }
    key = static_cast<std::string>(keyText);
    if (!Read(cursor, remaining, value)) {
        FLUMEN_LOG(logError, "[%p], unable to read value \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

bool CAMF0Serializer::readPairsUntilEnd(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    for (;;) {
        // The end is an empty name (two zero length bytes) and the end marker. It must be looked
        // for before readPair, which would take the zeros for an empty key and then fail on the
        // marker. An empty key followed by a value's marker is still read as a pair.
        if (remaining >= 3 && cursor[0] == 0 && cursor[1] == 0 && cursor[2] == Amf0Marker::objectEnd) {
            advance(cursor, remaining, 3);
            return true;
        }
        std::string key;
        Variant value;
        if (!readPair(cursor, remaining, key, value))
            return false;
        // A name that comes twice keeps its last value. The loop ends on any input, since a pair
        // takes at least three bytes and a read that runs out of data fails.
        target[key] = value;
    }
}

bool CAMF0Serializer::ReadObject(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::object) || !enterContainer())
        return false;
    DepthGuard depth(m_depth);
    // Even an empty object needs the three bytes of its end.
    if (remaining < 3) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    // A target that is already a map keeps its entries and the pairs read are added to them;
    // anything else is cleared first.
    if (target != VariantType::VT_MAP)
        target.Clear();
    target.SetIsArray(false);
    return readPairsUntilEnd(cursor, remaining, target);
}

// Reads as many pairs as the count announces, then goes on to the end marker, so a count that is
// too low, even 0, loses no pairs. One that is too high fails, as the end is then read as a pair.
bool CAMF0Serializer::ReadMixedArray(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::ecmaArray) || !enterContainer())
        return false;
    DepthGuard depth(m_depth);
    if (remaining < 4) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    uint32_t count = readBig(cursor, 4);
    advance(cursor, remaining, 4);
    if (target != VariantType::VT_MAP)
        target.Clear();
    target.SetIsArray(true);
    // Every pair takes at least three bytes, so the count is never trusted
    // beyond what the buffer can hold.
    for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        Variant value;
        if (!readPair(cursor, remaining, key, value))
            return false;
        int32_t index = 0;
        // Turns a name such as "2" into the array index 2, whereas "02" remains a name. Pairs
        // beyond the announced count are stored by readPairsUntilEnd under their names as they
        // stand.
        if (isIntegerString(key, index))
            target[static_cast<uint32_t>(index)] = value;
        else
            target[key] = value;
    }
    // The end marker is required here even when the announced pairs have all been read.
    if (remaining < 3) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    if (!readPairsUntilEnd(cursor, remaining, target))
        return false;
    target.SetIsArray(true);
    return true;
}

// Publishers that announce their codecs send strict arrays in "connect";
// they are read into the form the writer takes.
bool CAMF0Serializer::ReadStrictArray(const uint8_t*& cursor, uint32_t& remaining, Variant& target)
{
    if (!checkMarker(cursor, remaining, Amf0Marker::strictArray) || !enterContainer())
        return false;
    DepthGuard depth(m_depth);
    if (remaining < 4) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    uint32_t count = readBig(cursor, 4);
    advance(cursor, remaining, 4);
    // An element takes at least its marker byte, so a count above the bytes left cannot be met:
    // 1000 elements with 20 bytes left are refused before the loop starts.
    if (count > remaining) {
        FLUMEN_LOG(logError, "[%p], data len:%u is less than length:%u \n", static_cast<void*>(this), remaining,
                   count);
        return false;
    }
    // Unlike the object reader, this drops whatever the target held, so no old element can mix
    // with the new ones.
    target.Clear();
    target.SetIsArray(true);
    for (uint32_t i = 0; i < count; ++i) {
        Variant value;
        if (!Read(cursor, remaining, value)) {
            FLUMEN_LOG(logError, "[%p], unable to read value \n", static_cast<void*>(this));
            return false;
        }
        // Elements have no names on the wire; their position becomes the index, counted from 0
        // without gaps.
        target[i] = value;
    }
    return true;
}

// Picks the AMF0 form from the Variant's type. Types without a case are logged and fail, and that
// fails the whole container they are in.
bool CAMF0Serializer::Write(uint8_t*& cursor, uint32_t& remaining, const Variant& value)
{
    switch (value.GetType()) {
    case VariantType::VT_NULL:
        return WriteNull(cursor, remaining);
    case VariantType::VT_UNDEFINED:
        return WriteUndefined(cursor, remaining);
    case VariantType::VT_BOOL:
        return WriteBoolean(cursor, remaining, static_cast<bool>(value));
    case VariantType::VT_INT32:
    case VariantType::VT_UINT8:
    case VariantType::VT_UINT16:
    case VariantType::VT_UINT32:
    case VariantType::VT_DOUBLE:
        // AMF0 has a single number type, so integers go out as doubles. Up to 32 bits they are
        // exact, but reading them back gives a double, not the integer type.
        return WriteDouble(cursor, remaining, static_cast<double>(value));
    case VariantType::VT_STR: {
        std::string text = static_cast<std::string>(value);
        // 65535 is the largest length two bytes can hold; from 65536 on, the long form with its
        // 4-byte length is used.
        if (text.size() < 65536)
            return WriteShortString(cursor, remaining, text, true);
        return WriteLongString(cursor, remaining, text);
    }
    case VariantType::VT_MAP:
        if (value.IsArray()) {
            // A gapless array goes out by position; one with gaps or named entries needs the mixed
            // form, which sends the keys too.
            if (IsStrictArray(value))
                return WriteStrictArray(cursor, remaining, value, true);
            return WriteMixedArray(cursor, remaining, value);
        }
        return WriteObject(cursor, remaining, value);
    default:
        FLUMEN_LOG(logError, "[%p], invalid variant type: %d, str:%s \n", static_cast<void*>(this),
                   static_cast<int>(value.GetType()), variantLogText(value).c_str());
        return false;
    }
}

bool CAMF0Serializer::writeString(uint8_t*& cursor, uint32_t& remaining, const std::string& text, uint32_t lengthBytes)
{
    if (remaining < lengthBytes) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    // The length goes out before the room for the text is checked, so a failure below leaves a
    // length without its text in the buffer.
    writeBig(cursor, text.size(), lengthBytes);
    advance(cursor, remaining, lengthBytes);
    if (remaining < text.size()) {
        FLUMEN_LOG(logError, "[%p], data len:%u is less than length:%u \n", static_cast<void*>(this), remaining,
                   static_cast<uint32_t>(text.size()));
        return false;
    }
    std::memcpy(cursor, text.data(), text.size());
    advance(cursor, remaining, static_cast<uint32_t>(text.size()));
    return true;
}

// Write sends values of 65536 bytes and more to WriteLongString, so on that path the cut below can
// only touch property names: a name of 65540 bytes goes out as its first 4.
bool CAMF0Serializer::WriteShortString(uint8_t*& cursor, uint32_t& remaining, const std::string& text, bool withMarker)
{
    if (withMarker && !writeMarker(cursor, remaining, Amf0Marker::string))
        return false;
    // Only the low 16 bits of the length fit the field: cut the text there
    // so that the bytes written always match the length announced.
    return writeString(cursor, remaining, text.size() < 65536 ? text : text.substr(0, text.size() & 0xFFFF), 2);
}

bool CAMF0Serializer::WriteLongString(uint8_t*& cursor, uint32_t& remaining, const std::string& text)
{
    return writeMarker(cursor, remaining, Amf0Marker::longString) && writeString(cursor, remaining, text, 4);
}

bool CAMF0Serializer::WriteDouble(uint8_t*& cursor, uint32_t& remaining, double value)
{
    if (!writeMarker(cursor, remaining, Amf0Marker::number))
        return false;
    if (remaining < 8) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    uint64_t bits;
    // The counterpart of ReadDouble: the bits are taken as an integer, so writeBig can put them in
    // network order whatever the host's byte order is.
    std::memcpy(&bits, &value, sizeof bits);
    writeBig(cursor, bits, 8);
    advance(cursor, remaining, 8);
    return true;
}

bool CAMF0Serializer::WriteBoolean(uint8_t*& cursor, uint32_t& remaining, bool value)
{
    if (!writeMarker(cursor, remaining, Amf0Marker::boolean))
        return false;
    if (remaining < 1) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    *cursor = value ? 1 : 0;
    advance(cursor, remaining, 1);
    return true;
}

bool CAMF0Serializer::WriteNull(uint8_t*& cursor, uint32_t& remaining)
{
    return writeMarker(cursor, remaining, Amf0Marker::null);
}

bool CAMF0Serializer::WriteUndefined(uint8_t*& cursor, uint32_t& remaining)
{
    return writeMarker(cursor, remaining, Amf0Marker::undefined);
}

// Writes the pairs of an object or mixed array and the end marker, in two passes: first the names
// from keyOrder that the map has, in that order, then the others in the map's own order. A Variant
// that is no map gets the end marker alone, as an empty object would.
bool CAMF0Serializer::writeProperties(uint8_t*& cursor, uint32_t& remaining, const Variant& map)
{
    // Captures by reference, so each pair starts where the last one stopped. The name goes without
    // a marker, as readPair expects it.
    auto writePair = [&](const std::string& key, const Variant& value) {
        if (!WriteShortString(cursor, remaining, key, false)) {
            FLUMEN_LOG(logError, "[%p], unable to serialize key \n", static_cast<void*>(this));
            return false;
        }
        if (!Write(cursor, remaining, value)) {
            FLUMEN_LOG(logError, "[%p], unable to serialize value \n", static_cast<void*>(this));
            return false;
        }
        return true;
    };
    if (map.GetType() == VariantType::VT_MAP) {
        for (const std::string& name : keyOrder()) {
            // Searches with iterators because the map is const here; a listed name that is absent
            // is passed over, not written as null.
            auto it = map.begin();
            for (; it != map.end() && it->first != name; ++it) {
            }
            if (it != map.end() && !writePair(name, it->second))
                return false;
        }
        const std::string_view prefix(variantIndexPrefix);
        for (const auto& [key, value] : map) {
            // Already written by the first pass; without this skip the pair would go out twice and
            // a mixed array's count would be wrong.
            if (isListedKey(key))
                continue;
            // Indexed entries are stored under variantIndexPrefix. It is cut off so that the other
            // side sees the bare index, which ReadMixedArray turns back into one.
            std::string name = key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
            if (!writePair(name, value))
                return false;
        }
    }
    if (remaining < 3) {
        FLUMEN_LOG(logError, "[%p], data len:%u is Not enough data \n", static_cast<void*>(this), remaining);
        return false;
    }
    // An empty name and the end marker, the three bytes readPairsUntilEnd looks for.
    cursor[0] = 0;
    cursor[1] = 0;
    cursor[2] = Amf0Marker::objectEnd;
    advance(cursor, remaining, 3);
    return true;
}

bool CAMF0Serializer::WriteObject(uint8_t*& cursor, uint32_t& remaining, const Variant& map)
{
    return writeMarker(cursor, remaining, Amf0Marker::object) && writeProperties(cursor, remaining, map);
}

bool CAMF0Serializer::WriteMixedArray(uint8_t*& cursor, uint32_t& remaining, const Variant& map)
{
    if (!writeMarker(cursor, remaining, Amf0Marker::ecmaArray))
        return false;
    // The count covers listed and other entries alike, and writeProperties sends each of them
    // once, so it matches the pairs that follow.
    if (!WriteUInt32(cursor, remaining, map.MapSize())) {
        FLUMEN_LOG(logError, "[%p], unable to serialize keys count \n", static_cast<void*>(this));
        return false;
    }
    return writeProperties(cursor, remaining, map);
}

// Sends the count and then the values alone, without keys or an end marker; the reader stops by
// the count. Called directly for an array with gaps, it sends only the leading elements that the
// dense size covers.
bool CAMF0Serializer::WriteStrictArray(uint8_t*& cursor, uint32_t& remaining, const Variant& map, bool withMarker)
{
    if (withMarker && !writeMarker(cursor, remaining, Amf0Marker::strictArray))
        return false;
    if (!map.IsArray()) {
        FLUMEN_LOG(logError, "[%p], variant is not an array \n", static_cast<void*>(this));
        return false;
    }
    uint32_t count = map.MapDenseSize();
    if (!WriteUInt32(cursor, remaining, count))
        return false;
    // Indexing needs a non-const Variant; the cast is for the lookup, and nothing is assigned
    // through it.
    Variant& elements = const_cast<Variant&>(map);
    for (uint32_t i = 0; i < count; ++i) {
        // The element exists (dense size), so the lookup adds nothing.
        if (!Write(cursor, remaining, elements[i])) {
            FLUMEN_LOG(logError, "[%p], unable to serialize array element at index %u \n", static_cast<void*>(this),
                       i);
            return false;
        }
    }
    return true;
}

// Bare big-endian integers without a type marker, for fields such as array counts; numbers as AMF0
// values go through WriteDouble.
bool CAMF0Serializer::writeUnsigned(uint8_t*& cursor, uint32_t& remaining, uint32_t value, uint32_t bytes)
{
    if (remaining < bytes) {
        FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), remaining);
        return false;
    }
    writeBig(cursor, value, bytes);
    advance(cursor, remaining, bytes);
    return true;
}

bool CAMF0Serializer::WriteUInt8(uint8_t*& cursor, uint32_t& remaining, uint8_t value)
{
    return writeUnsigned(cursor, remaining, value, 1);
}

bool CAMF0Serializer::WriteUInt16(uint8_t*& cursor, uint32_t& remaining, uint16_t value)
{
    return writeUnsigned(cursor, remaining, value, 2);
}

bool CAMF0Serializer::WriteUInt32(uint8_t*& cursor, uint32_t& remaining, uint32_t value)
{
    return writeUnsigned(cursor, remaining, value, 4);
}

// True when the dense size accounts for all entries. With elements 0, 1 and 2 both sizes are 3 and
// the array is strict; a named entry beside them makes the map size 4, and Write takes the mixed
// form.
bool CAMF0Serializer::IsStrictArray(const Variant& map)
{
    return map.IsArray() && map.MapSize() == map.MapDenseSize();
}

} // namespace Ostrel::Flumen
