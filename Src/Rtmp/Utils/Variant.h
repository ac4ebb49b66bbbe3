#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <map>
#include <string>

namespace Ostrel::Flumen {

// Type tags of a Variant. The numbers appear in log texts and decide the
// AMF0 mapping; VT_NUMERIC is never stored, it stands for every numeric tag
// in a comparison.
enum class VariantType : uint32_t {
    VT_NULL = 1,
    VT_UNDEFINED = 2,
    VT_BOOL = 3,
    VT_INT32 = 6,
    VT_UINT8 = 8,
    VT_UINT16 = 9,
    VT_UINT32 = 10,
    VT_DOUBLE = 12,
    VT_NUMERIC = 13,
    VT_STR = 17,
    VT_MAP = 19,
};

// Arrays are maps whose element n sits under this prefix followed by n.
inline constexpr const char* variantIndexPrefix = "__index__value__";

struct VariantMap;

// The dynamic value of RTMP messages, AMF0 values and FLV metadata: a scalar,
// a byte string or an ordered string-keyed map (arrays are maps flagged as
// arrays with index keys). Copies are deep. Misuse (a cast of the wrong
// type, a map operation on a scalar) logs one error line and gives a
// neutral result. One owner, one thread at a time.
class FLUMEN_INTERNAL Variant {
public:
    using Children = std::map<std::string, Variant>;

    Variant();
    Variant(const Variant& other);
    explicit Variant(const std::string& text);
    explicit Variant(double value);
    virtual ~Variant();

    // Releases the payload: VT_UNDEFINED when undefined is set, else VT_NULL.
    void Clear(bool undefined = false);

    Variant& operator=(const Variant& other);
    Variant& operator=(bool value);
    Variant& operator=(double value);
    Variant& operator=(int32_t value);
    Variant& operator=(uint8_t value);
    Variant& operator=(uint16_t value);
    Variant& operator=(uint32_t value);
    Variant& operator=(const char* text);
    Variant& operator=(const std::string& text);

    VariantType GetType() const { return m_type; }
    bool IsNumeric() const;
    bool operator!=(VariantType type) const;
    bool operator==(VariantType type) const { return !(*this != type); }
    bool IsArray() const;
    void SetIsArray(bool isArray);

    operator bool() const;
    operator double() const;
    operator int() const;
    operator unsigned char() const;
    operator unsigned short() const;
    operator unsigned int() const;
    operator std::string() const;

    Variant& operator[](const std::string& key);
    Variant& operator[](const char* key);
    Variant& operator[](uint32_t index);
    Variant& operator[](int index) { return (*this)[static_cast<uint32_t>(index)]; }
    Variant& operator[](double index);
    Variant& operator[](const Variant& key);

    bool HasKey(const std::string& key) const;
    uint32_t RemoveKey(const std::string& key);
    uint32_t MapSize() const;
    // Consecutive index keys from 0.
    uint32_t MapDenseSize() const;
    void PushToArray(Variant value);

    Children::iterator begin();
    Children::iterator end();
    Children::const_iterator begin() const;
    Children::const_iterator end() const;

    // Multi-line XML-like dump for log lines.
    std::string ToString(const std::string& name = "", uint32_t indent = 0) const;

    // Index key n: the prefix followed by n in decimal.
    static std::string IndexKey(uint32_t index);

private:
    void releasePayload();
    void InternalCopy(const Variant& source);
    double numberValue() const;
    int64_t integerValue() const;
    void logCastFailed() const;

    VariantType m_type = VariantType::VT_NULL;
    union {
        bool b;
        int32_t i32;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        double d;
        std::string* s;
        VariantMap* m;
        uint64_t raw;
    } m_value;
};

struct VariantMap {
    Variant::Children children;
    bool isArray = false;
};

} // namespace Ostrel::Flumen
