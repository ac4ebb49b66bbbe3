#pragma once

#include "Flumen/Config/JsonText.h"

#include <json/value.h>

#include <cstdint>
#include <limits>
#include <string>

// Tables come from the host and may hold any kind of value where a number or
// text is expected. These readers follow the JSON library's reading rules
// (missing or null reads as false, 0 or "") but never throw: a value of the
// wrong kind reads as the null value would.
namespace Ostrel::Flumen::JsonRead {

inline const Json::Value& nullValue()
{
    static const Json::Value value;
    return value;
}

inline const Json::Value& member(const Json::Value& object, const char* key)
{
    if (!object.isObject()) {
        return nullValue();
    }
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : nullValue();
}

inline const Json::Value& element(const Json::Value& array, Json::ArrayIndex index)
{
    if (!array.isArray() || index >= array.size()) {
        return nullValue();
    }
    return array[index];
}

inline bool isNonEmptyArray(const Json::Value& value) { return value.isArray() && value.size() > 0; }

inline int32_t readInt(const Json::Value& value)
{
    if (value.isInt()) {
        return value.asInt();
    }
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) {
            return static_cast<int32_t>(d);
        }
    }
    return 0;
}

inline bool readBool(const Json::Value& value)
{
    if (value.isBool()) {
        return value.asBool();
    }
    if (value.isNumeric()) {
        return value.asDouble() != 0.0;
    }
    return false;
}

inline std::string readString(const Json::Value& value)
{
    if (value.isString() || value.isNumeric() || value.isBool()) {
        return value.asString();
    }
    return std::string();
}

inline int32_t readInt(const Json::Value& object, const char* key) { return readInt(member(object, key)); }
inline bool readBool(const Json::Value& object, const char* key) { return readBool(member(object, key)); }
inline std::string readString(const Json::Value& object, const char* key)
{
    return readString(member(object, key));
}

} // namespace Ostrel::Flumen::JsonRead
