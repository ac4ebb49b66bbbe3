/*
 * Answers lookups in two JSON objects and hands out a device id, copying results out under one
 * mutex so that a reader never sees a half-made setValue change.
 */
#include "components/Vantor.h"

#include "components/HostFactory.h"

namespace Host {

namespace {

bool lookUp(const Json::Value& object, const char* name, Json::Value& value)
{
    // The isObject test has to come before isMember, which is not meant for numbers, strings or
    // arrays. On a miss value keeps what the caller had in it.
    if (name == nullptr || !object.isObject() || !object.isMember(name)) {
        return false;
    }
    value = object[name];
    return true;
}

} // namespace

CVantor::CVantor(Json::Value values, Json::Value definitions, std::string deviceId)
    : m_values(std::move(values)), m_definitions(std::move(definitions)), m_deviceId(std::move(deviceId))
{
}

Fundus::CVersion CVantor::getVersion() { return hostComponentVersion("CVantor"); }

bool CVantor::getValue(const char* name, Json::Value& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lookUp(m_values, name, value);
}

bool CVantor::getProductDefinition(const char* name, Json::Value& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lookUp(m_definitions, name, value);
}

bool CVantor::getDeviceId(std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    id = m_deviceId;
    return true;
}

void CVantor::setValue(const std::string& name, const Json::Value& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adds the name or replaces its old value.
    m_values[name] = value;
}

} // namespace Host
