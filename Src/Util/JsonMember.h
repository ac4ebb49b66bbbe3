#pragma once

#include <json/value.h>

#include <string>

namespace Ostrel::Flumen {

// The member key of an object, or null when value is no object or has no
// such member (jsoncpp asserts on member access to other kinds of value).
inline const Json::Value* jsonMember(const Json::Value& value, const char* key)
{
    if (!value.isObject())
        return nullptr;
    return value.find(key, key + std::char_traits<char>::length(key));
}

} // namespace Ostrel::Flumen
