/*
 * Implements a tagged value: scalars sit directly in a union, while text and maps hang from
 * pointers that the value owns. Assignments free the old payload before the new tag and field take
 * its place, and copies are deep, so no two values share a payload. Indexing an empty value turns
 * it into a map, which is how trees grow. Reads of an unsuitable type do not throw; they log and
 * give false, zero, empty text or an empty range. The tag must match the union field in use, since
 * it decides what is deleted.
 */
#include "Rtmp/Utils/Variant.h"

#include "FlumenLog.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Rtsp/RtspDefs.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace Ostrel::Flumen {

namespace {

// Scalar-or-text reads of the wrong type land here and are never treated
// as maps.
Variant& detachedValue()
{
    // One value per thread, cleared on each call. A write through the returned reference does not
    // reach the variant that was indexed, and the next failed lookup on the thread wipes it.
    thread_local Variant value;
    value.Clear();
    return value;
}

const Variant::Children& emptyChildren()
{
    // Shared by all threads, which works because it is const; the mutable twin below is per thread
    // for the same reason.
    static const Variant::Children none;
    return none;
}

Variant::Children& emptyMutableChildren()
{
    thread_local Variant::Children none;
    none.clear();
    return none;
}

int64_t truncateDouble(double d)
{
    // Saturate instead of the undefined conversion of NaN or huge values.
    if (std::isnan(d))
        return 0;
    // The bound is 2^63, one above INT64_MAX, which a double cannot hold exactly. So 1e19 gives
    // INT64_MAX, while -2.7 passes both tests and becomes -2.
    if (d >= 9.2233720368547758e18)
        return INT64_MAX;
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

} // namespace

Variant::Variant() { m_value.raw = 0; }

Variant::Variant(const Variant& other)
{
    m_value.raw = 0;
    InternalCopy(other);
}

Variant::Variant(const std::string& text)
{
    // The assignment below releases the old payload on its way, so the union must not hold a stray
    // pointer by then.
    m_value.raw = 0;
    *this = text;
}

Variant::Variant(double value)
{
    m_value.raw = 0;
    *this = value;
}

Variant::~Variant() { releasePayload(); }

// The only place that deletes a payload. It leaves a plain null value, so a second call does
// nothing and the caller can set a new tag and field straight away.
void Variant::releasePayload()
{
    if (m_type == VariantType::VT_STR)
        delete m_value.s;
    else if (m_type == VariantType::VT_MAP)
        delete m_value.m;
    m_type = VariantType::VT_NULL;
    m_value.raw = 0;
}

void Variant::Clear(bool undefined)
{
    releasePayload();
    // Both results are empty, but they stay distinct: SetIsArray and PushToArray turn a null value
    // into a map and leave an undefined one alone.
    m_type = undefined ? VariantType::VT_UNDEFINED : VariantType::VT_NULL;
}

// Overwrites tag and union without freeing anything, so the caller must have released the old
// payload first. Text and maps are duplicated, and a map's copy recurses through its children.
void Variant::InternalCopy(const Variant& source)
{
    m_type = source.m_type;
    switch (source.m_type) {
    case VariantType::VT_NULL:
    case VariantType::VT_UNDEFINED:
    case VariantType::VT_BOOL:
    case VariantType::VT_INT32:
    case VariantType::VT_UINT8:
    case VariantType::VT_UINT16:
    case VariantType::VT_UINT32:
    case VariantType::VT_DOUBLE:
        m_value.raw = source.m_value.raw;
        break;
    case VariantType::VT_STR:
        m_value.s = new std::string(*source.m_value.s);
        break;
    case VariantType::VT_MAP:
        m_value.m = new VariantMap(*source.m_value.m);
        break;
    // An unknown tag is copied as it is with a zeroed union, so it owns nothing to delete.
    default:
        FLUMEN_LOG(logError, "[%p], internalcopy failed, type:%#x \n", static_cast<const void*>(this),
                   static_cast<unsigned>(source.m_type));
        m_value.raw = 0;
        break;
    }
}

Variant& Variant::operator=(const Variant& other)
{
    if (this == &other)
        return *this;
    // The source may live inside this value's own tree: copy it first.
    if (m_type == VariantType::VT_MAP || m_type == VariantType::VT_STR) {
        // Releasing first would destroy the source in a case such as v = v["a"]. The finished
        // copy's payload is then moved over, and the temporary is reset to null so that its
        // destructor does not delete what this value now owns.
        Variant copy(other);
        releasePayload();
        m_type = copy.m_type;
        m_value = copy.m_value;
        copy.m_type = VariantType::VT_NULL;
        copy.m_value.raw = 0;
        return *this;
    }
    // A scalar or empty value has no children, so the source cannot lie inside it and releasing
    // first does no harm.
    releasePayload();
    InternalCopy(other);
    return *this;
}

// The argument is taken by value, so it survives releasePayload even if it was read from this
// variant's own tree. The field given must be the one that belongs to the tag.
#define FLUMEN_VARIANT_ASSIGN(ctype, tag, field) \
    Variant& Variant::operator=(ctype value)     \
    {                                            \
        releasePayload();                        \
        m_type = VariantType::tag;               \
        m_value.field = value;                   \
        return *this;                            \
    }
FLUMEN_VARIANT_ASSIGN(bool, VT_BOOL, b)
FLUMEN_VARIANT_ASSIGN(double, VT_DOUBLE, d)
FLUMEN_VARIANT_ASSIGN(int32_t, VT_INT32, i32)
FLUMEN_VARIANT_ASSIGN(uint8_t, VT_UINT8, u8)
FLUMEN_VARIANT_ASSIGN(uint16_t, VT_UINT16, u16)
FLUMEN_VARIANT_ASSIGN(uint32_t, VT_UINT32, u32)
#undef FLUMEN_VARIANT_ASSIGN

Variant& Variant::operator=(const char* text) { return *this = std::string(text ? text : ""); }

Variant& Variant::operator=(const std::string& text)
{
    // Copied before the release, since text may be a reference to the very string this value owns.
    auto* copy = new std::string(text);
    releasePayload();
    m_type = VariantType::VT_STR;
    m_value.s = copy;
    return *this;
}

// Bool is not counted as a number here, although numberValue converts it; callers that accept both
// test for it separately.
bool Variant::IsNumeric() const
{
    switch (m_type) {
    case VariantType::VT_INT32:
    case VariantType::VT_UINT8:
    case VariantType::VT_UINT16:
    case VariantType::VT_UINT32:
    case VariantType::VT_DOUBLE:
        return true;
    default:
        return false;
    }
}

bool Variant::operator!=(VariantType type) const
{
    // VT_NUMERIC stands for a whole group: a VT_UINT8 or VT_DOUBLE value does not differ from it,
    // but a VT_BOOL value does.
    if (type == VariantType::VT_NUMERIC)
        return !IsNumeric();
    return m_type != type;
}

bool Variant::IsArray() const { return m_type == VariantType::VT_MAP && m_value.m->isArray; }

// Makes a map out of a null value so that an empty array can be expressed. Any other non-map type
// is left as it is, without a log line.
void Variant::SetIsArray(bool isArray)
{
    if (m_type == VariantType::VT_NULL) {
        m_type = VariantType::VT_MAP;
        m_value.m = new VariantMap();
    }
    if (m_type == VariantType::VT_MAP)
        m_value.m->isArray = isArray;
}

void Variant::logCastFailed() const
{
    FLUMEN_LOG(logError, "[%p], Cast failed, type: %#x\n", static_cast<const void*>(this),
               static_cast<unsigned>(m_type));
}

// Text and maps have no truth value: both log and give false, even the text "true".
Variant::operator bool() const
{
    switch (m_type) {
    case VariantType::VT_NULL:
    case VariantType::VT_UNDEFINED:
        return false;
    case VariantType::VT_BOOL:
        return m_value.b;
    case VariantType::VT_INT32:
        return m_value.i32 != 0;
    case VariantType::VT_UINT8:
        return m_value.u8 != 0;
    case VariantType::VT_UINT16:
        return m_value.u16 != 0;
    case VariantType::VT_UINT32:
        return m_value.u32 != 0;
    case VariantType::VT_DOUBLE:
        // NaN counts as true; only positive and negative zero are false among doubles.
        return m_value.d != 0.0 || std::isnan(m_value.d);
    default:
        FLUMEN_LOG(logError, "[%p], Cast to bool failed, m_type:%#x \n", static_cast<const void*>(this),
                   static_cast<unsigned>(m_type));
        return false;
    }
}

// Text is not parsed, so a value holding "12" logs a failed cast and gives 0. Null and undefined
// give 0 without a log line.
double Variant::numberValue() const
{
    switch (m_type) {
    case VariantType::VT_NULL:
    case VariantType::VT_UNDEFINED:
        return 0.0;
    case VariantType::VT_BOOL:
        return m_value.b ? 1.0 : 0.0;
    case VariantType::VT_INT32:
        return m_value.i32;
    case VariantType::VT_UINT8:
        return m_value.u8;
    case VariantType::VT_UINT16:
        return m_value.u16;
    case VariantType::VT_UINT32:
        return m_value.u32;
    case VariantType::VT_DOUBLE:
        return m_value.d;
    default:
        logCastFailed();
        return 0.0;
    }
}

// The integer casts share one rule: exact integers as they are, doubles
// truncated toward zero, then the low bits of the target width kept.
int64_t Variant::integerValue() const
{
    switch (m_type) {
    case VariantType::VT_INT32:
        return m_value.i32;
    case VariantType::VT_UINT8:
        return m_value.u8;
    case VariantType::VT_UINT16:
        return m_value.u16;
    case VariantType::VT_UINT32:
        return m_value.u32;
    case VariantType::VT_DOUBLE:
        return truncateDouble(m_value.d);
    default:
        // Null, undefined and bool end up here as 0 or 1; text and maps log through numberValue
        // and give 0.
        return static_cast<int64_t>(numberValue());
    }
}

Variant::operator double() const { return numberValue(); }

// Goes through uint32_t to keep the low 32 bits: the double 4294967297.0 gives 1. A saturated
// INT64_MAX has all low bits set and so gives -1.
Variant::operator int() const { return static_cast<int32_t>(static_cast<uint32_t>(integerValue())); }

// Keeps the low 8 bits, so 300 becomes 44 and -1 becomes 255.
Variant::operator unsigned char() const { return static_cast<unsigned char>(integerValue()); }

Variant::operator unsigned short() const { return static_cast<unsigned short>(integerValue()); }

Variant::operator unsigned int() const { return static_cast<unsigned int>(integerValue()); }

// Unlike the numeric casts, this one also refuses null and undefined: they log and give empty
// text, as maps do.
Variant::operator std::string() const
{
    switch (m_type) {
    case VariantType::VT_BOOL:
        return m_value.b ? "true" : "false";
    case VariantType::VT_INT32:
        return formatString("%d", static_cast<int>(*this));
    case VariantType::VT_UINT8:
    case VariantType::VT_UINT16:
    case VariantType::VT_UINT32:
        return formatString("%u", static_cast<unsigned int>(*this));
    case VariantType::VT_DOUBLE:
        // Fixed at three decimals, so 2.0 gives "2.000" and smaller fractions are rounded off.
        return formatString("%.3f", m_value.d);
    case VariantType::VT_STR:
        return *m_value.s;
    default:
        FLUMEN_LOG(logError, "[%p], cast to string failed, type:%#x \n", static_cast<const void*>(this),
                   static_cast<unsigned>(m_type));
        return std::string();
    }
}

// Array elements are ordinary children under such names, so index 3 is stored as
// "__index__value__3". Every access by uint32_t, PushToArray and MapDenseSize depend on this one
// format.
std::string Variant::IndexKey(uint32_t index) { return formatString("__index__value__%u", index); }

// Looks up a child and creates it when missing, so even a read adds an entry; use HasKey to test
// without changing the map. Null and undefined own no payload, so they can become a map without a
// release.
Variant& Variant::operator[](const std::string& key)
{
    if (m_type == VariantType::VT_NULL || m_type == VariantType::VT_UNDEFINED) {
        m_type = VariantType::VT_MAP;
        m_value.m = new VariantMap();
    }
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], invalid m_type: %d\n", static_cast<const void*>(this), static_cast<int>(m_type));
        return detachedValue();
    }
    return m_value.m->children[key];
}

Variant& Variant::operator[](const char* key) { return (*this)[std::string(key ? key : "")]; }

Variant& Variant::operator[](uint32_t index) { return (*this)[IndexKey(index)]; }

Variant& Variant::operator[](double index)
{
    std::ostringstream text;
    // The stream's default format drops trailing zeros and keeps six significant digits: 2.0 is
    // appended as "2" and 0.5 as "0.5".
    text << variantIndexPrefix << index;
    return (*this)[text.str()];
}

Variant& Variant::operator[](const Variant& key)
{
    // A text key is used unchanged, so it can also reach an array element by its full stored name.
    if (key.m_type == VariantType::VT_STR)
        return (*this)[*key.m_value.s];
    // Bools and numbers are turned into text by the string cast before the prefix goes in front:
    // an integer 3 gives "3", true gives "true" and a double 2.0 gives "2.000".
    if (key.m_type == VariantType::VT_BOOL || key.IsNumeric())
        return (*this)[std::string(variantIndexPrefix) + static_cast<std::string>(key)];
    FLUMEN_LOG(logError, "[%p], variant has invalid type to be used as an index: %#x \n",
               static_cast<const void*>(this), static_cast<unsigned>(key.m_type));
    return (*this)[std::string()];
}

// Does not insert the key, unlike operator[]. Each type but a map logs an error, null included, so
// a value that may still be empty should be checked by type first.
bool Variant::HasKey(const std::string& key) const
{
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], has key failed: %s \n", static_cast<const void*>(this),
                   variantLogText(*this).c_str());
        return false;
    }
    return m_value.m->children.count(key) != 0;
}

// Returns how many entries went, so 0 means that the key was absent or that this is not a map.
uint32_t Variant::RemoveKey(const std::string& key)
{
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], RemoveKey failed, m_type:%d \n", static_cast<const void*>(this),
                   static_cast<int>(m_type));
        return 0;
    }
    return static_cast<uint32_t>(m_value.m->children.erase(key));
}

// Counts all children, whether their keys are names or indexes. Empty values count as 0 silently,
// while scalars and text log first.
uint32_t Variant::MapSize() const
{
    if (m_type == VariantType::VT_NULL || m_type == VariantType::VT_UNDEFINED)
        return 0;
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], MapSize failed, m_type:%d \n", static_cast<const void*>(this),
                   static_cast<int>(m_type));
        return 0;
    }
    return static_cast<uint32_t>(m_value.m->children.size());
}

// Gives the length of the unbroken run of index keys from 0, which is also the next free index.
// With indexes 0, 1 and 3 present it is 2, whatever named keys there are besides.
uint32_t Variant::MapDenseSize() const
{
    if (m_type == VariantType::VT_NULL || m_type == VariantType::VT_UNDEFINED)
        return 0;
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], m_type invalid: %#x \n", static_cast<const void*>(this),
                   static_cast<unsigned>(m_type));
        return 0;
    }
    const Children& children = m_value.m->children;
    uint32_t i = 0;
    // The size test bounds the loop: a map with n children cannot hold more than n index keys.
    while (i < children.size() && children.count(IndexKey(i)) != 0)
        ++i;
    return i;
}

// Taking the argument by value lets a variant be pushed into itself or into its own tree, since
// the copy exists before the map changes.
void Variant::PushToArray(Variant value)
{
    if (m_type == VariantType::VT_NULL) {
        m_type = VariantType::VT_MAP;
        m_value.m = new VariantMap();
    }
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], This is not an array and it can't be converted to array",
                   static_cast<const void*>(this));
        return;
    }
    m_value.m->isArray = true;
    // Fills the first gap rather than appending after the highest index: with 0, 1 and 3 present
    // the value lands at 2, and the next push goes to 4. Each push scans from 0 again, so its cost
    // grows with the array.
    m_value.m->children[IndexKey(MapDenseSize())] = value;
}

// On a non-map both begin and end come from the same empty container, so a loop runs zero times
// instead of failing.
Variant::Children::iterator Variant::begin()
{
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], this is not a map-like variant: %s", static_cast<const void*>(this),
                   variantLogText(*this).c_str());
        return emptyMutableChildren().begin();
    }
    return m_value.m->children.begin();
}

// Silent on a wrong type, because begin has already logged it; a loop thus writes one error, not
// two.
Variant::Children::iterator Variant::end()
{
    if (m_type != VariantType::VT_MAP)
        return emptyMutableChildren().end();
    return m_value.m->children.end();
}

Variant::Children::const_iterator Variant::begin() const
{
    if (m_type != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], this is not a map-like variant: %s", static_cast<const void*>(this),
                   variantLogText(*this).c_str());
        return emptyChildren().begin();
    }
    return m_value.m->children.begin();
}

Variant::Children::const_iterator Variant::end() const
{
    if (m_type != VariantType::VT_MAP)
        return emptyChildren().end();
    return m_value.m->children.end();
}

// Builds an indented, XML-like dump for reading. Names and text go in unescaped, so it cannot be
// relied on to parse as XML.
std::string Variant::ToString(const std::string& name, uint32_t indent) const
{
    // Four spaces per level: a child of a top-level map printed with indent 0 starts at column 4,
    // its own children at column 8.
    const std::string pad(static_cast<size_t>(indent) * 4, ' ');
    const char* p = pad.c_str();
    const char* n = name.c_str();
    switch (m_type) {
    case VariantType::VT_NULL:
        return formatString("%s<NULL name=\"%s\"></NULL>", p, n);
    case VariantType::VT_UNDEFINED:
        return formatString("%s<UNDEFINED name=\"%s\"></UNDEFINED>", p, n);
    case VariantType::VT_BOOL:
        return formatString("%s<BOOL name=\"%s\">%s</BOOL>", p, n, m_value.b ? "true" : "false");
    case VariantType::VT_INT32:
        return formatString("%s<INT32 name=\"%s\">%d</INT32>", p, n, m_value.i32);
    case VariantType::VT_UINT8:
        return formatString("%s<UINT8 name=\"%s\">%hhu</UINT8>", p, n, m_value.u8);
    case VariantType::VT_UINT16:
        return formatString("%s<UINT16 name=\"%s\">%hu</UINT16>", p, n, m_value.u16);
    case VariantType::VT_UINT32:
        return formatString("%s<UINT32 name=\"%s\">%u</UINT32>", p, n, m_value.u32);
    case VariantType::VT_DOUBLE:
        return formatString("%s<DOUBLE name=\"%s\">%.03f</DOUBLE>", p, n, m_value.d);
    case VariantType::VT_STR:
        return formatString("%s<STR name=\"%s\">%s</STR>", p, n, m_value.s->c_str());
    case VariantType::VT_MAP: {
        std::string out =
            formatString("%s<MAP name=\"%s\" isArray=\"%s\">\n", p, n, m_value.m->isArray ? "true" : "false");
        // Recurses once per nesting level, using the child's key as its name. The line break is
        // added here, since a leaf's text ends without one.
        for (const auto& [key, child] : m_value.m->children) {
            out += child.ToString(key, indent + 1);
            out += "\n";
        }
        out += pad + "</MAP>";
        return out;
    }
    default:
        FLUMEN_LOG(logError, "[%p], Invalid type: %#x \n", static_cast<const void*>(this),
                   static_cast<unsigned>(m_type));
        return std::string();
    }
}

} // namespace Ostrel::Flumen
